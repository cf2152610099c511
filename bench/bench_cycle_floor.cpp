// One whole acquisition cycle on the paced simulated board (or, with
// ZELVO_BOARD_ARGS="--firmware FILE.elf", the firmware in the emulator) through the real
// Tavrel, against the floor the line and the cycle's own waits set: every byte
// sent and every meter or sweep byte read at 10 us, every capture byte at its
// sampling time (16 us at 1 ms/div), and the DELAYs. Reports measured / floor,
// and the same ratio without the time the board took to send its first byte
// (on a virtual machine, waking the sleeping board process alone can take
// milliseconds; a real board answers in microseconds).
#include "../tests/board/board_process.h"
#include "acquisition_cycle.h"
#include "protocol.h"
#include "recording_canvas.h"
#include "scope_view.h"
#include "tavrel_link.h"

#include <QApplication>
#include <QProcess>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace zelvo;

namespace {

// Notes when the first byte of the cycle's reply is there.
class FirstByteClock : public SerialLink {
  public:
    explicit FirstByteClock(SerialLink& link) : link_(link) {}
    void start() {
        start_ = std::chrono::steady_clock::now();
        firstUs = -1;
    }
    std::int16_t openCom(const std::string& s) override { return link_.openCom(s); }
    void closeCom() override { link_.closeCom(); }
    void sendByte(std::int16_t v) override { link_.sendByte(v); }
    std::int16_t readByte() override {
        note(1);
        return link_.readByte();
    }
    std::int16_t inBuffer() override { return note(link_.inBuffer()); }
    void clearBuffer() override { link_.clearBuffer(); }
    void timeInit() override { link_.timeInit(); }
    void timeOuts(std::int16_t ms) override { link_.timeOuts(ms); }
    void delay(double ms) override { link_.delay(ms); }

    double firstUs = -1;

  private:
    std::int16_t note(std::int16_t count) {
        if (count > 0 && firstUs < 0)
            firstUs =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_)
                    .count();
        return count;
    }
    SerialLink& link_;
    std::chrono::steady_clock::time_point start_;
};

struct Line {
    std::unique_ptr<BoardProcess> board;
    std::unique_ptr<TavrelLink> link;
};

Line& line() {
    static Line shared = [] {
        Line l;
        // ZELVO_BOARD_ARGS picks the board: "--firmware FILE.elf" for the firmware in
        // the emulator; the simulated board without noise when unset.
        const QString arguments = qEnvironmentVariable("ZELVO_BOARD_ARGS", "--noise 0");
        l.board = std::make_unique<BoardProcess>(QProcess::splitCommand(arguments));
        if (!l.board->start()) {
            std::fprintf(stderr, "the board did not start: %s\n", qPrintable(arguments));
            std::exit(1);
        }
        l.link = std::make_unique<TavrelLink>(
            [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); },
            TAVREL_LIBRARY);
        if (!l.link->openCom(l.board->slavePath().toStdString() + ":1000000,N,8,1")) {
            std::fprintf(stderr, "cannot open the board's line\n");
            std::exit(1);
        }
        l.link->timeInit();
        l.link->timeOuts(30);
        return l;
    }();
    return shared;
}

constexpr double byteUs = 10;
constexpr double sampleUs = 16; // 1 ms per division, 62.5 samples per division

void cycle(benchmark::State& state, ConsoleEdition edition, int channelMode, int selection) {
    FirstByteClock link(*line().link);
    protocol::send(link, protocol::setTimeBase, 1);
    protocol::send(link, static_cast<protocol::Command>(selection));
    link.delay(20);
    ScopeView view;
    testing::RecordingPanel panel;
    ConsoleState console;
    console.channelMode = channelMode;
    console.triggerLevel = 127;

    const bool sweep = channelMode == 8;
    const int captureReads = sweep ? 0 : channelMode == 3 ? 631 : 627;
    const int sentBytes = sweep ? 2 + 1024 * 6 + 2 + 8 : 1 + 8;
    const int lineReads = 13 + (sweep ? 4096 : 0);
    const double delaysUs = sweep ? 60000 : 10000;
    const double floorUs =
        sentBytes * byteUs + lineReads * byteUs + captureReads * sampleUs + delaysUs;

    double totalUs = 0;
    double firstByteUs = 0;
    for (auto _ : state) {
        link.start();
        const auto start = std::chrono::steady_clock::now();
        runAcquisitionCycle(link, view, console, edition, panel);
        const auto end = std::chrono::steady_clock::now();
        const double us = std::chrono::duration<double, std::micro>(end - start).count();
        totalUs += us;
        // The floor lets the first byte come one byte time after the command.
        firstByteUs += sweep ? 0 : std::max(0.0, link.firstUs - 2 * byteUs);
        state.SetIterationTime(us / 1e6);
        link.delay(50); // let the board finish the capture's surplus
    }
    state.counters["floor_ms"] = floorUs / 1000;
    state.counters["measured_ms"] = totalUs / state.iterations() / 1000;
    state.counters["ratio"] = totalUs / state.iterations() / floorUs;
    state.counters["first_byte_ms"] = firstByteUs / state.iterations() / 1000;
    state.counters["ratio_without_board_start"] =
        (totalUs - firstByteUs) / state.iterations() / floorUs;
}

void modeA0(benchmark::State& s) {
    cycle(s, ConsoleEdition::Extended, 1, protocol::selectA0);
}
void modeTwoTraces(benchmark::State& s) {
    cycle(s, ConsoleEdition::Extended, 3, protocol::selectA0A1);
}
void curveSweep(benchmark::State& s) {
    cycle(s, ConsoleEdition::Extended, 8, protocol::selectA0);
}

BENCHMARK(modeA0)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(modeTwoTraces)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(curveSweep)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    line().link->closeCom();
    line().board->endWith(15);
    return 0;
}
