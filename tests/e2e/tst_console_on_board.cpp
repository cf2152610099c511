// The console window with the real Tavrel on a simulated board of its own per
// test: meter captions, every channel mode, the sliders' bytes and their effect
// on the trace, and a board that misbehaves.
#include "console_bench.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

using namespace zelvo;
using namespace zelvo::e2e;

Q_DECLARE_METATYPE(zelvo::ConsoleEdition)

namespace {

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}


} // namespace

class TestConsoleOnBoard : public QObject {
    Q_OBJECT
  private slots:
    void metersAndSurplus_data();
    void metersAndSurplus();
    void everyChannelMode_data();
    void everyChannelMode();
    void slidersReachTheBoard();
    void descriptorsStayPut();

    void silentBoard();
    void hangUpMidCapture();
    void garbage();
    void garbageAfterReplies();
    void lateAnswers();
    void droppedBytes();
};

void TestConsoleOnBoard::metersAndSurplus_data() {
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<int>("captureReads");
    QTest::addColumn<QString>("resistance");
    QTest::newRow("standard") << ConsoleEdition::Standard << 628 << "A4  10.268 k";
    QTest::newRow("extended") << ConsoleEdition::Extended << 627 << "A4  10.008 k";
}

void TestConsoleOnBoard::metersAndSurplus() {
    QFETCH(ConsoleEdition, edition);
    QFETCH(int, captureReads);
    QFETCH(QString, resistance);
    ConsoleBench bench(edition, {"--noise", "0"});
    QVERIFY(bench.start());
    bench.cycle();
    QCOMPARE(bench.logged(), QList<int>{65} + meterQueries());
    QCOMPARE(bench.link.reads, captureReads + 13);
    QCOMPARE(bench.link.timeouts, 0);
    // The board streamed 640 samples; what the console left unread is gone
    // before the first query, so every reading lands where it belongs.
    QCOMPARE(bench.caption("Label7"), QString("A2  2.6 V"));
    QCOMPARE(bench.caption("Label8"), QString("A3  1.667 V"));
    QCOMPARE(bench.caption("Label9"), QString("D5  1000 Hz"));
    QCOMPARE(bench.caption("Label12"), QString("A4  469 pF"));
    QCOMPARE(bench.caption("Label13"), resistance);
    QCOMPARE(bench.caption("Label14"), QString("A7  2196 R"));
}

void TestConsoleOnBoard::everyChannelMode_data() {
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("trigger");
    QTest::addColumn<int>("captureReads");
    const auto S = ConsoleEdition::Standard;
    const auto E = ConsoleEdition::Extended;
    QTest::newRow("std A0 + A1") << S << 1 << 0 << 631;
    QTest::newRow("std A1 rising") << S << 2 << 1 << 628;
    QTest::newRow("std A0 falling") << S << 0 << 2 << 628;
    QTest::newRow("ext A1") << E << 1 << 0 << 627;
    QTest::newRow("ext A0, A1 rising") << E << 2 << 1 << 631;
    QTest::newRow("ext XY") << E << 3 << 0 << 626;
    QTest::newRow("ext A0(f)") << E << 4 << 0 << 627;
    QTest::newRow("ext A0(D11)") << E << 5 << 2 << 627;
    QTest::newRow("ext -A0(D11)") << E << 6 << 0 << 627;
    QTest::newRow("ext sweep") << E << 7 << 0 << 4096;
}

