/*
 * Turns millisecond spans into deadlines and decides whether a read on an unresponsive line should
 * wait. tavrelElapsed builds on tavrelDeadline and tavrelReached, and the silence rule builds on
 * it. That rule's state lives in the caller's TavrelQuiet: tavrelQuietWaits comes before a read
 * and may set waiting, which tavrelQuietTimedOut or tavrelQuietHeard then clears.
 */
#include "tavrel_time.h"

#include <limits.h>

enum { NS_PER_SECOND = 1000000000, NS_PER_MS = 1000000 };

int tavrelDeadline(struct timespec now, double milliseconds, struct timespec* deadline) {
    /* The negated test also catches NaN, for which every comparison is false. */
    if (!(milliseconds > 0)) return 0;
    if (milliseconds > TAVREL_MAX_SPAN_MS) milliseconds = TAVREL_MAX_SPAN_MS;
    /* Both parts are positive and bounded, so truncation is floor here. */
    long long seconds = (long long)(milliseconds / 1000);
    double restNs = (milliseconds - (double)seconds * 1000) * NS_PER_MS;
    long ns = restNs > 0 ? (long)restNs : 0;
    /* Up to the next nanosecond, but not for the binary noise of values like 0.1 ms,
       which would otherwise add one nanosecond to every such delay. */
    if (restNs - (double)ns > 1e-6) ++ns;
    long long sec = (long long)now.tv_sec + seconds;
    ns += now.tv_nsec;
    while (ns >= NS_PER_SECOND) {
        ns -= NS_PER_SECOND;
        ++sec;
    }
    deadline->tv_sec = (time_t)sec;
    deadline->tv_nsec = ns;
    return 1;
}

int tavrelReached(struct timespec a, struct timespec b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

int tavrelRemainingMs(struct timespec now, struct timespec deadline) {
    if (tavrelReached(now, deadline)) return 0;
    long long sec = (long long)deadline.tv_sec - now.tv_sec;
    long long ns = (long long)deadline.tv_nsec - now.tv_nsec;
    if (ns < 0) {
        ns += NS_PER_SECOND;
        --sec;
    }
    /* Below this bound the sum fits an int: 2147482 s gives at most 2147483000 ms. */
    if (sec >= INT_MAX / 1000) return INT_MAX;
    return (int)(sec * 1000 + (ns + NS_PER_MS - 1) / NS_PER_MS);
}

int tavrelWriteLimitMs(long baud, int dataBits, char parity, int stopBits) {
    if (baud <= 0) return 100;
    long bitsPerCharacter = 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits;
    /* Rounds up: 9600 baud with 8 data bits, 'N' and 1 stop bit gives 40000 / 9600, so 5, and 105
       ms in all. */
    return (int)(100 + (4 * bitsPerCharacter * 1000 + baud - 1) / baud);
}

int tavrelElapsed(struct timespec since, struct timespec now, int milliseconds) {
    struct timespec due = since;
    if (!tavrelDeadline(since, milliseconds, &due)) return 1;
    return tavrelReached(now, due);
}

int tavrelQuietWaits(TavrelQuiet* quiet, struct timespec now) {
    /* The send is used up even if this read is refused, so one send allows at most one waiting
       read. */
    const int sent = quiet->sent;
    quiet->sent = 0;
    quiet->waiting = 0;
    if (!quiet->silent) return 1;
    if (!sent) return 0;
    if (quiet->waited && !tavrelElapsed(quiet->lastWait, now, TAVREL_SILENCE_MS)) return 0;
    quiet->waiting = 1;
    return 1;
}

void tavrelQuietTimedOut(TavrelQuiet* quiet, struct timespec started, struct timespec now) {
    if (quiet->timeOuts == 0) quiet->since = started;
    /* Stops at 2, all the rule needs, so a long run cannot overflow it. */
    if (quiet->timeOuts < 2) ++quiet->timeOuts;
    if (quiet->timeOuts >= 2 && tavrelElapsed(quiet->since, now, TAVREL_SILENCE_MS))
        quiet->silent = 1;
    if (quiet->waiting) {
        quiet->waited = 1;
        quiet->lastWait = now;
        quiet->waiting = 0;
    }
}

/* waited and lastWait are kept, so the one-second spacing still holds if silence soon returns. */
void tavrelQuietHeard(TavrelQuiet* quiet) {
    quiet->timeOuts = 0;
    quiet->silent = 0;
    quiet->waiting = 0;
}

void tavrelQuietSent(TavrelQuiet* quiet) {
    quiet->sent = 1;
}
