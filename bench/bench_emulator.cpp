// The firmware in the emulator: how fast simavr runs it (emulated MHz and the ratio
// to real time, alone and beside busy threads that load the other cores), and how
// close to its due time a reply byte leaves when the brain is paced as the board's
// loop paces it. ZELVO_FIRMWARE_ELF names the firmware (default: this build's).
#include "firmware_brain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <time.h>
#include <vector>

using namespace zelvo::board;

namespace {

using Clock = std::chrono::steady_clock;

std::string firmwarePath() {
    const char* path = std::getenv("ZELVO_FIRMWARE_ELF");
    return path && *path ? path : ZELVO_FIRMWARE_ELF;
}

std::unique_ptr<FirmwareBrain> makeBrain() {
    FirmwareConfig config;
    config.elfPath = firmwarePath();
    std::string error;
    auto brain = FirmwareBrain::create(config, error);
    if (!brain) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    return brain;
}

// Threads that spin, to load the cores the emulator does not run on.
class Load {
  public:
    explicit Load(int threads) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] {
                volatile uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed))
                    n = n + 1;
            });
    }
    ~Load() {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// Unpaced: the brain asked for a time far ahead runs flat out.
void emulatorSpeed(benchmark::State& state) {
    auto brain = makeBrain();
    Load load(int(state.range(0)));
    std::vector<uint8_t> out;
    int64_t emulated = 0;
    double wallUs = 0;
    int64_t asked = 0; // always far ahead of the machine
    for (auto _ : state) {
        const int64_t before = brain->emulatedUs();
        const auto start = Clock::now();
        // A capture keeps the firmware busy as the console keeps it.
        brain->receive('A', asked);
        while (brain->emulatedUs() - before < 100000)
            brain->takeDue(asked += 100000, out);
        wallUs += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        emulated += brain->emulatedUs() - before;
        out.clear();
    }
    state.counters["emulated_MHz"] = emulated * 16.0 / wallUs;
    state.counters["real_time_ratio"] = emulated / wallUs;
}

int64_t boardNowUs(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// Paced as the board's loop paces it: "K" 3 sent at an idle moment, and the time its
// first reply byte leaves against the time its frame left the emulated UART.
void replyLateness(benchmark::State& state) {
    auto brain = makeBrain();
    Load load(int(state.range(0)));
    const auto start = Clock::now();
    constexpr int64_t chunkUs = 50; // as the board's loop looks ahead
    std::vector<uint8_t> out;
    std::vector<double> late;
    auto serveUntil = [&](int64_t untilUs, bool stopAtReply) {
        for (;;) {
            const int64_t now = boardNowUs(start);
            if (now >= untilUs) return false;
            out.clear();
            brain->takeDue(now + chunkUs, out);
            if (!out.empty() && stopAtReply) {
                late.push_back(double(boardNowUs(start) - brain->lastTakenDueUs()));
                return true;
            }
            if (const auto next = brain->nextDueUs()) {
                const int64_t wait = std::max<int64_t>(0, *next - boardNowUs(start));
                const timespec pause{time_t(wait / 1000000), long(wait % 1000000) * 1000L};
                nanosleep(&pause, nullptr);
            }
        }
    };
    serveUntil(300000, false); // past start-up
    for (auto _ : state) {
        const int64_t sent = boardNowUs(start);
        brain->receive('K', sent);
        brain->receive(3, sent + 10);
        serveUntil(sent + 1000000, true);
        serveUntil(boardNowUs(start) + 20000, true); // the second byte, then idle
    }
    std::vector<double> first;
    for (size_t i = 0; i < late.size(); i += 2)
        first.push_back(late[i]);
    std::sort(first.begin(), first.end());
    if (!first.empty()) {
        state.counters["median_late_ms"] = first[first.size() / 2] / 1000.0;
        state.counters["p90_late_ms"] = first[first.size() * 9 / 10] / 1000.0;
        state.counters["max_late_ms"] = first.back() / 1000.0;
    }
}

// Idle: a second of the firmware's time with nothing received, in the board's idle
// slices. cpu_share is the thread's CPU time for it, per second emulated: the share of
// a core the idle board takes at real time (the firmware sleeps between interrupts;
// ZELVO_FIRMWARE_ELF=tests/board/avr/gate_end_in_isr.elf shows one that does not).
void idleCost(benchmark::State& state) {
    auto brain = makeBrain();
    std::vector<uint8_t> out;
    int64_t now = 0;
    brain->takeDue(now, out);
    double cpuSeconds = 0;
    double emulatedSeconds = 0;
    for (auto _ : state) {
        timespec before{}, after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        const int64_t from = brain->emulatedUs();
        for (int slice = 0; slice < 1000; ++slice)
            brain->takeDue(now += 1000, out);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        cpuSeconds +=
            double(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) * 1e-9;
        emulatedSeconds += (brain->emulatedUs() - from) * 1e-6;
    }
    state.counters["cpu_share"] = cpuSeconds / emulatedSeconds;
}

BENCHMARK(emulatorSpeed)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(replyLateness)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(idleCost)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
