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
 * Back-to-back read time-outs with nothing received. A line that has timed out
 * for TAVREL_SILENCE_MS is silent: reads then take only what is there. No board
 * that keeps to the protocol pauses that long (its longest wait is 200 ms).
 */
#define TAVREL_SILENCE_MS 1000

typedef struct TavrelQuiet {
    int timingOut;         /* a run of time-outs is going on */
    struct timespec since; /* when the run's first read began */
    int silent;
} TavrelQuiet;

/* A read that began at started has timed out at now. */
void tavrelQuietTimedOut(TavrelQuiet* quiet, struct timespec started, struct timespec now);

/* Something was received: the run, and any silence, ends. */
void tavrelQuietHeard(TavrelQuiet* quiet);

#ifdef __cplusplus
}
#endif

#endif /* TAVREL_TIME_H */
