// The acquisition cycle against a fake board: what goes out, what is read and
// what is drawn, in every channel mode of both editions.
#include "acquisition_cycle.h"
#include "fake_board.h"
#include "recording_canvas.h"
#include "scripted_link.h"

#include <QTest>

#include <cmath>

using namespace zelvo;
using namespace zelvo::testing;
using Routine = ScriptedLink::Routine;

Q_DECLARE_METATYPE(zelvo::ConsoleEdition)

namespace {

constexpr int meterReplyBytes = 13;

int sampleByte(int i) {
    return (i * 7 + 3) % 256;
}

struct Rig {
    ScriptedLink link;
    FakeBoard board{link};
    RecordingCanvas canvas;
    RecordingPanel panel;
    ConsoleState state;

    Rig() {
        board.capture.clear();
        for (int i = 0; i < 640; ++i)
            board.capture.push_back(sampleByte(i));
        state.channelMode = 1;
        state.triggerLevel = 127;
    }
    void run(ConsoleEdition edition) { runAcquisitionCycle(link, canvas, state, edition, panel); }
    // Segments of the trace: everything after the 20 grid lines.
    std::vector<Segment> trace(Rgb colour) const {
        std::vector<Segment> result;
        for (std::size_t i = 20; i < canvas.segments.size(); ++i)
            if (canvas.segments[i].colour == colour) result.push_back(canvas.segments[i]);
        return result;
    }
};

} // namespace

class TestAcquisitionCycle : public QObject {
    Q_OBJECT
  private slots:
    void modes_data();
    void modes();
    void transcript();
    void grid();
    void extremeBytes_data();
    void extremeBytes();
    void forcedFreeRunOutlivesCycle();
    void curveSweep();
    void silentBoard();
    void surplusCaptureDropped();
};

void TestAcquisitionCycle::modes_data() {
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<int>("channelMode");
    QTest::addColumn<int>("triggerMode");
    QTest::addColumn<QList<int>>("capture"); // the capture command and its argument
    QTest::addColumn<int>("traceReads");
    QTest::addColumn<int>("blackSegments");
    QTest::addColumn<int>("redSegments");
    QTest::addColumn<double>("firstX1");
    QTest::addColumn<double>("firstY1");
    QTest::addColumn<double>("lastX2");
    QTest::addColumn<double>("lastY2");

    const auto S = ConsoleEdition::Standard;
    const auto E = ConsoleEdition::Extended;
    auto y = [](int i) { return 258.0 - sampleByte(i); };

    // Standard single traces read two lead-in bytes and drop the first.
    QTest::newRow("std A0 free") << S << 1 << 0 << QList<int>{65} << 628 << 626 << 0 << -1.0 << y(1)
                                 << 625.0 << y(627);
    QTest::newRow("std A0 rising")
        << S << 1 << 1 << QList<int>{66, 127} << 628 << 626 << 0 << -1.0 << y(1) << 625.0 << y(627);
    QTest::newRow("std A0 falling")
        << S << 1 << 2 << QList<int>{67, 127} << 628 << 626 << 0 << -1.0 << y(1) << 625.0 << y(627);
    QTest::newRow("std A1 free") << S << 2 << 0 << QList<int>{65} << 628 << 0 << 626 << -1.0 << y(1)
                                 << 625.0 << y(627);
    QTest::newRow("std both free")
        << S << 3 << 0 << QList<int>{65} << 631 << 314 << 314 << 0.0 << y(1) << 628.0 << y(629);
    QTest::newRow("std both falling") << S << 3 << 2 << QList<int>{67, 127} << 631 << 314 << 314
                                      << 0.0 << y(1) << 628.0 << y(629);
    QTest::newRow("ext A0 free") << E << 1 << 0 << QList<int>{65} << 627 << 626 << 0 << -1.0 << y(0)
                                 << 625.0 << y(626);
    QTest::newRow("ext A0 rising")
        << E << 1 << 1 << QList<int>{66, 127} << 627 << 626 << 0 << -1.0 << y(0) << 625.0 << y(626);
    QTest::newRow("ext A1 free") << E << 2 << 0 << QList<int>{65} << 627 << 0 << 626 << -1.0 << y(0)
                                 << 625.0 << y(626);
    QTest::newRow("ext both free")
        << E << 3 << 0 << QList<int>{65} << 631 << 314 << 314 << 0.0 << y(1) << 628.0 << y(629);
    QTest::newRow("ext xy free") << E << 4 << 0 << QList<int>{65} << 626 << 312 << 0
                                 << 2.45 * sampleByte(1) << y(0) << 2.45 * sampleByte(625)
                                 << y(624);
    QTest::newRow("ext xy rising")
        << E << 4 << 1 << QList<int>{66, 127} << 626 << 312 << 0 << 2.45 * sampleByte(1) << y(0)
        << 2.45 * sampleByte(625) << y(624);
    QTest::newRow("ext f free") << E << 5 << 0 << QList<int>{73} << 627 << 626 << 0 << -1.0 << y(0)
                                << 625.0 << y(626);
    QTest::newRow("ext f falling keeps trigger")
        << E << 5 << 2 << QList<int>{67, 127} << 627 << 626 << 0 << -1.0 << y(0) << 625.0 << y(626);
    QTest::newRow("ext D11 rising forced free")
        << E << 6 << 1 << QList<int>{72} << 627 << 626 << 0 << -1.0 << y(0) << 625.0 << y(626);
    QTest::newRow("ext -D11 free") << E << 7 << 0 << QList<int>{72} << 627 << 626 << 0 << -1.0
                                   << sampleByte(0) + 3.0 << 625.0 << sampleByte(626) + 3.0;
}

