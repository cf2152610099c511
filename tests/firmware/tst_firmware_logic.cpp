#include "logic/capture_plan.h"
#include "logic/protocol.h"
#include "logic/waveform.h"

#include <QTest>

#include <cmath>
#include <string>
#include <vector>

using namespace zelvo::fw;

namespace {

struct Parsed {
    char command;
    int first;
    int second;
};

std::vector<Parsed> parse(const std::string& bytes) {
    CommandParser parser;
    std::vector<Parsed> out;
    for (char c : bytes)
        if (parser.feed(uint8_t(c)))
            out.push_back({char(parser.command()), parser.argument(0), parser.argument(1)});
    return out;
}

// Rising edges of bit 15 of a 16-bit accumulator stepped by `word`, over one gate.
int edgesInGate(uint16_t word) {
    uint16_t acc = 0;
    int edges = 0;
    for (int tick = 0; tick < gateTicks; ++tick) {
        const uint16_t next = uint16_t(acc + word);
        if (!(acc & 0x8000) && (next & 0x8000)) ++edges;
        acc = next;
    }
    return edges;
}

} // namespace

class TestFirmwareLogic : public QObject {
    Q_OBJECT
  private slots:
    void argumentCounts_data();
    void argumentCounts();
    void parserSplitsCommands_data();
    void parserSplitsCommands();
    void tuningWordGivesFrequency_data();
    void tuningWordGivesFrequency();
    void sampleInterval_data();
    void sampleInterval();
    void streamOrder_data();
    void streamOrder();
    void triggeredStreamStart_data();
    void triggeredStreamStart();
    void trigger_data();
    void trigger();
    void phaseStart_data();
    void phaseStart();
    void pwmFrame_data();
    void pwmFrame();
    void waveforms_data();
    void waveforms();
    void levelScaling_data();
    void levelScaling();
    void shapeCoversOnePeriod();
    void sweepClimbsToD4_data();
    void sweepClimbsToD4();
};

void TestFirmwareLogic::argumentCounts_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("count");
    for (char c : std::string("AEFGHILUVWX["))
        QTest::newRow(std::string(1, c).c_str()) << int(c) << 0;
    for (char c : std::string("BCDKRST"))
        QTest::newRow(std::string(1, c).c_str()) << int(c) << 1;
    for (char c : std::string("PQZ"))
        QTest::newRow(std::string(1, c).c_str()) << int(c) << 2;
    // Letters the table leaves out, and bytes around it.
    for (int b : std::vector<int>{0, 'J', 'M', 'N', 'O', 'Y', '\\', '@', 'a', 255})
        QTest::newRow(("no command " + std::to_string(b)).c_str()) << b << -1;
}

void TestFirmwareLogic::argumentCounts() {
    QFETCH(int, byte);
    QFETCH(int, count);
    QCOMPARE(int(argumentCount(uint8_t(byte))), count);
}

void TestFirmwareLogic::parserSplitsCommands_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("commands"); // command, arguments; one per command
    QTest::newRow("no arguments") << QByteArray("AE") << "A00 E00";
    QTest::newRow("word") << QByteArray("P\x04\x19", 3) << "P4,25";
    // An argument that happens to be a command letter stays an argument.
    QTest::newRow("letter as argument") << QByteArray("SAK\x02", 4) << "S65 K2";
    QTest::newRow("noise between commands is dropped") << QByteArray("\x00"
                                                                     "M["
                                                                     "\xff"
                                                                     "Z\x03\x07",
                                                                     7)
                                                       << "[00 Z3,7";
    QTest::newRow("incomplete command waits") << QByteArray("Z\x01", 2) << "";
}

void TestFirmwareLogic::parserSplitsCommands() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, commands);
    QStringList got;
    const auto parsed = parse(bytes.toStdString());
    for (const Parsed& p : parsed) {
        const int count = argumentCount(uint8_t(p.command));
        QString text(p.command);
        if (count == 0) text += "00";
        if (count >= 1) text += QString::number(p.first);
        if (count == 2) text += "," + QString::number(p.second);
        got << text;
    }
    QCOMPARE(got.join(' '), commands);
}

