#include "board_engine.h"
#include "engine_driver.h"
#include "logic/capture_plan.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

using namespace zelvo::board;

Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

constexpr int64_t second = 1000000;

std::vector<uint8_t> bytesOf(const QByteArray& array) {
    return std::vector<uint8_t>(array.begin(), array.end());
}

double mean(const std::vector<uint8_t>& bytes, size_t from = 0, size_t to = SIZE_MAX) {
    to = std::min(to, bytes.size());
    return std::accumulate(bytes.begin() + from, bytes.begin() + to, 0.0) / double(to - from);
}

double volts(int reading) {
    return reading * 5.0 / 1023.0;
}

EngineConfig forcedConfig(int input, int reading) {
    EngineConfig config = EngineDriver::quietConfig();
    config.forced.analog[input] = reading;
    return config;
}

} // namespace

class TestBoardEngine : public QObject {
    Q_OBJECT
  private slots:
    void replyLayout_data();
    void replyLayout();
    void argumentsAreConsumed_data();
    void argumentsAreConsumed();
    void unknownBytesAreIgnored();
    void channelOrder_data();
    void channelOrder();
    void levelMovesA0();
    void d3MovesA2_data();
    void d3MovesA2();
    void overlapIsTheFirmwaresFrame_data();
    void overlapIsTheFirmwaresFrame();
    void d7SetsCount_data();
    void d7SetsCount();
    void d6LiftsA3();
    void fixedInputsDecode();
    void floatingInputs();
    void curveSweepDrawsDiode();
    void trigger_data();
    void trigger();
    void autoTrigger();
    void triggerWatchesA1();
    void timeBaseSetsDuration_data();
    void timeBaseSetsDuration();
    void unpacedIsImmediate();
    void commandsWaitForReply();
    void latencyDelaysReply();
    void seededDeterminism();
    void noiseStaysSmall();
    void faults_data();
    void faults();
    void garbageReplacesContent();
    void waveformShapesH_data();
    void waveformShapesH();
    void frequencySweepIsLowPass();
};

void TestBoardEngine::replyLayout_data() {
    QTest::addColumn<QByteArray>("setup");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("length");

    const QByteArray none;
    QTest::newRow("A, power-on A0") << none << QByteArray("A") << 640;
    QTest::newRow("A after E") << QByteArray("E") << QByteArray("A") << 640;
    QTest::newRow("A after G") << QByteArray("G") << QByteArray("A") << 640;
    QTest::newRow("A after F") << QByteArray("F") << QByteArray("A") << 641;
    QTest::newRow("B level") << none << QByteArray("B\x7f") << 640;
    QTest::newRow("C level") << none << QByteArray("C\x7f") << 640;
    QTest::newRow("B after F") << QByteArray("F") << QByteArray("B\x7f") << 641;
    QTest::newRow("H") << none << QByteArray("H") << 640;
    QTest::newRow("I") << none << QByteArray("I") << 640;
    QTest::newRow("H after F") << QByteArray("F") << QByteArray("H") << 640;
    QTest::newRow("I after F") << QByteArray("F") << QByteArray("I") << 640;
    for (char n : {0, 1, 2, 3, 4, 5, 6, 7})
        QTest::addRow("K %d", n) << none << QByteArray("K") + n << 2;
    QTest::newRow("L") << none << QByteArray("L") << 4;
    QTest::newRow("[") << none << QByteArray("[") << 3;

    // Settings: no reply at all.
    QTest::newRow("D") << none << QByteArray("D\x05") << 0;
    QTest::newRow("E") << none << QByteArray("E") << 0;
    QTest::newRow("F") << none << QByteArray("F") << 0;
    QTest::newRow("G") << none << QByteArray("G") << 0;
    QTest::newRow("P") << none << QByteArray("P\x04\x19") << 0;
    QTest::newRow("Q") << none << QByteArray("Q\x08\x31") << 0;
    QTest::newRow("R") << none << QByteArray("R\x40") << 0;
    QTest::newRow("S") << none << QByteArray("S\x7f") << 0;
    QTest::newRow("T") << none << QByteArray("T\x80") << 0;
    QTest::newRow("U") << none << QByteArray("U") << 0;
    QTest::newRow("V") << none << QByteArray("V") << 0;
    QTest::newRow("W") << none << QByteArray("W") << 0;
    QTest::newRow("X") << none << QByteArray("X") << 0;
    QTest::newRow("Z 0 0") << none << QByteArray("Z\x00\x00", 3) << 0;
    QTest::newRow("Z 1 0") << none << QByteArray("Z\x01\x00", 3) << 0;
}