void TestAcquisitionCycle::modes() {
    QFETCH(ConsoleEdition, edition);
    QFETCH(int, channelMode);
    QFETCH(int, triggerMode);
    QFETCH(QList<int>, capture);
    QFETCH(int, traceReads);
    QFETCH(int, blackSegments);
    QFETCH(int, redSegments);
    QFETCH(double, firstX1);
    QFETCH(double, firstY1);
    QFETCH(double, lastX2);
    QFETCH(double, lastY2);

    Rig rig;
    rig.state.channelMode = channelMode;
    rig.state.triggerMode = triggerMode;
    rig.run(edition);

    // The capture command, then the five meter queries, and nothing else.
    const std::vector<std::vector<int>> expected = {
        std::vector<int>(capture.begin(), capture.end()), {75, 2}, {75, 3}, {91}, {76}, {75, 7}};
    QCOMPARE(rig.board.commands, expected);
    QCOMPARE(rig.link.reads - meterReplyBytes, traceReads);
    QCOMPARE(rig.link.timeouts, 0);
    QCOMPARE(rig.canvas.clears, 1);

    const auto black = rig.trace(colour::black);
    const auto red = rig.trace(colour::red);
    QCOMPARE(int(black.size()), blackSegments);
    QCOMPARE(int(red.size()), redSegments);
    const auto& first = blackSegments ? black : red;
    QCOMPARE(first.front().x1, firstX1);
    QCOMPARE(first.front().y1, firstY1);
    QCOMPARE(first.back().x2, lastX2);
    QCOMPARE(first.back().y2, lastY2);
    QCOMPARE(rig.state.cycleBusy, 0);
}

void TestAcquisitionCycle::transcript() {
    Rig rig;
    rig.link.recordInBufferCalls = true;
    rig.run(ConsoleEdition::Standard);

    std::vector<Routine> expected = {Routine::ClearBuffer, Routine::SendByte, Routine::InBuffer};
    expected.insert(expected.end(), 628, Routine::ReadByte);
    expected.push_back(Routine::Delay);
    // "K" 2, "K" 3, "[", "L", "K" 7: bytes out and reply bytes.
    for (auto [bytesOut, replyBytes] : {std::pair{2, 2}, {2, 2}, {1, 3}, {1, 4}, {2, 2}}) {
        expected.push_back(Routine::ClearBuffer);
        expected.insert(expected.end(), bytesOut, Routine::SendByte);
        expected.insert(expected.end(), replyBytes, Routine::ReadByte);
    }
    std::vector<Routine> got;
    for (const auto& call : rig.link.calls)
        got.push_back(call.routine);
    QCOMPARE(got, expected);
    const auto delay = std::find_if(rig.link.calls.begin(), rig.link.calls.end(),
                                    [](const auto& c) { return c.routine == Routine::Delay; });
    QCOMPARE(delay->argument, 10.0);
    // Each caption is written before the next query begins.
    QCOMPARE(rig.panel.captionOrder,
             (std::vector<Caption>{Caption::Label7, Caption::Label8, Caption::Label9,
                                   Caption::Label12, Caption::Label13, Caption::Label14}));
}

