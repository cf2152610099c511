// What drawing costs the console on top of the line: one cycle's grid and
// trace into the scope view, and the console's memory over many cycles.
#include "acquisition_cycle.h"
#include "fake_board.h"
#include "labor.h"
#include "process_stats.h"
#include "recording_canvas.h"
#include "scope_view.h"

#include <QApplication>
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

using namespace zelvo;
using namespace zelvo::testing;

namespace {

std::vector<int> sineCapture() {
    std::vector<int> bytes;
    for (int i = 0; i < 641; ++i)
        bytes.push_back(int(128 + 100 * std::sin(i / 30.0)));
    return bytes;
}

void gridAndTrace(benchmark::State& state) {
    const int channelMode = static_cast<int>(state.range(0));
    ScopeView view;
    ScriptedLink link;
    FakeBoard board(link);
    board.capture = sineCapture();
    ConsoleState console;
    console.channelMode = channelMode;
    for (auto _ : state) {
        state.PauseTiming();
        link.calls.clear();
        link.pending.clear();
        for (int byte : board.capture)
            link.queue(byte);
        state.ResumeTiming();
        view.clear();
        drawGrid(view);
        drawTrace(link, view, console, ConsoleEdition::Extended);
        benchmark::DoNotOptimize(view.picture().constBits());
    }
    state.SetLabel(channelMode == 3 ? "two traces, 648 segments" : "one trace, 646 segments");
}
BENCHMARK(gridAndTrace)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// Whole cycles through the real window (scope view, labels, meters) against the
// fake board; reports the resident memory after 10, 1,000 and 3,000 cycles.
void memoryOverCycles(benchmark::State& state) {
    for (auto _ : state) {
        ScriptedLink link;
        FakeBoard board(link);
        board.capture = sineCapture();
        Labor labor(ConsoleEdition::Extended, link);
        labor.load("/nonexistent/Zelvo.ini");
        long after10 = 0;
        long after1000 = 0;
        for (int cycle = 1; cycle <= 3000; ++cycle) {
            // The doubles' own logs are not the console's memory.
            link.calls.clear();
            link.sent.clear();
            board.commands.clear();
            labor.controller().timer1Timer();
            QCoreApplication::processEvents();
            if (cycle == 10) after10 = residentKilobytes();
            if (cycle == 1000) after1000 = residentKilobytes();
        }
        const long after3000 = residentKilobytes();
        state.counters["rss_after_10_kB"] = double(after10);
        state.counters["rss_after_1000_kB"] = double(after1000);
        state.counters["rss_after_3000_kB"] = double(after3000);
        state.counters["growth_10_to_1000_kB"] = double(after1000 - after10);
        state.counters["growth_1000_to_3000_kB"] = double(after3000 - after1000);
    }
}
BENCHMARK(memoryOverCycles)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
