#pragma once

// A board on a link in a folder of its own, the real library and the window, wired
// as the program wires them; the end-to-end tests drive the cycles themselves.
#include "../board/board_process.h"
#include "e2e_support.h"
#include "labor.h"
#include "scope_view.h"
#include "tavrel_link.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <memory>

namespace zelvo::e2e {

inline const char* const meterCaptions[] = {"Label7",  "Label8",  "Label9",
                                            "Label12", "Label13", "Label14"};

// The console opens the board's pseudo-terminal by its own name, or with viaLink
// through a symbolic link the board publishes, as a restarted board publishes anew.
struct ConsoleBench {
    ConsoleBench(ConsoleEdition edition, const QStringList& boardArguments, bool viaLink = false)
        : viaLink(viaLink),
          arguments(QStringList(boardArguments)
                    << (viaLink ? QStringList{"--link", linkPath()} : QStringList{}) << "--log"
                    << dir.filePath("board.log")),
          board(std::make_unique<BoardProcess>(arguments)),
          tavrel([](const std::string& message) { QFAIL(message.c_str()); }, TAVREL_LIBRARY),
          link(tavrel), labor(edition, link) {}

    QString linkPath() const { return dir.filePath("board"); }
    bool start() {
        if (!board->start()) return false;
        QFile settings(dir.filePath("Zelvo.ini"));
        if (!settings.open(QIODevice::WriteOnly)) return false;
        settings.write((viaLink ? linkPath() : board->slavePath()).toLocal8Bit() + "\n");
        settings.close();
        labor.load(dir.filePath("Zelvo.ini").toStdString());
        labor.timer()->stop(); // driven by hand unless a test starts it
        return true;
    }
    // The board goes away and a new one comes up under the same link.
    bool stopBoard() { return board->endWith(SIGTERM); }
    bool startBoardAgain() {
        board = std::make_unique<BoardProcess>(arguments);
        return board->start();
    }
    void cycle() {
        link.reset();
        labor.controller().timer1Timer();
        QCoreApplication::processEvents();
    }

    QString caption(const char* name) { return labor.findChild<QLabel*>(name)->text(); }
    QStringList meters() {
        QStringList captions;
        for (const char* name : meterCaptions)
            captions << caption(name);
        return captions;
    }
    // The number in a caption such as "A2  2.488 V"; NaN when there is none.
    double value(const char* name) {
        // Below 1 a number has no digit before its point (" .455").
        static const QRegularExpression number(QStringLiteral("-?(?:[0-9]+(?:\\.[0-9]+)?|\\.[0-9]+)"));
        const auto match = number.match(caption(name), 2); // past the pin's own digit
        return match.hasMatch() ? match.captured().toDouble() : std::nan("");
    }
    QScrollBar* slider(const QString& name) { return labor.findChild<QScrollBar*>(name); }
    QList<int> logged(qint64 from = 0) { return loggedBytes(dir.filePath("board.log"), from); }
    qint64 logSize() { return fileSize(dir.filePath("board.log")); }
    // Mean height of the traces (black or red) across the drawing area, in user units.
    double traceHeight() {
        const QImage picture = labor.scope()->picture();
        double sum = 0;
        int count = 0;
        for (int x = 5; x < picture.width() - 5; x += 7)
            for (int y = 0; y < picture.height(); ++y)
                if (const QColor c = picture.pixelColor(x, y); c == Qt::black || c == Qt::red) {
                    sum += y * 260.0 / picture.height();
                    ++count;
                }
        return count ? sum / count : -1;
    }

    QTemporaryDir dir;
    bool viaLink;
    QStringList arguments;
    std::unique_ptr<BoardProcess> board;
    TavrelLink tavrel;
    CountingLink link;
    Labor labor;
};

} // namespace zelvo::e2e