void TestAcquisitionCycle::grid() {
    RecordingCanvas canvas;
    drawGrid(canvas);
    QCOMPARE(int(canvas.segments.size()), 20);
    for (int i = 0; i < 9; ++i) {
        const Segment& s = canvas.segments[i];
        QCOMPARE(s.x1, 62.5 * (i + 1));
        QCOMPARE(s.x2, s.x1);
        QCOMPARE(s.y1, 2.0);
        QCOMPARE(s.y2, 258.0);
        QCOMPARE(s.colour, colour::green);
    }
    for (int i = 0; i <= 10; ++i) {
        const Segment& s = canvas.segments[9 + i];
        QCOMPARE(s.y1, 258 - 25.5 * i);
        QCOMPARE(s.y2, s.y1);
        QCOMPARE(s.x1, 0.0);
        QCOMPARE(s.x2, 625.0);
        QCOMPARE(s.colour, colour::green);
    }
    QCOMPARE(canvas.segments.back().y1, 3.0);
}

void TestAcquisitionCycle::extremeBytes_data() {
    QTest::addColumn<int>("channelMode");
    QTest::addColumn<int>("byte");
    QTest::addColumn<double>("y");
    QTest::newRow("mode 1 byte 0 at the bottom") << 1 << 0 << 258.0;
    QTest::newRow("mode 1 byte 255 at the top") << 1 << 255 << 3.0;
    QTest::newRow("mode 7 byte 0 at the top") << 7 << 0 << 3.0;
    QTest::newRow("mode 7 byte 255 at the bottom") << 7 << 255 << 258.0;
    QTest::newRow("xy pair 0, 0") << 4 << 0 << 258.0;
    QTest::newRow("xy pair 255, 255") << 4 << 255 << 3.0;
}

void TestAcquisitionCycle::extremeBytes() {
    QFETCH(int, channelMode);
    QFETCH(int, byte);
    QFETCH(double, y);
    Rig rig;
    rig.board.capture.assign(640, byte);
    rig.state.channelMode = channelMode;
    rig.run(ConsoleEdition::Extended);
    for (const Segment& s : rig.trace(colour::black)) {
        QCOMPARE(s.y1, y);
        QCOMPARE(s.y2, y);
        if (channelMode == 4) {
            QCOMPARE(s.x1, 2.45 * byte); // (0, 258) and (624.75, 3)
            QCOMPARE(s.x2, 2.45 * byte);
        }
    }
}

void TestAcquisitionCycle::forcedFreeRunOutlivesCycle() {
    Rig rig;
    rig.state.channelMode = 6;
    rig.state.triggerMode = 1;
    rig.run(ConsoleEdition::Extended);
    QCOMPARE(rig.board.commands.front(), std::vector<int>{72});
    QCOMPARE(rig.state.triggerMode, 0);

    rig.board.commands.clear();
    rig.state.channelMode = 1;
    rig.run(ConsoleEdition::Extended);
    QCOMPARE(rig.board.commands.front(), std::vector<int>{65});

    // The standard edition has no such rule.
    Rig standard;
    standard.state.channelMode = 3;
    standard.state.triggerMode = 1;
    standard.run(ConsoleEdition::Standard);
    QCOMPARE(standard.state.triggerMode, 1);
}

