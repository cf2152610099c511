// Tavrel's cost on top of the line, over a pseudo-terminal pair.
//   ReadByteAgainstRead: READBYTE of a byte already received against a plain
//     read() of one byte per call on the same tty; "ratio" is how many times
//     cheaper READBYTE is (the aim: at least 10).
//   InBufferPolls: the console's wait for a capture's first byte, 20000 INBUFFER
//     polls on an idle line; "us_per_poll" per call.
//   SilentLine700Reads: 700 reads with the console's 30 ms time-out on a line
//     that was just opened and never answers (a cycle's worth); "ms" for all.
//   SilentLineRead: one read once the line counts as silent; "us_per_read".
#include "tavrel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Pty {
  public:
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        path = ptsname(master);
    }
    ~Pty() { close(master); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    std::string settings() const { return path + ":1000000,N,8,1"; }

    int master = -1;
    std::string path;
};

// Sends count bytes to the slave and waits until all of them are there to read.
void feed(const Pty& pty, int slave, int count) {
    static const std::vector<char> bytes(4096, '\x55');
    if (write(pty.master, bytes.data(), size_t(count)) != count)
        throw std::runtime_error("short write");
    int arrived = 0;
    while (ioctl(slave, FIONREAD, &arrived) == 0 && arrived < count)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

double nsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void ReadByteAgainstRead(benchmark::State& state) {
    const int batch = 1024; // well inside the tty's 4096-byte input buffer
    Pty pty;
    // The plain descriptor is opened before Tavrel marks the tty exclusive.
    const int plain = open(pty.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (plain < 0 || OPENCOM(pty.settings().c_str()) == 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    double tavrelNs = 0;
    double readNs = 0;
    long bytes = 0;
    for (auto _ : state) {
        feed(pty, plain, batch);
        Clock::time_point start = Clock::now();
        for (int i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(READBYTE());
        const double tavrel = nsSince(start);

        feed(pty, plain, batch);
        start = Clock::now();
        for (int i = 0; i < batch; ++i) {
            char byte;
            benchmark::DoNotOptimize(read(plain, &byte, 1));
        }
        readNs += nsSince(start);

        tavrelNs += tavrel;
        bytes += batch;
        state.SetIterationTime(tavrel / 1e9);
    }
    CLOSECOM();
    close(plain);
    state.SetItemsProcessed(bytes);
    state.counters["readbyte_ns"] = tavrelNs / double(bytes);
    state.counters["plain_read_ns"] = readNs / double(bytes);
    state.counters["ratio"] = readNs / tavrelNs;
}
// Fixed iterations: most of the wall time is the plain read() half, which the
// manual time leaves out, so the harness would otherwise run for minutes.
BENCHMARK(ReadByteAgainstRead)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void InBufferPolls(benchmark::State& state) {
    const int polls = 20000;
    Pty pty;
    if (OPENCOM(pty.settings().c_str()) == 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    double ns = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < polls; ++i)
            benchmark::DoNotOptimize(INBUFFER());
        ns += nsSince(start);
    }
    CLOSECOM();
    state.counters["us_per_poll"] = ns / 1e3 / double(state.iterations()) / polls;
}
BENCHMARK(InBufferPolls)->Unit(benchmark::kMillisecond);

void SilentLine700Reads(benchmark::State& state) {
    Pty pty;
    double ms = 0;
    for (auto _ : state) {
        if (OPENCOM(pty.settings().c_str()) == 0) {
            state.SkipWithError("cannot open the pseudo-terminal");
            return;
        }
        TIMEOUTS(30);
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < 700; ++i)
            benchmark::DoNotOptimize(READBYTE());
        const double ns = nsSince(start);
        ms += ns / 1e6;
        state.SetIterationTime(ns / 1e9);
        CLOSECOM();
    }
    state.counters["ms"] = ms / double(state.iterations());
}
BENCHMARK(SilentLine700Reads)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void SilentLineRead(benchmark::State& state) {
    Pty pty;
    if (OPENCOM(pty.settings().c_str()) == 0) {
        state.SkipWithError("cannot open the pseudo-terminal");
        return;
    }
    TIMEOUTS(30);
    const Clock::time_point quietFrom = Clock::now();
    while (nsSince(quietFrom) < 1.2e9)
        READBYTE();
    double ns = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(READBYTE());
        ns += nsSince(start);
    }
    CLOSECOM();
    state.counters["us_per_read"] = ns / 1e3 / double(state.iterations());
}
BENCHMARK(SilentLineRead)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