void TestBoardEngine::replyLayout() {
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, command);
    QFETCH(int, length);

    EngineDriver board(EngineDriver::quietConfig(1));
    QVERIFY(board.exchange(bytesOf(setup), 0).empty());
    const std::vector<uint8_t> reply = board.exchange(bytesOf(command), second);
    QCOMPARE(int(reply.size()), length);
    if (command[0] == 'K') QVERIFY(bigEndian(reply) <= 1023);
    // Nothing is left over for a later command to pick up.
    QVERIFY(!board.engine().nextDueUs());
}

void TestBoardEngine::argumentsAreConsumed_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QList<int>>("splits");
    QTest::addColumn<int>("replyLength");

    const QByteArray pThenK("P\x04\x19K\x02");
    QTest::newRow("P hi lo, K 2") << pThenK << QList<int>{} << 2;
    QTest::newRow("split after P") << pThenK << QList<int>{1} << 2;
    QTest::newRow("split inside P's arguments") << pThenK << QList<int>{2} << 2;
    QTest::newRow("split byte by byte") << pThenK << QList<int>{1, 2, 3, 4} << 2;
    QTest::newRow("split inside K") << pThenK << QList<int>{4} << 2;
    QTest::newRow("Z code divisor, [") << QByteArray("Z\x00\x00[", 4) << QList<int>{2} << 3;
    QTest::newRow("level 'K' is an argument") << QByteArray("BK") << QList<int>{1} << 640;
    QTest::newRow("level 'A' is an argument") << QByteArray("SAK\x03") << QList<int>{} << 2;
    QTest::newRow("tuning word 'L' 'L'") << QByteArray("QLL") << QList<int>{} << 0;
    QTest::newRow("time base 'A', then L") << QByteArray("DAL") << QList<int>{} << 4;
}

void TestBoardEngine::argumentsAreConsumed() {
    QFETCH(QByteArray, bytes);
    QFETCH(QList<int>, splits);
    QFETCH(int, replyLength);

    EngineDriver board;
    int from = 0;
    int64_t t = 0;
    splits.append(bytes.size());
    for (int to : splits) {
        board.send(bytesOf(bytes.mid(from, to - from)), t);
        t += 1000;
        from = to;
    }
    QCOMPARE(int(board.drain().size()), replyLength);
}

void TestBoardEngine::unknownBytesAreIgnored() {
    std::vector<uint8_t> ignored;
    EngineConfig config = EngineDriver::quietConfig();
    config.onIgnored = [&](uint8_t byte, int64_t) { ignored.push_back(byte); };
    EngineDriver board(config);

    const std::vector<uint8_t> junk = {0, 'J', 'M', 'Y', '\\', 'a', 255, 13};
    QVERIFY(board.exchange(junk, 0).empty());
    QCOMPARE(ignored, junk);
    // The parser is back at a command boundary: an ignored byte took no argument.
    QCOMPARE(board.exchange({'K', 3}, 1000).size(), size_t(2));
}

void TestBoardEngine::channelOrder_data() {
    QTest::addColumn<QByteArray>("select");
    QTest::addColumn<std::vector<uint8_t>>("expected");

    // A0 pinned at byte 250, A1 at 25.
    QTest::newRow("E") << QByteArray("E") << std::vector<uint8_t>(640, 250);
    QTest::newRow("G") << QByteArray("G") << std::vector<uint8_t>(640, 25);
    std::vector<uint8_t> both{25};
    for (int i = 0; i < 320; ++i)
        both.insert(both.end(), {250, 25});
    QTest::newRow("F: lead-in A1, then pairs A0, A1") << QByteArray("F") << both;
}

