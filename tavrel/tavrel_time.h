/*
 * The time arithmetic behind READBYTE's time-out, SENDBYTE's write limit and
 * DELAY, apart from any clock or I/O so that it can be checked on its own.
 * Times are CLOCK_MONOTONIC timespecs.
 */
#ifndef TAVREL_TIME_H
#define TAVREL_TIME_H

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Longest span a deadline covers, in milliseconds (about 31 years): longer
 * requests, infinity among them, are cut to it so that no time_t overflows.
 */
#define TAVREL_MAX_SPAN_MS 1e12

/*
 * now plus milliseconds, rounded up to the next nanosecond so that a wait to
 * the deadline is never shorter than asked. Returns 0 and leaves *deadline
 * alone when milliseconds is zero, negative or NaN; 1 otherwise.
 */
int tavrelDeadline(struct timespec now, double milliseconds, struct timespec* deadline);

/*
 * Whole milliseconds from now to deadline for poll(), rounded up so that poll
 * never wakes before the deadline and then spins with a zero time-out;
 * 0 once the deadline has passed; at most INT_MAX.
 */
int tavrelRemainingMs(struct timespec now, struct timespec deadline);

/* 1 when a is later than or equal to b. */
int tavrelReached(struct timespec a, struct timespec b);

/*
 * How long SENDBYTE waits for room in a full output queue before it drops the
 * byte: 100 ms, plus the time of four characters at slow speeds, in ms.
 */
int tavrelWriteLimitMs(long baud, int dataBits, char parity, int stopBits);

/* 1 once at least milliseconds have passed from since to now. */
int tavrelElapsed(struct timespec since, struct timespec now, int milliseconds);

/*
 * The silent-line rule. Reads that time out back to back with nothing received,
 * at least two of them and spanning TAVREL_SILENCE_MS, make the line silent:
 * reads then take only what is there. No board that keeps to the protocol
 * pauses that long (its longest wait is 200 ms), and two time-outs are needed so
 * that one long time-out on a slow board is not taken for silence. While
 * silent, the first read after a send still waits its time-out, unless a read
 * did so within the last TAVREL_SILENCE_MS: a dead line costs at most one
 * time-out a second, and a board that comes back is read in full at its first
 * command.
 */
#define TAVREL_SILENCE_MS 1000

typedef struct TavrelQuiet {
    int timeOuts;             /* reads timed out in the current run */
    struct timespec since;    /* when the run's first read began */
    int silent;
    int sent;                 /* a byte went out since the last read */
    int waiting;              /* the current read waits although the line is silent */
    int waited;               /* such a read has timed out, at lastWait */
    struct timespec lastWait;
} TavrelQuiet;

/* Whether a read that begins at now waits its time-out. */
int tavrelQuietWaits(TavrelQuiet* quiet, struct timespec now);

/* A read that began at started has timed out at now. */
void tavrelQuietTimedOut(TavrelQuiet* quiet, struct timespec started, struct timespec now);

/* Something was received: the run, and any silence, ends. */
void tavrelQuietHeard(TavrelQuiet* quiet);

/* A byte went out: the next read may wait for its answer. */
void tavrelQuietSent(TavrelQuiet* quiet);

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_TIME_H */