void TestConsoleOnBoard::everyChannelMode() {
    QFETCH(ConsoleEdition, edition);
    QFETCH(int, slider);
    QFETCH(int, trigger);
    QFETCH(int, captureReads);
    ConsoleBench bench(edition, {"--noise", "0"});
    QVERIFY(bench.start());
    bench.slider("HScroll4")->setValue(slider);
    bench.slider("HScroll7")->setValue(trigger);
    bench.cycle();
    // The board answers every read of every mode in time.
    QCOMPARE(bench.link.reads, captureReads + 13);
    QCOMPARE(bench.link.timeouts, 0);
    QVERIFY(bench.traceHeight() > 0);
    if (captureReads == 4096) {
        // The diode curve climbs well off the bottom line.
        const QImage picture = bench.labor.scope()->picture();
        int highest = picture.height();
        for (int y = 0; y < picture.height() && highest == picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (picture.pixelColor(x, y) == Qt::black) {
                    highest = y;
                    break;
                }
        QVERIFY2(highest < picture.height() / 2, qPrintable(QString::number(highest)));
    }
}

void TestConsoleOnBoard::slidersReachTheBoard() {
    ConsoleBench bench(ConsoleEdition::Extended, {"--noise", "0"});
    QVERIFY(bench.start());
    bench.slider("HScroll5")->setValue(50);
    bench.slider("HScroll1")->setValue(3000);
    bench.slider("HScroll10")->setValue(2);
    bench.slider("HScroll3")->setValue(2);
    bench.slider("HScroll3")->setValue(6);
    bench.slider("HScroll8")->setValue(132);
    QTRY_COMPARE(bench.logged(), (QList<int>{83, 50, 80, 12, 74, 87, 68, 20, 68, 1, 90, 5, 124}));

    QTest::qWait(100); // A0's filter settles in a few milliseconds
    bench.cycle();
    QCOMPARE(bench.link.timeouts, 0);
    QCOMPARE(bench.caption("Label9"), QString("D5  3000 Hz")); // D7 drives the counter
    const double low = bench.traceHeight();
    QVERIFY2(std::abs(low - (258 - 50)) < 20, qPrintable(QString::number(low)));

    const qint64 offset = bench.logSize();
    bench.slider("HScroll5")->setValue(200);
    QTRY_COMPARE(bench.logged(offset), (QList<int>{83, 200}));
    QTest::qWait(100);
    bench.cycle();
    const double high = bench.traceHeight();
    QVERIFY2(std::abs(high - (258 - 200)) < 20, qPrintable(QString::number(high)));
}

void TestConsoleOnBoard::descriptorsStayPut() {
    const int before = openDescriptors();
    {
        ConsoleBench bench(ConsoleEdition::Standard, {"--no-pace", "--noise", "0"});
        QVERIFY(bench.start());
        bench.cycle();
        const int running = openDescriptors();
        for (int i = 0; i < 30; ++i)
            bench.cycle();
        QCOMPARE(openDescriptors(), running);
        QCOMPARE(bench.link.timeouts, 0);
        bench.labor.close();
    }
    QVERIFY(openDescriptors() <= before); // the port and the board's pipes are all closed
}

void TestConsoleOnBoard::silentBoard() {
    ConsoleBench bench(ConsoleEdition::Extended, {"--fault", "silent"});
    QVERIFY(bench.start());
    bench.cycle(); // every read times out; after a second of that, at once
    QCOMPARE(bench.link.reads, 627 + 13);
    QCOMPARE(bench.link.timeouts, 627 + 13);
    // The exchange still runs in full; the board logs it a moment after the cycle ends.
    QTRY_COMPARE(bench.logged(), QList<int>{65} + meterQueries());
    QCOMPARE(bench.caption("Label7"), QString("A2 -1.256 V"));
    QCOMPARE(bench.caption("Label9"), QString("D5 -65793 Hz"));
    QCOMPARE(bench.caption("Label14"), QString("A7 -201 R"));
    QVERIFY(std::abs(bench.traceHeight() - 259) < 1.5); // the time-out value, drawn as it comes
    bench.labor.close();
    QVERIFY(!bench.labor.isVisible());
}

void TestConsoleOnBoard::hangUpMidCapture() {
    ConsoleBench bench(ConsoleEdition::Standard, {"--fault", "hangup-after=300"});
    QVERIFY(bench.start());
    bench.cycle();
    QCOMPARE(bench.link.reads, 628 + 13);
    QVERIFY(bench.link.timeouts >= 628 + 13 - 300);
    // After the hang-up every read returns at once: no 30 ms waits. (A few slow
    // reads are the board's last bytes in flight, or a loaded machine.)
    QVERIFY2(bench.link.slowReads < 10, qPrintable(QString::number(bench.link.slowReads)));

    // The cycles go on on the dead line without spinning the processor.
    bench.labor.timer()->start();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTest::qWait(2500);
    const double cpu = cpuSeconds() - cpuBefore;
    QVERIFY2(cpu < 0.5 * wall.elapsed() / 1000.0, qPrintable(QString::number(cpu)));
    QVERIFY(bench.link.reads > 628 + 13); // a further cycle ran
    bench.labor.close();
}

void TestConsoleOnBoard::garbage() {
    ConsoleBench bench(ConsoleEdition::Extended, {"--fault", "garbage", "--seed", "7"});
    QVERIFY(bench.start());
    for (int i = 0; i < 3; ++i)
        bench.cycle();
    QCOMPARE(bench.link.timeouts, 0); // every reply had its full length
    QCOMPARE(bench.labor.controller().state().cycleBusy, 0);
    QVERIFY(bench.caption("Label7").startsWith("A2 "));
    QVERIFY(bench.caption("Label14").startsWith("A7 "));
}

void TestConsoleOnBoard::garbageAfterReplies() {
    // 100 stray bytes after every reply. Those after the capture are gone
    // before the first query, so A2 reads right; a query right after another
    // one may catch the strays still arriving, which no protocol without
    // framing could tell apart.
    ConsoleBench bench(ConsoleEdition::Extended, {"--noise", "0", "--fault", "garbage-after=100"});
    QVERIFY(bench.start());
    bench.cycle();
    QCOMPARE(bench.caption("Label7"), QString("A2  2.6 V"));
    QCOMPARE(bench.link.reads, 627 + 13);
    // The next cycle starts clean again.
    bench.cycle();
    QCOMPARE(bench.caption("Label7"), QString("A2  2.6 V"));
}

void TestConsoleOnBoard::lateAnswers() {
    // Within the read time-out a slow board costs time, not readings.
    ConsoleBench bench(ConsoleEdition::Standard, {"--noise", "0", "--fault", "late=20"});
    QVERIFY(bench.start());
    bench.cycle();
    QCOMPARE(bench.link.timeouts, 0);
    QCOMPARE(bench.caption("Label8"), QString("A3  1.667 V"));
    QCOMPARE(bench.caption("Label12"), QString("A4  469 pF"));
}

void TestConsoleOnBoard::droppedBytes() {
    ConsoleBench bench(ConsoleEdition::Extended, {"--fault", "drop=20", "--seed", "3"});
    QVERIFY(bench.start());
    bench.cycle();
    QCOMPARE(bench.link.reads, 627 + 13); // the cycle reads its count regardless
    QVERIFY(bench.link.timeouts > 0);
    QCOMPARE(bench.labor.controller().state().cycleBusy, 0);
    QTRY_COMPARE(bench.logged(), QList<int>{65} + meterQueries());
}

QTEST_MAIN(TestConsoleOnBoard)
#include "tst_console_on_board.moc"