void TestBoardEngine::channelOrder() {
    QFETCH(QByteArray, select);
    QFETCH(std::vector<uint8_t>, expected);

    EngineConfig config = EngineDriver::quietConfig();
    config.forced.analog[0] = 1000;
    config.forced.analog[1] = 100;
    EngineDriver board(config);
    board.send(bytesOf(select), 0);
    QCOMPARE(board.exchange({'A'}, 1000), expected);
}

void TestBoardEngine::levelMovesA0() {
    EngineDriver board;
    double previous = -1;
    int64_t t = 0;
    for (int level : {0, 64, 127, 191, 255}) {
        board.send({'S', uint8_t(level)}, t);
        const double a0 = volts(int(std::lround(mean(board.exchange({'A'}, t + second / 5)) * 4)));
        QVERIFY2(a0 > previous, qPrintable(QString("S %1 gives %2 V").arg(level).arg(a0)));
        previous = a0;
        t += second;
        // The AND gate's current through D11's pin keeps A0 a little above 0 V.
        if (level == 0) QVERIFY(a0 > 0.05 && a0 < 0.12);
        if (level == 127)
            QVERIFY(a0 > 2.0 && a0 < 2.5); // the diode branch loads the filter a little
        if (level == 255) QVERIFY(a0 > 4.4);
    }
}

void TestBoardEngine::d3MovesA2_data() {
    QTest::addColumn<int>("d11");
    QTest::addColumn<int>("d3");
    QTest::addColumn<int>("phase");
    QTest::addColumn<double>("expected");

    // A2 is 5 V for the share of the period in which both D3 and D11 are high, and the
    // AND gate's low for the rest: a BAT85 and the pin above ground, 0.41 V with both
    // pins low, 0.50 V with D3 alone and 0.55 V with D11 alone (its pin also sinks A0's
    // current). The figures are the netlist's, within a count.
    QTest::newRow("D11 high, D3 off") << 255 << 0 << 0 << 0.498;
    QTest::newRow("D11 high, D3 half") << 255 << 127 << 0 << 2.634;
    QTest::newRow("D11 high, D3 full") << 255 << 255 << 0 << 5.0;
    QTest::newRow("D11 high, D3 half, phase ignored") << 255 << 127 << 200 << 2.634;
    QTest::newRow("both half, in phase") << 127 << 127 << 0 << 2.600;
    QTest::newRow("both half, quarter turn") << 127 << 127 << 64 << 1.530;
    QTest::newRow("both half, half turn") << 127 << 127 << 128 << 0.523;
    QTest::newRow("both half, three quarters") << 127 << 127 << 192 << 1.530;
    QTest::newRow("D3 full, any phase") << 127 << 255 << 77 << 2.659;
}

void TestBoardEngine::d3MovesA2() {
    QFETCH(int, d11);
    QFETCH(int, d3);
    QFETCH(int, phase);
    QFETCH(double, expected);

    EngineDriver board;
    board.send({'S', uint8_t(d11), 'T', uint8_t(d3), 'R', uint8_t(phase)}, 0);
    const double a2 = volts(bigEndian(board.exchange({'K', 2}, 2 * second)));
    QVERIFY2(std::fabs(a2 - expected) <= 0.011, qPrintable(QString::number(a2)));
}

void TestBoardEngine::overlapIsTheFirmwaresFrame_data() {
    QTest::addColumn<int>("d11");
    QTest::addColumn<int>("d3");
    QTest::addColumn<int>("phase");
    QTest::newRow("power-on") << 127 << 127 << 0;
    QTest::newRow("a quarter turn") << 127 << 127 << 64;
    QTest::newRow("wrapping past the frame's end") << 200 << 100 << 230;
    QTest::newRow("short pulses apart") << 20 << 20 << 128;
    QTest::newRow("last phase step") << 255 << 1 << 255;
}