void TestFirmwareLogic::tuningWordGivesFrequency_data() {
    QTest::addColumn<int>("word");
    QTest::addColumn<double>("hertz");
    QTest::newRow("D7 power-on, 1000 Hz") << 1049 << 1000.366;
    QTest::newRow("D4 power-on, 2000 Hz") << 2097 << 1999.969;
    QTest::newRow("slowest") << 1 << 0.954;
    QTest::newRow("stopped") << 0 << 0.0;
    QTest::newRow("a quarter of the tick") << 16384 << 15625.0;
}

void TestFirmwareLogic::tuningWordGivesFrequency() {
    QFETCH(int, word);
    QFETCH(double, hertz);
    // The D5 gate counts what D7 makes of its word: within one edge of the frequency.
    QVERIFY2(std::fabs(edgesInGate(uint16_t(word)) - hertz) <= 1.0,
             qPrintable(QString::number(edgesInGate(uint16_t(word)))));
}

void TestFirmwareLogic::sampleInterval_data() {
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<int>("ticks");
    QTest::newRow("0 counts as 1 ms/div") << 0 << 1;
    QTest::newRow("1 ms/div: 16 us") << 1 << 1;
    QTest::newRow("5 ms/div") << 5 << 5;
    QTest::newRow("20 ms/div: 320 us") << 20 << 20;
}

void TestFirmwareLogic::sampleInterval() {
    QFETCH(int, timeBase);
    QFETCH(int, ticks);
    QCOMPARE(int(sampleIntervalTicks(uint8_t(timeBase))), ticks);
}

void TestFirmwareLogic::streamOrder_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("length");
    QTest::addColumn<QString>("inputs"); // of the first six bytes
    QTest::newRow("A0") << int(ChannelA0) << 640 << "000000";
    QTest::newRow("A1") << int(ChannelA1) << 640 << "111111";
    QTest::newRow("both: lead-in A1, then pairs A0, A1") << int(ChannelBoth) << 641 << "101010";
}

void TestFirmwareLogic::streamOrder() {
    QFETCH(int, channels);
    QFETCH(int, length);
    QFETCH(QString, inputs);
    const auto selected = Channels(channels);
    QCOMPARE(int(captureLength(selected)), length);
    QString got;
    for (uint16_t k = 0; k < 6; ++k)
        got += QString::number(streamInput(selected, k));
    QCOMPARE(got, inputs);
    // The last byte of two channels is an A1: the lead-in plus 320 whole pairs.
    QCOMPARE(int(streamInput(selected, uint16_t(length - 1))), selected == ChannelA0 ? 0 : 1);
}

void TestFirmwareLogic::triggeredStreamStart_data() {
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("watched"); // whether conversion `next` is looked at
    QTest::newRow("A0: the next conversion") << int(ChannelA0) << 37 << 37 << true;
    QTest::newRow("A1: the next conversion") << int(ChannelA1) << 626 << 626 << true;
    QTest::newRow("both, after an A0 fired: the A1 next") << int(ChannelBoth) << 38 << 38 << false;
    QTest::newRow("both, auto trigger: the A0 is skipped")
        << int(ChannelBoth) << 625 << 626 << true;
}

void TestFirmwareLogic::triggeredStreamStart() {
    QFETCH(int, channels);
    QFETCH(int, next);
    QFETCH(int, start);
    QFETCH(bool, watched);
    const auto selected = Channels(channels);
    QCOMPARE(int(streamStart(selected, uint16_t(next))), start);
    QCOMPARE(triggerWatches(selected, uint16_t(next)), watched);
    QCOMPARE(int(streamInput(selected, uint16_t(start))),
             watchedInput(selected) == 0 && selected != ChannelBoth ? 0 : 1);
}

