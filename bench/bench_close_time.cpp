// The console window with the real Tavrel on a board that is open but answers
// nothing, as the user meets it.
//   SilentCycle/MODE: the first cycle after start-up on a silent board, in ms.
//   StoppedSweep: the curve sweep's first cycle on a board stopped by SIGSTOP.
//   CloseOnSilent/MODE/SIGNAL: a close request (0: the window's close, 1:
//     SIGTERM) that comes 300 ms into the first cycle; "ms" from the request
//     to the closed window.
#include "../tests/board/board_process.h"
#include "labor.h"
#include "tavrel_link.h"
#include "termination_signals.h"

#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace zelvo;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Console {
    explicit Console(const QStringList& boardArguments)
        : board(boardArguments),
          tavrel([](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); },
                 TAVREL_LIBRARY),
          labor(ConsoleEdition::Extended, tavrel) {}
    bool start(int channelMode) {
        if (!board.start()) return false;
        QFile settings(dir.filePath("Zelvo.ini"));
        if (!settings.open(QIODevice::WriteOnly)) return false;
        settings.write(board.slavePath().toLocal8Bit() + "\n");
        settings.close();
        labor.load(dir.filePath("Zelvo.ini").toStdString());
        labor.timer()->stop();
        labor.findChild<QScrollBar*>("HScroll4")->setValue(channelMode - 1);
        return true;
    }

    QTemporaryDir dir;
    BoardProcess board;
    TavrelLink tavrel;
    Labor labor;
};

void cycleOn(benchmark::State& state, const QStringList& arguments, int channelMode,
             bool stopBoard) {
    double ms = 0;
    for (auto _ : state) {
        Console console(arguments);
        if (!console.start(channelMode)) {
            state.SkipWithError("the simulated board did not start");
            return;
        }
        if (stopBoard) ::kill(pid_t(console.board.pid()), SIGSTOP);
        const Clock::time_point start = Clock::now();
        console.labor.controller().timer1Timer();
        const double took = msSince(start);
        if (stopBoard) ::kill(pid_t(console.board.pid()), SIGCONT);
        console.labor.close();
        ms += took;
        state.SetIterationTime(took / 1000);
    }
    state.counters["ms"] = ms / double(state.iterations());
}

void SilentCycle(benchmark::State& state) {
    cycleOn(state, {"--fault", "silent"}, int(state.range(0)), false);
}
BENCHMARK(SilentCycle)
    ->Arg(1)
    ->Arg(3)
    ->Arg(8)
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

void StoppedSweep(benchmark::State& state) {
    cycleOn(state, {}, 8, true);
}
BENCHMARK(StoppedSweep)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void CloseOnSilent(benchmark::State& state) {
    const int channelMode = int(state.range(0));
    const bool bySignal = state.range(1) != 0;
    double ms = 0;
    for (auto _ : state) {
        Console console({"--fault", "silent"});
        if (!console.start(channelMode)) {
            state.SkipWithError("the simulated board did not start");
            return;
        }
        TerminationSignals termination(&console.labor);
        console.labor.show();
        console.labor.timer()->start();
        std::atomic<bool> asked{false};
        Clock::time_point askedAt;
        // Timer1's first cycle starts after 1000 ms.
        std::thread requester([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(1300));
            askedAt = Clock::now();
            asked = true;
            if (bySignal)
                ::kill(::getpid(), SIGTERM);
            else
                QMetaObject::invokeMethod(&console.labor, "close", Qt::QueuedConnection);
        });
        while (console.labor.isVisible() || !asked)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        const double took = msSince(askedAt);
        requester.join();
        ms += took;
        state.SetIterationTime(took / 1000);
    }
    state.counters["ms"] = ms / double(state.iterations());
}
BENCHMARK(CloseOnSilent)
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