void TestBoardEngine::overlapIsTheFirmwaresFrame() {
    QFETCH(int, d11);
    QFETCH(int, d3);
    QFETCH(int, phase);
    // The ticks of the firmware's PWM frame in which both pins are high.
    const uint8_t start = zelvo::fw::phaseStartTicks(uint8_t(phase));
    int both = 0;
    for (int c = 0; c < zelvo::fw::pwmFrameTicks; ++c)
        both += zelvo::fw::pwmHigh(uint8_t(c), 0, uint8_t(d11)) &&
                zelvo::fw::pwmHigh(uint8_t(c), start, uint8_t(d3));
    QCOMPARE(BenchModel::pulseOverlap(d11, d3, phase) * zelvo::fw::pwmFrameTicks,
             double(both));
}

void TestBoardEngine::d7SetsCount_data() {
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("count");

    QTest::newRow("stopped") << 0 << 0;
    QTest::newRow("lowest step") << 1 << 1;
    QTest::newRow("console's 1000 Hz") << 1049 << 1000;
    QTest::newRow("console's 2000 Hz, extended") << 2098 << 2001;
    QTest::newRow("console's 5000 Hz") << 5243 << 5000;
    QTest::newRow("largest word") << 65535 << 62499;
}

void TestBoardEngine::d7SetsCount() {
    QFETCH(int, word);
    QFETCH(int, count);

    EngineDriver board;
    board.send({'P', uint8_t(word >> 8), uint8_t(word & 255)}, 0);
    QCOMPARE(bigEndian(board.exchange({'['}, 1000)), count);

    EngineDriver noisy(EngineDriver::quietConfig(1));
    noisy.send({'P', uint8_t(word >> 8), uint8_t(word & 255)}, 0);
    for (int i = 0; i < 20; ++i)
        QVERIFY(std::abs(bigEndian(noisy.exchange({'['}, 1000 + i * 1000)) - count) <= 1);
}

void TestBoardEngine::d6LiftsA3() {
    EngineDriver board;
    QCOMPARE(bigEndian(board.exchange({'K', 3}, 0)), 341); // the divider alone, 1.667 V
    // Rising divider frequencies, one from each prescaler band.
    const std::vector<std::vector<uint8_t>> settings = {
        {'Z', 5, 255}, {'Z', 4, 64}, {'Z', 3, 100}, {'Z', 2, 32}, {'Z', 1, 0}};
    int previous = 341;
    int64_t t = 1000;
    for (const auto& z : settings) {
        board.send(z, t);
        const int a3 = bigEndian(board.exchange({'K', 3}, t + 1000));
        QVERIFY2(a3 > previous, qPrintable(QString::number(a3)));
        previous = a3;
        t += 2000;
    }
    QVERIFY(volts(previous) > 4.1); // 8 MHz: as far as R11 and the pin let the pump lift
    board.send({'Z', 0, 0}, t);
    QCOMPARE(bigEndian(board.exchange({'K', 3}, t + 1000)), 341);
}

void TestBoardEngine::fixedInputsDecode() {
    EngineDriver board;
    const std::vector<uint8_t> l = board.exchange({'L'}, 0);
    const int c = l[0] * 256 + l[1];
    const int r = l[2] * 256 + l[3];
    // The console's formulas (extended edition) give back the parts on A4.
    const double picofarads = std::floor((1023.0 - c) * 1030.0 / c) - 30.0;
    const double ohms = std::floor(r * 31500.0 / (1023.0 - r) - 450.0);
    QCOMPARE(picofarads, 469.0);
    QCOMPARE(ohms, 10008.0);

    const int x = bigEndian(board.exchange({'K', 7}, 1000));
    QCOMPARE(std::floor(x * 1000.0 / (1023.0 - x)), 2196.0); // 2.2 kOhm
    QCOMPARE(bigEndian(board.exchange({'K', 4}, 2000)), 0);
}