void TestFirmwareLogic::trigger_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("level");
    QTest::addColumn<QByteArray>("samples");
    QTest::addColumn<int>("fires"); // index of the sample that fires, -1: none
    QTest::newRow("free run fires at once") << int(TriggerFree) << 0 << QByteArray("\x50", 1) << 0;
    QTest::newRow("rising: below, then at the level")
        << int(TriggerRising) << 100 << QByteArray("\x40\x50\x64\x70", 4) << 2;
    // Starting above the level is no crossing: it must first go below.
    QTest::newRow("rising: starts above")
        << int(TriggerRising) << 100 << QByteArray("\x70\x80\x50\x65", 4) << 3;
    QTest::newRow("rising: never below")
        << int(TriggerRising) << 100 << QByteArray("\x64\x70\x80", 3) << -1;
    QTest::newRow("falling: above, then at the level")
        << int(TriggerFalling) << 100 << QByteArray("\x80\x70\x64", 3) << 2;
    QTest::newRow("falling: starts below")
        << int(TriggerFalling) << 100 << QByteArray("\x10\x65\x63", 3) << 2;
    QTest::newRow("rising at 0 can never arm")
        << int(TriggerRising) << 0 << QByteArray("\x00\x10\x00", 3) << -1;
}

void TestFirmwareLogic::trigger() {
    QFETCH(int, mode);
    QFETCH(int, level);
    QFETCH(QByteArray, samples);
    QFETCH(int, fires);
    TriggerArm arm{TriggerMode(mode), uint8_t(level)};
    int fired = -1;
    for (int i = 0; i < samples.size() && fired < 0; ++i)
        if (arm.feed(uint8_t(samples[i]))) fired = i;
    QCOMPARE(fired, fires);
}

void TestFirmwareLogic::phaseStart_data() {
    QTest::addColumn<int>("phase");
    QTest::addColumn<int>("start");
    QTest::newRow("in phase") << 0 << 0;
    QTest::newRow("smallest step") << 1 << 1;
    QTest::newRow("half a turn") << 128 << 128;
    QTest::newRow("last step stays inside the frame") << 255 << 254;
}

void TestFirmwareLogic::phaseStart() {
    QFETCH(int, phase);
    QFETCH(int, start);
    QCOMPARE(int(phaseStartTicks(uint8_t(phase))), start);
}

void TestFirmwareLogic::pwmFrame_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("firstHigh"); // frame position where the pulse starts, -1: never
    QTest::newRow("half level in phase") << 127 << 0 << 0;
    QTest::newRow("shifted pulse") << 127 << 200 << 200;
    QTest::newRow("full level: always high") << 255 << 77 << 0;
    QTest::newRow("level 0: never high") << 0 << 10 << -1;
}

void TestFirmwareLogic::pwmFrame() {
    QFETCH(int, level);
    QFETCH(int, start);
    QFETCH(int, firstHigh);
    int high = 0;
    int first = -1;
    bool previous = pwmHigh(pwmFrameTicks - 1, uint8_t(start), uint8_t(level));
    for (int c = 0; c < pwmFrameTicks; ++c) {
        const bool now = pwmHigh(uint8_t(c), uint8_t(start), uint8_t(level));
        high += now;
        if (now && (!previous || level == 255) && first < 0) first = c;
        previous = now;
    }
    QCOMPARE(high, level); // duty = level / 255, whatever the phase
    QCOMPARE(first, firstHigh);
}

void TestFirmwareLogic::waveforms_data() {
    QTest::addColumn<int>("waveform");
    QTest::addColumn<int>("phase"); // of 65,536
    QTest::addColumn<int>("value"); // of 256
    QTest::newRow("sine starts at its top") << int(WaveSine) << 0 << 256;
    QTest::newRow("sine, a quarter") << int(WaveSine) << 16384 << 128;
    QTest::newRow("sine bottom") << int(WaveSine) << 32768 << 0;
    QTest::newRow("half sine top") << int(WaveHalfSine) << 0 << 256;
    QTest::newRow("half sine flat between humps") << int(WaveHalfSine) << 32768 << 0;
    QTest::newRow("half sine, past a quarter") << int(WaveHalfSine) << 20000 << 0;
    QTest::newRow("half sine, an eighth") << int(WaveHalfSine) << 8192 << 182;
    QTest::newRow("triangle top") << int(WaveTriangle) << 0 << 256;
    QTest::newRow("triangle, a quarter") << int(WaveTriangle) << 16384 << 128;
    QTest::newRow("triangle bottom") << int(WaveTriangle) << 32768 << 0;
    QTest::newRow("triangle climbs back") << int(WaveTriangle) << 49152 << 128;
    QTest::newRow("sawtooth rises from 0") << int(WaveSawtooth) << 0 << 0;
    QTest::newRow("sawtooth, half") << int(WaveSawtooth) << 32768 << 128;
    QTest::newRow("sawtooth, end") << int(WaveSawtooth) << 65535 << 255;
}

