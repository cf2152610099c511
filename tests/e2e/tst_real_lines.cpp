// The console with the real Tavrel on lines that fail as real ones do: a board
// that is stopped and started again under the same link, and a board that is
// open but answers nothing, which must not keep the window from closing.
#include "console_bench.h"
#include "termination_signals.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

using namespace zelvo;
using namespace zelvo::e2e;

Q_DECLARE_METATYPE(zelvo::ConsoleEdition)

namespace {


double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

class TestRealLines : public QObject {
    Q_OBJECT
  private slots:
    void silentBoardCycle();
    void boardStartedAgain_data();
    void boardStartedAgain();
    void boardBackOnSilentLine_data();
    void boardBackOnSilentLine();
    void closesOnSilentBoard_data();
    void closesOnSilentBoard();
};

// A board that is open but silent: the cycle still runs its whole exchange and
// shows the values of a dead line, but only its first second of reads waits.
void TestRealLines::silentBoardCycle() {
    ConsoleBench bench(ConsoleEdition::Standard, {"--fault", "silent"}, true);
    QVERIFY(bench.start());
    bench.cycle();
    QCOMPARE(bench.link.reads, 628 + 13);
    QCOMPARE(bench.link.timeouts, 628 + 13);
    // Waits of 30 ms for about a second; far fewer than the 641 reads.
    QVERIFY2(bench.link.slowReads < 60, qPrintable(QString::number(bench.link.slowReads)));
    QTRY_COMPARE(bench.logged(), QList<int>{65} + meterQueries());
    QCOMPARE(bench.meters(), (QStringList{"A2 -1.256 V", "A3 -1.256 V", "D5 -65793 Hz", "A4  0 pF",
                                          "A4 -7.037 k", "A7 -201 R"}));
    bench.cycle(); // still silent: no read waits (a loaded machine may stall one)
    QVERIFY2(bench.link.slowReads < 5, qPrintable(QString::number(bench.link.slowReads)));
}

void TestRealLines::boardStartedAgain_data() {
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::newRow("standard") << ConsoleEdition::Standard;
    QTest::newRow("extended") << ConsoleEdition::Extended;
}

// The simulator restarted, as a board is reset or an adapter replugged: the
// console shows real readings again within two cycles, with no restart.
void TestRealLines::boardStartedAgain() {
    QFETCH(ConsoleEdition, edition);
    ConsoleBench bench(edition, {"--noise", "0"}, true);
    QVERIFY(bench.start());
    bench.cycle();
    QCOMPARE(bench.link.timeouts, 0);
    const QStringList live = bench.meters();

    QVERIFY(bench.stopBoard());
    bench.cycle();
    QCOMPARE(bench.meters()[2], QString("D5 -65793 Hz")); // every read -1

    QVERIFY(bench.startBoardAgain());
    int cycles = 0;
    while (cycles < 2 && bench.meters() != live) {
        QTest::qWait(1000); // Timer1's interval
        bench.cycle();
        ++cycles;
    }
    QCOMPARE(bench.meters(), live);
    QCOMPARE(bench.link.timeouts, 0);
}

// A board that comes back mid-session to a line that has fallen silent in the
// meantime, and sends nothing until asked: the first cycle after its return
// shows its readings. Its replies start 20 ms late, after the cycle's polls for
// the capture's first byte are over but within the time-out.
void TestRealLines::boardBackOnSilentLine_data() {
    QTest::addColumn<bool>("restarted");
    QTest::newRow("stopped, then continued") << false;
    QTest::newRow("started again on its link") << true;
}

void TestRealLines::boardBackOnSilentLine() {
    QFETCH(bool, restarted);
    ConsoleBench bench(ConsoleEdition::Standard, {"--noise", "0", "--fault", "late=20"}, true);
    QVERIFY(bench.start());
    bench.cycle();
    QCOMPARE(bench.link.timeouts, 0);
    const QStringList live = bench.meters();

    if (restarted) {
        QVERIFY(bench.stopBoard());
        QVERIFY(bench.startBoardAgain());
    } else {
        QCOMPARE(::kill(pid_t(bench.board->pid()), SIGSTOP), 0);
    }
    // Reads while the board is away (or until the line is opened again, then
    // on): the line counts as silent by the end.
    QElapsedTimer idle;
    idle.start();
    while (idle.elapsed() < (restarted ? 2500 : 1500))
        bench.link.readByte();
    if (!restarted) QCOMPARE(::kill(pid_t(bench.board->pid()), SIGCONT), 0);
    QTest::qWait(100);

    bench.cycle();
    QCOMPARE(bench.meters(), live);
}

// On a board that is open but silent, a close request (the close button, or
// SIGTERM) that comes while a cycle runs takes effect within about a second in
// every channel mode, the curve sweep among them. The test's bound is generous
// for a loaded machine; the figure itself is in bench_close_time.
void TestRealLines::closesOnSilentBoard_data() {
    QTest::addColumn<int>("channelMode");
    QTest::addColumn<bool>("bySignal");
    for (int mode = 1; mode <= 8; ++mode) {
        const QByteArray name = "mode " + QByteArray::number(mode);
        QTest::newRow(name + ", close button") << mode << false;
        QTest::newRow(name + ", SIGTERM") << mode << true;
    }
}

void TestRealLines::closesOnSilentBoard() {
    QFETCH(int, channelMode);
    QFETCH(bool, bySignal);
    ConsoleBench bench(ConsoleEdition::Extended, {"--fault", "silent"}, true);
    QVERIFY(bench.start());
    TerminationSignals termination(&bench.labor);
    bench.slider("HScroll4")->setValue(channelMode - 1);
    bench.labor.show();
    bench.labor.timer()->start();

    // The request comes from outside the window's thread, while the first
    // cycle (which starts after Timer1's 1000 ms) is waiting on the line.
    std::atomic<bool> asked{false};
    std::chrono::steady_clock::time_point askedAt;
    std::thread requester([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        askedAt = std::chrono::steady_clock::now();
        asked = true;
        if (bySignal)
            ::kill(::getpid(), SIGTERM);
        else
            QMetaObject::invokeMethod(&bench.labor, "close", Qt::QueuedConnection);
    });
    QElapsedTimer clock;
    clock.start();
    while (bench.labor.isVisible() && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    requester.join();
    QVERIFY(asked);
    const double ms = msSince(askedAt);
    QVERIFY(!bench.labor.isVisible());
    QVERIFY(bench.link.reads > 0); // a cycle did run on the silent line
    QVERIFY2(ms < 5000, qPrintable(QString::number(ms)));
}

QTEST_MAIN(TestRealLines)
#include "tst_real_lines.moc"