void TestBoardEngine::floatingInputs() {
    EngineDriver board;
    const int a3 = bigEndian(board.exchange({'K', 3}, 0));
    QCOMPARE(bigEndian(board.exchange({'K', 5}, 1000)), a3);
    const int a7 = bigEndian(board.exchange({'K', 7}, 2000));
    QCOMPARE(bigEndian(board.exchange({'K', 6}, 3000)), a7);
    // The multiplexer has eight inputs; higher numbers wrap.
    QCOMPARE(bigEndian(board.exchange({'K', 11}, 4000)), a3);
    QCOMPARE(bigEndian(board.exchange({'K', 15}, 5000)), a7);
}

void TestBoardEngine::curveSweepDrawsDiode() {
    // The console's sweep: S steps 0..255, each held four steps; A0 and A1 read
    // after each.
    EngineDriver board;
    board.send({'S', 0}, 0);
    std::vector<int> a0;
    std::vector<int> a1;
    int64_t t = 50000;
    for (int i = 0; i < 1024; ++i, t += 200) {
        board.send({'S', uint8_t(i / 4)}, t);
        a0.push_back(bigEndian(board.exchange({'K', 0}, t + 30)));
        a1.push_back(bigEndian(board.exchange({'K', 1}, t + 100)));
    }
    int kneeStart = -1;
    int kneeEnd = -1;
    for (size_t i = 0; i < a0.size(); ++i) {
        const double diode = volts(a1[i]);
        const double resistor = volts(a0[i] - a1[i]);
        if (diode < 0.3)
            QVERIFY2(resistor < 0.05,
                     qPrintable(QString("%1 V across r2 at A1 %2 V").arg(resistor).arg(diode)));
        if (kneeStart < 0 && resistor > 0.5) kneeStart = a1[i];
        if (kneeEnd < 0 && resistor > 3.0) kneeEnd = a1[i];
    }
    QVERIFY(kneeStart > 0 && kneeEnd > 0);
    // The current rises sixfold while the diode's voltage moves less than 0.15 V.
    QVERIFY2(volts(kneeEnd - kneeStart) < 0.15,
             qPrintable(QString::number(volts(kneeEnd - kneeStart))));
    QVERIFY(volts(kneeStart) > 0.4 && volts(kneeEnd) < 0.65);
}

void TestBoardEngine::trigger_data() {
    QTest::addColumn<bool>("rising");
    QTest::addColumn<double>("where"); // 0 = ripple's bottom, 1 = its top

    for (double where : {0.15, 0.5, 0.85}) {
        QTest::addRow("rising at %.2f", where) << true << where;
        QTest::addRow("falling at %.2f", where) << false << where;
    }
}

void TestBoardEngine::trigger() {
    QFETCH(bool, rising);
    QFETCH(double, where);

    EngineDriver board;
    const std::vector<uint8_t> freeRun = board.exchange({'A'}, 0);
    const auto [low, high] = std::minmax_element(freeRun.begin(), freeRun.end());
    QVERIFY2(*high - *low >= 10, "the PWM ripple on A0 is there to trigger on");
    const int level = int(std::lround(*low + where * (*high - *low)));

    const std::vector<uint8_t> capture =
        board.exchange({uint8_t(rising ? 'B' : 'C'), uint8_t(level)}, second);
    QCOMPARE(capture.size(), size_t(640));
    if (rising) {
        QVERIFY2(capture[0] >= level && capture[0] <= level + 2,
                 qPrintable(QString::number(capture[0])));
        QVERIFY(capture[2] >= capture[0]);
    } else {
        QVERIFY2(capture[0] <= level && capture[0] >= level - 2,
                 qPrintable(QString::number(capture[0])));
        QVERIFY(capture[2] <= capture[0]);
    }
    // Found within one ripple period (D11's frame of 255 ticks of 16 us), far before
    // the automatic start.
    QVERIFY(board.times().front() - second < 4080 + 20);
}

void TestBoardEngine::autoTrigger() {
    EngineDriver board(forcedConfig(0, 512));
    const std::vector<uint8_t> capture = board.exchange({'B', 200}, 1000);
    QCOMPARE(capture, std::vector<uint8_t>(640, 128));
    // Ten divisions of waiting at 1 ms a division, then the capture starts anyway.
    QVERIFY(board.times().front() - 1000 >= 10000);
}

