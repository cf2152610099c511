// The firmware's margins on the chip, measured in the emulator instruction by
// instruction: how long the receive interrupt can be held off, how deep the stack
// goes, and whether the chip's receiver (two bytes and the shift register) ever
// overruns. Driven in emulated time, so nothing here depends on the machine's speed.
#include "avr_machine.h"
#include "firmware_brain.h"

#include <QTest>

#include <algorithm>
#include <memory>

using namespace zelvo::board;

namespace {

constexpr uint64_t cyclesPerUs = AvrMachine::cyclesPerUs;
// The chip's receiver holds two bytes and a third in its shift register; at
// 1,000,000 baud the third is overwritten 20 us after the first could have been
// read. 15 us leaves room for the receive interrupt itself.
constexpr uint64_t longestBlockAllowedUs = 15;
constexpr int stackSpareWanted = 512;

std::unique_ptr<FirmwareBrain> boot(const char* elf) {
    FirmwareConfig config;
    config.elfPath = elf;
    std::string error;
    auto brain = FirmwareBrain::create(config, error);
    if (!brain) qWarning("%s", error.c_str());
    return brain;
}

// The line's side: bytes go out at the wire's pace, replies are collected.
struct Line {
    FirmwareBrain& brain;
    int64_t now = 0;
    std::vector<uint8_t> got;