void TestFirmwareLogic::waveforms() {
    QFETCH(int, waveform);
    QFETCH(int, phase);
    QFETCH(int, value);
    QCOMPARE(int(waveValue(Waveform(waveform), uint16_t(phase))), value);
}

void TestFirmwareLogic::levelScaling_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("scaled");
    QTest::newRow("top of full level") << 255 << 256 << 255;
    QTest::newRow("top of half level") << 127 << 256 << 127;
    QTest::newRow("bottom") << 255 << 0 << 0;
    QTest::newRow("half of full level rounds") << 255 << 128 << 128;
    QTest::newRow("level 0 stays 0") << 0 << 200 << 0;
}

void TestFirmwareLogic::levelScaling() {
    QFETCH(int, level);
    QFETCH(int, value);
    QFETCH(int, scaled);
    QCOMPARE(int(scaleLevel(uint8_t(level), uint16_t(value))), scaled);
}

void TestFirmwareLogic::shapeCoversOnePeriod() {
    // 640 steps of the shape's phase make one turn, less than one sample's step short.
    const uint64_t turn = uint64_t(shapeStep) * singleCaptureLength;
    QVERIFY(turn <= (uint64_t(1) << 32));
    QVERIFY((uint64_t(1) << 32) - turn < shapeStep);
}

void TestFirmwareLogic::sweepClimbsToD4_data() {
    QTest::addColumn<int>("word");
    QTest::addColumn<int>("interval");
    QTest::addColumn<double>("firstHz");
    QTest::addColumn<double>("lastHz");
    QTest::newRow("to D4's 2000 Hz at 1 ms/div") << 2097 << 1 << 1.0 << 1999.97;
    QTest::newRow("to 100 Hz at 20 ms/div") << 105 << 20 << 1.0 << 100.14;
    QTest::newRow("D4 below 1 Hz: flat") << 1 << 1 << 0.954 << 0.954;
    QTest::newRow("D4 stopped: flat at 0") << 0 << 5 << 0.0 << 0.0;
    // Above half the sample rate the steps would alias: they stop at half a turn.
    QTest::newRow("held at half a turn a sample") << 40000 << 1 << 1.0 << 31250.0;
}

void TestFirmwareLogic::sweepClimbsToD4() {
    QFETCH(int, word);
    QFETCH(int, interval);
    QFETCH(double, firstHz);
    QFETCH(double, lastHz);
    Sweep sweep;
    sweep.start(uint16_t(word), uint8_t(interval));
    // Hertz of a step: turns a sample over the sample's seconds.
    const double perHz = 4294967296.0 * interval / double(tickHz);
    const double first = sweep.stepSize() / perHz;
    uint32_t previous = sweep.stepSize();
    uint32_t phase = 0;
    for (uint16_t k = 0; k + 1 < sweepSamples; ++k) {
        QCOMPARE(uint16_t(phase >> 16), sweep.phase());
        phase += sweep.stepSize();
        sweep.step();
        QVERIFY2(sweep.stepSize() >= previous, "the frequency never falls");
        previous = sweep.stepSize();
    }
    const double last = sweep.stepSize() / perHz;
    QVERIFY2(std::fabs(first - firstHz) <= 0.001 * firstHz + 1e-6,
             qPrintable(QString::number(first)));
    QVERIFY2(std::fabs(last - lastHz) <= 0.01 * lastHz + 1e-6, qPrintable(QString::number(last)));
}

QTEST_APPLESS_MAIN(TestFirmwareLogic)
#include "tst_firmware_logic.moc"