void TestBoardEngine::triggerWatchesA1() {
    // A1 pinned: under "G" the trigger waits for A1, which never crosses, while A0
    // ripples through the level all the time.
    EngineDriver board(forcedConfig(1, 512));
    const std::vector<uint8_t> freeRun = board.exchange({'A'}, 0);
    const auto [low, high] = std::minmax_element(freeRun.begin(), freeRun.end());
    const uint8_t level = uint8_t((*low + *high) / 2);

    board.exchange({'B', level}, second);
    QVERIFY(board.times().front() - second < 2100);
    board.send({'G'}, 2 * second);
    board.exchange({'B', level}, 3 * second);
    QVERIFY(board.times().front() - 3 * second >= 10000);
}

void TestBoardEngine::timeBaseSetsDuration_data() {
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<int64_t>("intervalUs");

    QTest::newRow("1 ms/div") << 1 << int64_t(16);
    QTest::newRow("2 ms/div") << 2 << int64_t(32);
    QTest::newRow("5 ms/div") << 5 << int64_t(80);
    QTest::newRow("10 ms/div") << 10 << int64_t(160);
    QTest::newRow("20 ms/div") << 20 << int64_t(320);
    QTest::newRow("0 is taken as 1") << 0 << int64_t(16);
}

void TestBoardEngine::timeBaseSetsDuration() {
    QFETCH(int, timeBase);
    QFETCH(int64_t, intervalUs);

    for (const QByteArray& select : {QByteArray("E"), QByteArray("F")}) {
        EngineDriver board;
        board.send(bytesOf(select + "D" + char(timeBase)), 0);
        const std::vector<uint8_t> capture = board.exchange({'A'}, second);
        const auto& times = board.times();
        QCOMPARE(times.front(), second); // the first sample goes out as it is taken
        for (size_t i = 1; i < times.size(); ++i)
            QCOMPARE(times[i] - times[i - 1], intervalUs);
        QCOMPARE(times.back() - times.front(), int64_t(capture.size() - 1) * intervalUs);
    }
}

void TestBoardEngine::unpacedIsImmediate() {
    EngineConfig config = EngineDriver::quietConfig();
    config.paced = false;
    EngineDriver board(config);
    board.send({'D', 20}, 0);
    board.send({'A'}, 1000);
    board.send({'K', 3}, 1001);
    const std::vector<uint8_t> reply = board.drain();
    QCOMPARE(reply.size(), size_t(642));
    QCOMPARE(board.times().front(), int64_t(1000));
    QCOMPARE(board.times()[639], int64_t(1000));
    QCOMPARE(board.times().back(), int64_t(1011));
}

void TestBoardEngine::commandsWaitForReply() {
    EngineDriver board;
    board.send({'A'}, 0);
    // Sent while the capture is still going out: handled after its last byte.
    board.send({'S', 0, 'K', 0}, 100);
    const std::vector<uint8_t> reply = board.drain();
    QCOMPARE(reply.size(), size_t(642));
    const auto& times = board.times();
    QVERIFY(times[640] > times[639]);
    QVERIFY(times[640] >= 639 * 16);
    // The level change did not reach the capture.
    QVERIFY(*std::min_element(reply.begin(), reply.begin() + 640) > 90);
}

void TestBoardEngine::latencyDelaysReply() {
    EngineConfig config = EngineDriver::quietConfig();
    config.latencyUs = 5000;
    EngineDriver board(config);
    board.exchange({'K', 3}, 1000);
    QCOMPARE(board.times(), (std::vector<int64_t>{6010, 6020}));
    board.exchange({'A'}, second);
    QCOMPARE(board.times().front(), second + 5000);
    QCOMPARE(board.times().back(), second + 5000 + 639 * 16);
}