void TestAcquisitionCycle::curveSweep() {
    Rig rig;
    rig.state.channelMode = 8;
    rig.state.triggerMode = 2;
    rig.board.analogFromLevel = [](int input, int) {
        return input == 0 ? 600 : input == 1 ? 200 : 512;
    };
    rig.run(ConsoleEdition::Extended);

    // No capture: the wait runs all its polls, then the sweep's exchanges.
    QCOMPARE(rig.link.inBufferCalls, firstByteWaitPasses);
    QCOMPARE(rig.state.triggerMode, 0);
    const auto& commands = rig.board.commands;
    QCOMPARE(int(commands.size()), 1 + 1024 * 3 + 1 + 5);
    QCOMPARE(commands[0], (std::vector<int>{83, 0}));
    for (int i = 0; i < 1024; ++i) {
        QCOMPARE(commands[1 + 3 * i], (std::vector<int>{83, i / 4}));
        QCOMPARE(commands[2 + 3 * i], (std::vector<int>{75, 0}));
        QCOMPARE(commands[3 + 3 * i], (std::vector<int>{75, 1}));
    }
    QCOMPARE(commands[1 + 1024 * 3], (std::vector<int>{83, 0})); // last before the meters
    QCOMPARE(commands[2 + 1024 * 3], (std::vector<int>{75, 2}));
    QCOMPARE(rig.link.reads, 4096 + meterReplyBytes);

    std::vector<double> delays;
    for (const auto& call : rig.link.calls)
        if (call.routine == Routine::Delay) delays.push_back(call.argument);
    QCOMPARE(delays, (std::vector<double>{50, 10}));

    const auto curve = rig.trace(colour::black);
    QCOMPARE(int(curve.size()), 1024);
    QCOMPARE(curve.front().x1, 0.0);
    QCOMPARE(curve.front().y1, 258.0);
    QVERIFY(std::abs(curve.front().x2 - 6.11) < 1e-12);
    QCOMPARE(curve.front().y2, 253.0);
    QVERIFY(std::abs(curve.back().x2 - 122.2) < 1e-9);
    QVERIFY(std::abs(curve.back().y2 - 158.0) < 1e-9);
    // Each segment starts where the previous one ended.
    for (std::size_t i = 1; i < curve.size(); ++i) {
        QCOMPARE(curve[i].x1, curve[i - 1].x2);
        QCOMPARE(curve[i].y1, curve[i - 1].y2);
    }
}

void TestAcquisitionCycle::silentBoard() {
    for (ConsoleEdition edition : {ConsoleEdition::Standard, ConsoleEdition::Extended}) {
        Rig rig;
        rig.board.silent = true;
        rig.state.channelMode = 3;
        rig.run(edition);
        QCOMPARE(rig.link.inBufferCalls, firstByteWaitPasses);
        QCOMPARE(rig.link.timeouts, 631 + meterReplyBytes);
        QCOMPARE(rig.state.cycleBusy, 0);
        // What a time-out read yields (-1) is drawn as it comes: just below the bottom line.
        for (const Segment& s : rig.trace(colour::black))
            QCOMPARE(s.y2, 259.0);
        QCOMPARE(QString::fromStdString(rig.panel.captions[Caption::Label7]),
                 QString("A2 -1.256 V"));
        QCOMPARE(QString::fromStdString(rig.panel.captions[Caption::Label14]),
                 QString("A7 -201 R"));
    }
}

void TestAcquisitionCycle::surplusCaptureDropped() {
    Rig rig;
    rig.board.capture.assign(2000, 1); // far more than any mode reads
    rig.board.analog[2] = 512;
    rig.board.analog[7] = 1022;
    rig.board.resistance = 526;
    rig.run(ConsoleEdition::Standard);
    QCOMPARE(QString::fromStdString(rig.panel.captions[Caption::Label7]), QString("A2  2.502 V"));
    QCOMPARE(QString::fromStdString(rig.panel.captions[Caption::Label9]), QString("D5  1000 Hz"));
    QCOMPARE(QString::fromStdString(rig.panel.captions[Caption::Label12]), QString("A4  997 pF"));
    QCOMPARE(QString::fromStdString(rig.panel.captions[Caption::Label13]),
             QString("A4  33.434 k")); // 511 - 15 in the standard edition
    QCOMPARE(QString::fromStdString(rig.panel.captions[Caption::Label14]),
             QString("A7  1022000 R"));
}

QTEST_GUILESS_MAIN(TestAcquisitionCycle)
#include "tst_acquisition_cycle.moc"