    void send(const QByteArray& bytes) {
        for (int i = 0; i < bytes.size(); ++i)
            brain.receive(uint8_t(bytes[i]), now + 10 * i);
    }
    // Runs until `count` more reply bytes have come or `limitUs` have passed.
    size_t await(size_t count, int64_t limitUs) {
        const size_t before = got.size();
        const int64_t end = now + limitUs;
        while (now < end && got.size() - before < count) {
            now += 20;
            brain.takeDue(now, got);
        }
        return got.size() - before;
    }
    void runFor(int64_t us) {
        const int64_t end = now + us;
        while (now < end) {
            now = std::min(now + 50, end);
            brain.takeDue(now, got);
        }
    }
};

QByteArray bytes(std::initializer_list<int> list) {
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

} // namespace

class TestFirmwareMargins : public QObject {
    Q_OBJECT
  private slots:
    void marginsOverTheProtocol_data();
    void marginsOverTheProtocol();
    void burstAtTheGateEnd_data();
    void burstAtTheGateEnd();
    void trackingOfA1_data();
    void trackingOfA1();
    void badFramesAreNoCommands_data();
    void badFramesAreNoCommands();
};

void TestFirmwareMargins::marginsOverTheProtocol_data() {
    QTest::addColumn<QByteArray>("setup");   // sent once per time base, before the command
    QTest::addColumn<QByteArray>("command"); // repeated
    QTest::addColumn<int>("replyLength");
    QTest::newRow("A, A0") << QByteArray("E") << QByteArray("A") << 640;
    QTest::newRow("A, A1") << QByteArray("G") << QByteArray("A") << 640;
    QTest::newRow("A, both") << QByteArray("F") << QByteArray("A") << 641;
    QTest::newRow("B, both") << QByteArray("F") << bytes({'B', 100}) << 641;
    QTest::newRow("B, A0") << QByteArray("E") << bytes({'B', 100}) << 640;
    QTest::newRow("C, A1") << QByteArray("G") << bytes({'C', 20}) << 640;
    QTest::newRow("H, sine") << QByteArray("U") << QByteArray("H") << 640;
    QTest::newRow("H, half sine") << QByteArray("V") << QByteArray("H") << 640;
    QTest::newRow("H, triangle") << QByteArray("W") << QByteArray("H") << 640;
    QTest::newRow("H, sawtooth") << QByteArray("X") << QByteArray("H") << 640;
    QTest::newRow("I") << QByteArray() << QByteArray("I") << 640;
    QTest::newRow("K 0..7") << QByteArray()
                            << bytes(
                                   {'K', 0, 'K', 1, 'K', 2, 'K', 3, 'K', 4, 'K', 5, 'K', 6, 'K', 7})
                            << 16;
    QTest::newRow("L") << QByteArray() << QByteArray("L") << 4;
    QTest::newRow("[") << QByteArray() << QByteArray("[") << 3;
    // The settings, at the line's full rate, with D6 running fastest and slowest.
    QTest::newRow("settings") << QByteArray()
                              << bytes({'P', 4,   25,  'Q', 8,   49,  'R', 64,  'S', 200, 'T',
                                        50,  'Z', 1,   0,   'Z', 5,   255, 'Z', 0,   0,   'S',
                                        127, 'T', 127, 'R', 0,   'U', 'E', 'K', 3})
                              << 2;
}

void TestFirmwareMargins::marginsOverTheProtocol() {
    QFETCH(QByteArray, setup);
    QFETCH(QByteArray, command);
    QFETCH(int, replyLength);
    auto brain = boot(ZELVO_FIRMWARE_ELF);
    QVERIFY(brain);
    Line line{*brain, 0, {}};
    line.runFor(2000);
    brain->machine().watchMargins(true);
    // Every time base the console offers, and on until a gate has ended (once a
    // second) while the command ran.
    const int timeBases[] = {1, 2, 5, 10, 20};
    const int64_t from = line.now;
    for (int round = 0; round < 5 || line.now - from < 1100000; ++round) {
        line.send(bytes({'D', timeBases[round % 5]}) + setup);
        line.runFor(200);
        line.send(command);
        // Bytes the parser ignores, arriving while the reply goes out, as a console
        // may send them: the receive interrupt then adds to the tick.
        size_t half = 0;
        if (replyLength > 100) {
            half = line.await(size_t(replyLength) / 2, 600000);
            line.send(QByteArray(3, '\0'));
        }
        // A trigger that never fires waits ten divisions first.
        const size_t rest = size_t(replyLength) - half;
        QCOMPARE(line.await(rest, 600000), rest);
        line.runFor(round % 7 * 100); // so that the gate meets the command at any point
    }
    QVERIFY(line.now - from >= 1100000);
    const AvrMachine::Margins margins = brain->machine().margins();
    qInfo("longest blocked %.2f us (from 0x%04x), longest handler %llu cycles (vector %d), "
          "deepest stack %d bytes, %d to spare",
          double(margins.longestBlockedCycles) / cyclesPerUs, margins.blockedFromPc,
          static_cast<unsigned long long>(margins.longestHandlerCycles),
          margins.longestHandlerVector, margins.deepestStack, margins.stackSpare);
    QVERIFY2(margins.longestBlockedCycles <= longestBlockAllowedUs * cyclesPerUs,
             qPrintable(QString::number(double(margins.longestBlockedCycles) / cyclesPerUs)));
    // No handler outlasts the tick's own period, or ticks would queue behind it.
    QVERIFY2(margins.longestHandlerCycles < 256,
             qPrintable(QString::number(margins.longestHandlerCycles)));
    QVERIFY(margins.deepestStack > 0);
    QVERIFY2(margins.stackSpare >= stackSpareWanted,
             qPrintable(QString::number(margins.stackSpare)));
    QCOMPARE(brain->receiverOverruns(), uint64_t(0));
    QVERIFY(!brain->halted());
}

void TestFirmwareMargins::burstAtTheGateEnd_data() {
    QTest::addColumn<QString>("elf");
    QTest::addColumn<bool>("loses");
    // The firmware as it was: the gate's arithmetic inside the tick interrupt.
    QTest::newRow("gate end in the interrupt") << QString(GATE_END_IN_ISR_ELF) << true;
    QTest::newRow("gate end latched") << QString(ZELVO_FIRMWARE_ELF) << false;
}

// A capture at 1 ms/div (the tick samples every time, so it is at its longest) that
// runs over the end of the first gate, one second after the tick started; with a
// burst of settings, the board time at which its start bits begin.
struct GateEndRun {
    std::unique_ptr<FirmwareBrain> brain;
    int64_t gateEndUs = 0; // board time of the longest stretch without the receiver
    double longestBlockedUs = 0;
    uint64_t longestHandlerCycles = 0;
    size_t replyBytes = 0;
};

GateEndRun captureOverTheGateEnd(const QString& elf, int64_t burstAtUs, int burstLength) {
    GateEndRun run;
    run.brain = boot(elf.toLocal8Bit().constData());
    if (!run.brain) return run;
    Line line{*run.brain, 0, {}};
    // Both firmwares read Timer1's count at a gate's end, and only there.
    constexpr uint16_t tcnt1l = 0x84;
    uint64_t readAt = 0;
    AvrMachine& machine = run.brain->machine();
    machine.watchReads(tcnt1l, [&] {
        if (!readAt) readAt = machine.cycle();
    });
    line.runFor(1000000 - 4000);
    run.brain->machine().watchMargins(true);
    line.send(bytes({'D', 1, 'A'}));
    if (burstAtUs > 0) {
        line.runFor(burstAtUs - line.now);
        line.send(QByteArray(burstLength, 'E'));
    }
    line.runFor(1000000 + 12000 - line.now);
    line.send(QByteArray("["));
    line.runFor(2000);
    const AvrMachine::Margins margins = run.brain->machine().margins();
    run.longestBlockedUs = double(margins.longestBlockedCycles) / cyclesPerUs;
    run.longestHandlerCycles = margins.longestHandlerCycles;
    run.gateEndUs = int64_t(readAt / cyclesPerUs) + (line.now - run.brain->emulatedUs());
    run.replyBytes = line.got.size();
    return run;
}

void TestFirmwareMargins::burstAtTheGateEnd() {
    QFETCH(QString, elf);
    QFETCH(bool, loses);
    // Where the gate ends, found by a run without the burst; the emulator is
    // deterministic, so the run with it is the same up to the burst.
    const GateEndRun quiet = captureOverTheGateEnd(elf, 0, 0);
    QVERIFY(quiet.brain);
    QVERIFY(quiet.gateEndUs > 990000 && quiet.gateEndUs < 1010000);
    // Eight bytes whose first ones end while the tick runs its gate's end.
    const GateEndRun burst = captureOverTheGateEnd(elf, quiet.gateEndUs - 15, 8);
    QVERIFY(burst.brain);
    QCOMPARE(burst.replyBytes, size_t(640 + 3));
    const uint64_t lost = burst.brain->receiverOverruns();
    qInfo("gate end at %lld us, blocked up to %.2f us there; with the burst %.2f us, the "
          "longest handler %llu cycles, %llu bytes lost",
          static_cast<long long>(quiet.gateEndUs), quiet.longestBlockedUs, burst.longestBlockedUs,
          static_cast<unsigned long long>(burst.longestHandlerCycles),
          static_cast<unsigned long long>(lost));
    QCOMPARE(lost > 0, loses);
}

void TestFirmwareMargins::trackingOfA1_data() {
    QTest::addColumn<QString>("elf");
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<bool>("enough");
    QTest::newRow("1 ms/div") << QString(ZELVO_FIRMWARE_ELF) << 1 << true;
    QTest::newRow("2 ms/div") << QString(ZELVO_FIRMWARE_ELF) << 2 << true;
    QTest::newRow("20 ms/div") << QString(ZELVO_FIRMWARE_ELF) << 20 << true;
    // The old firmware switched the input just before each start.
    QTest::newRow("1 ms/div, old firmware") << QString(GATE_END_IN_ISR_ELF) << 1 << false;
    QTest::newRow("5 ms/div, old firmware") << QString(GATE_END_IN_ISR_ELF) << 5 << false;
}

void TestFirmwareMargins::trackingOfA1() {
    // "F": A1, behind 10 kOhm, after each A0. The datasheet's guidance for a 10 kOhm
    // source assumes at least 7.5 us of tracking.
    QFETCH(QString, elf);
    QFETCH(int, timeBase);
    QFETCH(bool, enough);
    constexpr uint64_t wantedCycles = 15 * cyclesPerUs / 2;
    auto brain = boot(elf.toLocal8Bit().constData());
    QVERIFY(brain);
    Line line{*brain, 0, {}};
    line.runFor(2000);
    brain->machine().watchMargins(true);
    line.send(bytes({'F', 'D', timeBase, 'A'}));
    QCOMPARE(line.await(641, 500000), size_t(641));
    const AvrMachine::Margins margins = brain->machine().margins();
    const uint64_t a1 = margins.shortestTrackingCycles[1];
    qInfo("A1 tracked at least %.2f us, A0 %.2f us", double(a1) / cyclesPerUs,
          double(margins.shortestTrackingCycles[0]) / cyclesPerUs);
    QVERIFY(a1 > 0);
    QCOMPARE(a1 >= wantedCycles, enough);
}

void TestFirmwareMargins::badFramesAreNoCommands_data() {
    QTest::addColumn<QString>("elf");
    QTest::addColumn<int>("replies"); // to "K" 3 with a bad stop bit on "K", then "K" 7
    QTest::newRow("receive interrupt drops it") << QString(ZELVO_FIRMWARE_ELF) << 2;
    QTest::newRow("old firmware takes it") << QString(GATE_END_IN_ISR_ELF) << 4;
}

void TestFirmwareMargins::badFramesAreNoCommands() {
    // A "K" whose stop bit was bad (noise on the line) must not become a command: its
    // argument would then be taken from whatever comes next.
    QFETCH(QString, elf);
    QFETCH(int, replies);
    auto brain = boot(elf.toLocal8Bit().constData());
    QVERIFY(brain);
    Line line{*brain, 0, {}};
    line.runFor(2000);
    AvrMachine& machine = brain->machine();
    machine.sendToUart('K', true);
    machine.sendToUart(3);
    line.runFor(2000);
    line.send(bytes({'K', 7}));
    line.runFor(5000);
    QCOMPARE(int(line.got.size()), replies);
    const int last = line.got[line.got.size() - 2] * 256 + line.got.back();
    QVERIFY2(last > 690 && last < 715, qPrintable(QString::number(last))); // A7: 2196 Ohm
}

QTEST_GUILESS_MAIN(TestFirmwareMargins)
#include "tst_firmware_margins.moc"