void TestBoardEngine::seededDeterminism() {
    auto run = [](uint64_t seed) {
        EngineConfig config = EngineDriver::quietConfig(1);
        config.seed = seed;
        config.faults.dropPercent = 10;
        EngineDriver board(config);
        std::vector<uint8_t> all;
        int64_t t = 0;
        for (const std::vector<uint8_t>& command : std::vector<std::vector<uint8_t>>{{'S', 100},
                                                                                     {'A'},
                                                                                     {'K', 0},
                                                                                     {'K', 1},
                                                                                     {'K', 2},
                                                                                     {'L'},
                                                                                     {'['},
                                                                                     {'F'},
                                                                                     {'A'},
                                                                                     {'H'},
                                                                                     {'I'}}) {
            const std::vector<uint8_t> reply = board.exchange(command, t += 300000);
            all.insert(all.end(), reply.begin(), reply.end());
        }
        return all;
    };
    QCOMPARE(run(7), run(7));
    QVERIFY(run(7) != run(8));
}

void TestBoardEngine::noiseStaysSmall() {
    EngineDriver exact;
    EngineDriver noisy(EngineDriver::quietConfig(1));
    std::set<int> seen;
    for (int i = 0; i < 50; ++i) {
        const int64_t t = i * 1000;
        const int clean = bigEndian(exact.exchange({'K', 3}, t));
        QCOMPARE(clean, 341);
        const int reading = bigEndian(noisy.exchange({'K', 3}, t));
        QVERIFY(std::abs(reading - clean) <= 1);
        seen.insert(reading);
    }
    QVERIFY(seen.size() > 1);
}

void TestBoardEngine::faults_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("fewest");
    QTest::addColumn<int>("most");

    QTest::newRow("silent K") << "silent" << QByteArray("K\x03") << 0 << 0;
    QTest::newRow("silent A") << "silent" << QByteArray("A") << 0 << 0;
    QTest::newRow("garbage keeps length") << "garbage" << QByteArray("L") << 4 << 4;
    QTest::newRow("garbage-after=3") << "garbage-after=3" << QByteArray("K\x03") << 5 << 5;
    QTest::newRow("drop=0") << "drop=0" << QByteArray("A") << 640 << 640;
    QTest::newRow("drop=50") << "drop=50" << QByteArray("A") << 200 << 440;
    QTest::newRow("drop=100") << "drop=100" << QByteArray("A") << 0 << 0;
    QTest::newRow("late=2") << "late=2" << QByteArray("K\x03") << 2 << 2;
}

void TestBoardEngine::faults() {
    QFETCH(QString, mode);
    QFETCH(QByteArray, command);
    QFETCH(int, fewest);
    QFETCH(int, most);

    EngineConfig config = EngineDriver::quietConfig();
    std::string error;
    QVERIFY(addFault(mode.toStdString(), config.faults, error));
    EngineDriver board(config);
    const std::vector<uint8_t> reply = board.exchange(bytesOf(command), 1000);
    QVERIFY2(int(reply.size()) >= fewest && int(reply.size()) <= most,
             qPrintable(QString::number(reply.size())));
    const int64_t done = 1000 + 10 * (command.size() - 1);
    if (mode == "late=2") QCOMPARE(board.times().front(), done + 2000);
    if (mode == "garbage-after=3") // at the line's full rate after the reply
        QCOMPARE(board.times(),
                 (std::vector<int64_t>{done, done + 10, done + 20, done + 30, done + 40}));
    if (mode == "silent") {
        // Settings still take effect.
        board.send({'D', 20}, 2000);
        QCOMPARE(board.engine().settings().timeBaseMs, 20);
    }
}

void TestBoardEngine::garbageReplacesContent() {
    EngineConfig config = forcedConfig(0, 512);
    config.faults.garbage = true;
    EngineDriver board(config);
    const std::vector<uint8_t> capture = board.exchange({'A'}, 0);
    QCOMPARE(capture.size(), size_t(640));
    QVERIFY(std::count(capture.begin(), capture.end(), 128) < 20);
}

