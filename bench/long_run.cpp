// The console's window, the real Tavrel and the simulated board for many cycles
// in a row, driven directly rather than once a second. Prints the resident
// memory and the open descriptors as it goes; growth between the first sample
// and the last is what to look for.
//   long_run [CYCLES] [--paced]      default 10000 cycles on an unpaced board
#include "../tests/board/board_process.h"
#include "labor.h"
#include "process_stats.h"
#include "tavrel_link.h"

#include <QApplication>
#include <QDir>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>

using namespace zelvo;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    int cycles = 10000;
    bool paced = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--paced") == 0)
            paced = true;
        else
            cycles = std::atoi(argv[i]);
    }

    QStringList boardArguments{"--noise", "1"};
    if (!paced) boardArguments << "--no-pace";
    BoardProcess board(boardArguments);
    if (!board.start()) {
        std::fprintf(stderr, "the simulated board did not start\n");
        return 1;
    }
    QTemporaryDir dir;
    {
        QFile settings(dir.filePath("Zelvo.ini"));
        settings.open(QIODevice::WriteOnly);
        settings.write(board.slavePath().toLocal8Bit() + "\n");
    }
    TavrelLink link([](const std::string& m) { std::fprintf(stderr, "%s\n", m.c_str()); },
                    TAVREL_LIBRARY);
    Labor labor(ConsoleEdition::Extended, link);
    labor.load(dir.filePath("Zelvo.ini").toStdString());
    labor.timer()->stop();
    auto* channel = labor.findChild<QScrollBar*>("HScroll4");
    auto* level = labor.findChild<QScrollBar*>("HScroll5");

    std::printf("%8s %10s %6s %10s\n", "cycle", "rss_kB", "fds", "ms/cycle");
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        // Every capture mode in turn, and the sweep now and then; a slider
        // command between cycles as a user would send.
        channel->setValue(cycle % 100 == 0 ? 7 : cycle % 7);
        level->setValue(cycle % 256);
        labor.controller().timer1Timer();
        QCoreApplication::processEvents();
        if (cycle == 10 || cycle % 1000 == 0 || cycle == cycles) {
            const auto now = std::chrono::steady_clock::now();
            const int span = cycle == 10 ? 10 : (cycle % 1000 == 0 ? 1000 : cycle % 1000);
            std::printf("%8d %10ld %6d %10.2f\n", cycle, residentKilobytes(), openDescriptors(),
                        std::chrono::duration<double, std::milli>(now - last).count() / span);
            std::fflush(stdout);
            last = now;
        }
    }
    labor.close();
    board.endWith(15);
    return 0;
}
