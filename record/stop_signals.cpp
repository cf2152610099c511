#include "stop_signals.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <initializer_list>

namespace zelvo::record::stop {

namespace {

volatile sig_atomic_t received = 0;

void note(int signal) {
    received = signal;
}

sigset_t stopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The mask the recorder runs with, less the stop signals.
sigset_t waitMask() {
    sigset_t mask;
    ::sigprocmask(SIG_SETMASK, nullptr, &mask);
    sigdelset(&mask, SIGINT);
    sigdelset(&mask, SIGTERM);
    sigdelset(&mask, SIGHUP);
    return mask;
}

timespec fromMilliseconds(double ms) {
    ms = std::max(ms, 0.0);
    const double seconds = std::floor(ms / 1000);
    return {time_t(seconds), long((ms - seconds * 1000) * 1e6)};
}

} // namespace

void install() {
    const sigset_t set = stopSet();
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a wait ends when one comes
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
}

int requested() {
    if (received) return received;
    const sigset_t set = stopSet();
    const timespec none{0, 0};
    const int signal = ::sigtimedwait(&set, nullptr, &none);
    if (signal > 0) received = signal;
    return received;
}

bool waitFor(double seconds) {
    if (requested()) return true;
    if (!(seconds > 0)) return false;
    // Long waits go in slices a timespec surely holds.
    const double until = std::min(seconds, 1e9);
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    while (true) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const double passed = double(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
        if (passed >= until) return false;
        const timespec wait = fromMilliseconds(std::min(until - passed, 3600.0) * 1000);
        const sigset_t mask = waitMask();
        if (::ppoll(nullptr, 0, &wait, &mask) < 0 && errno == EINTR && received) return true;
    }
}

int pollFor(pollfd* fds, nfds_t count, int timeoutMs) {
    if (requested()) {
        errno = EINTR;
        return -1;
    }
    const timespec wait = fromMilliseconds(timeoutMs);
    const sigset_t mask = waitMask();
    while (true) {
        const int ready = ::ppoll(fds, count, timeoutMs < 0 ? nullptr : &wait, &mask);
        if (ready >= 0 || errno != EINTR || received) return ready;
    }
}

} // namespace zelvo::record::stop