void TestBoardEngine::waveformShapesH_data() {
    QTest::addColumn<char>("waveform");
    QTest::addColumn<int>("lowestFrom");
    QTest::addColumn<int>("lowestTo");
    QTest::addColumn<int>("lowestBelow");

    // At 20 ms/div one period takes 205 ms, 48 filter time constants: A0 follows the
    // shape closely, some 13 samples late.
    QTest::newRow("sine, lowest at half period") << 'U' << 320 << 350 << 10;
    QTest::newRow("half sine, flat low in the middle") << 'V' << 160 << 480 << 10;
    QTest::newRow("triangle, lowest at half period") << 'W' << 320 << 350 << 15;
    // The filter's fall from the last level meets the ramp's rise.
    QTest::newRow("sawtooth, lowest near the start") << 'X' << 0 << 70 << 40;
}

void TestBoardEngine::waveformShapesH() {
    QFETCH(char, waveform);
    QFETCH(int, lowestFrom);
    QFETCH(int, lowestTo);
    QFETCH(int, lowestBelow);

    EngineDriver board;
    board.send({'S', 255, 'D', 20, uint8_t(waveform)}, 0);
    const std::vector<uint8_t> h = board.exchange({'H'}, second);
    QCOMPARE(h.size(), size_t(640));
    const auto lowest = int(std::min_element(h.begin(), h.end()) - h.begin());
    QVERIFY2(lowest >= lowestFrom && lowest <= lowestTo, qPrintable(QString::number(lowest)));
    QVERIFY(*std::max_element(h.begin(), h.end()) > 200);
    QVERIFY(h[lowest] < lowestBelow);

    switch (waveform) {
    case 'U': // a sine: a quarter period from the top it is halfway down
        QVERIFY(std::abs(int(h[160 + 13]) - int(h[0]) / 2) < 25);
        break;
    case 'V':
        for (int i = 190; i < 450; ++i)
            QVERIFY(h[i] < 10);
        break;
    case 'W': // a triangle: falling at an even pace
        QVERIFY(std::abs((int(h[100]) - int(h[200])) - (int(h[200]) - int(h[300]))) < 10);
        break;
    case 'X':
        QVERIFY(h[100] < h[300] && h[300] < h[500] && h[500] < h[630]);
        break;
    }
}

void TestBoardEngine::frequencySweepIsLowPass() {
    // The sweep's A0 itself: D11's sine climbs from 1 Hz to D4's frequency, and the
    // filter lets less of it through the higher it gets.
    auto swing = [](const std::vector<uint8_t>& trace, int from, int to) {
        const auto [low, high] = std::minmax_element(trace.begin() + from, trace.begin() + to);
        return int(*high) - int(*low);
    };
    EngineDriver board;
    board.send({'S', 255, 'D', 20}, 0);
    const std::vector<uint8_t> sweep = board.exchange({'I'}, second);
    QCOMPARE(sweep.size(), size_t(640));
    QVERIFY2(sweep.front() > 200, "starts at the top, where D11's level left A0");
    const int middle = swing(sweep, 320, 384); // near the filter's corner
    const int top = swing(sweep, 576, 640);    // 1 to 2 kHz
    QVERIFY2(middle > 80 && top < 15 && middle > 4 * top,
             qPrintable(QString("%1 %2").arg(middle).arg(top)));

    // D4 sets the top of the sweep: a lower top shows more of the pass band.
    board.send({'Q', 0, 105}, 2 * second); // 100 Hz
    const std::vector<uint8_t> narrow = board.exchange({'I'}, 3 * second);
    QVERIFY2(swing(narrow, 576, 640) > 3 * top, qPrintable(QString::number(swing(narrow, 576, 640))));
    // D4 stopped: no sweep, D11 holds the sine's top and A0 stays there.
    board.send({'Q', 0, 0}, 4 * second);
    const std::vector<uint8_t> flat = board.exchange({'I'}, 5 * second);
    QVERIFY2(swing(flat, 0, 640) <= 4, qPrintable(QString::number(swing(flat, 0, 640))));
}

QTEST_GUILESS_MAIN(TestBoardEngine)
#include "tst_board_engine.moc"
