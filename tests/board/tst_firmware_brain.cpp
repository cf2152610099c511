// The firmware brain in the process, on the board's firmware: driven in emulated time
// (takeDue for chosen moments), so nothing here depends on how fast the machine is.
#include "board_options.h"
#include "firmware_brain.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace zelvo::board;

namespace {

std::unique_ptr<FirmwareBrain> boardFirmware(std::string& error) {
    FirmwareConfig config;
    config.elfPath = ZELVO_FIRMWARE_ELF;
    return FirmwareBrain::create(config, error);
}

// A firmware of the tests' own, named in a table: "fixture:" and its path.
QByteArray fixture(const char* name) {
    return QByteArray("fixture:") + AVR_FIXTURE_DIR + "/avr_" + name + ".elf";
}

struct Timed {
    uint8_t byte;
    int64_t dueUs;
};

// Runs the brain from fromUs to untilUs in steps shorter than a byte's frame, so that
// each step hands out one byte at most, noting each byte and its due time.
std::vector<Timed> runFor(FirmwareBrain& brain, int64_t fromUs, int64_t untilUs,
                          size_t stopAfter = SIZE_MAX) {
    std::vector<Timed> got;
    std::vector<uint8_t> out;
    for (int64_t now = fromUs; now <= untilUs && got.size() < stopAfter; now += 5) {
        out.clear();
        brain.takeDue(now, out);
        for (uint8_t byte : out) {
            if (brain.lastTakenDueUs() > now)
                QTest::qFail("a byte handed out early", __FILE__, __LINE__);
            got.push_back({byte, brain.lastTakenDueUs()});
        }
    }
    return got;
}

} // namespace

class TestFirmwareBrain : public QObject {
    Q_OBJECT
  private slots:
    void refusesWhatCannotRun_data();
    void refusesWhatCannotRun();
    void repliesAtTheirTime_data();
    void repliesAtTheirTime();
    void nextClientGetsItsOwnReplies_data();
    void nextClientGetsItsOwnReplies();
    void answersFromTheFirstMoment();
    void floodIsBoundedAndCounted();
    void fallsBehindButAnswers();
    void timerOutputsSurvivePortWrites_data();
    void timerOutputsSurvivePortWrites();
    void options_data();
    void options();
};

void TestFirmwareBrain::refusesWhatCannotRun_data() {
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QByteArray() << "cannot read the firmware";
    QTest::newRow("text") << QByteArray("K\n") << "not a firmware file";
    QTest::newRow("truncated ELF") << QByteArray("\x7f"
                                                 "ELF\x01\x01\x01",
                                                 7)
                                   << "cut short";
    // A chip that stops, or never listens, would leave a line that answers nothing.
    QTest::newRow("stops at start-up")
        << fixture("stops_at_start") << "stopped the processor during start-up";
    QTest::newRow("never switches its receiver on")
        << fixture("never_listens") << "did not switch on its serial receiver";
}

void TestFirmwareBrain::refusesWhatCannotRun() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QString path = dir.filePath("board.elf");
    if (content.startsWith("fixture:")) {
        path = QString::fromLocal8Bit(content.mid(8));
    } else if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    FirmwareConfig config;
    config.elfPath = path.toStdString();
    std::string error;
    QVERIFY(!FirmwareBrain::create(config, error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
}

void TestFirmwareBrain::repliesAtTheirTime_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("ELF") << ZELVO_FIRMWARE_ELF;
    QTest::newRow("Intel HEX, as a Nano is flashed") << ZELVO_FIRMWARE_HEX;
}

void TestFirmwareBrain::repliesAtTheirTime() {
    QFETCH(QString, file);
    FirmwareConfig config;
    config.elfPath = file.toStdString();
    std::string error;
    auto brain = FirmwareBrain::create(config, error);
    QVERIFY2(brain, error.c_str());
    runFor(*brain, 0, 20000);
    const int64_t sent = 20000;
    brain->receive('K', sent);
    brain->receive(3, sent + 10);
    const std::vector<Timed> reply = runFor(*brain, sent, sent + 50000, 2);
    QCOMPARE(reply.size(), size_t(2));
    // After the command's last byte, a conversion of 104 us and a frame each.
    QVERIFY2(reply[0].dueUs > sent + 120 && reply[0].dueUs < sent + 2000,
             qPrintable(QString::number(reply[0].dueUs - sent)));
    QVERIFY(reply[1].dueUs - reply[0].dueUs >= 10);
    const int reading = reply[0].byte * 256 + reply[1].byte;
    QVERIFY2(reading > 330 && reading < 352, qPrintable(QString::number(reading))); // 1.667 V
    QVERIFY(!brain->halted());
}

void TestFirmwareBrain::nextClientGetsItsOwnReplies_data() {
    QTest::addColumn<QByteArray>("flood");
    QTest::addColumn<int>("count");
    QTest::newRow("captures") << QByteArray("A") << 300;
    QTest::newRow("two-channel captures") << QByteArray("FA") << 100;
    QTest::newRow("triggered captures at 20 ms/div") << QByteArray("D\x14" "B\xF0") << 20;
    QTest::newRow("meters") << QByteArray("K\x02[") << 300;
}

void TestFirmwareBrain::nextClientGetsItsOwnReplies() {
    // A client that floods requests and leaves without reading: the next one's first
    // replies are its own, not the rest of what the firmware owed the first.
    QFETCH(QByteArray, flood);
    QFETCH(int, count);
    std::string error;
    auto brain = boardFirmware(error);
    QVERIFY2(brain, error.c_str());
    // Past the first second, so the D5 count has a whole gate behind it.
    int64_t at = 1000000;
    runFor(*brain, 0, at);
    const int64_t floodUs = at;
    for (int i = 0; i < count; ++i)
        for (char c : flood)
            brain->receive(uint8_t(c), at += 10);
    // Leaves in the middle of its replies.
    QVERIFY(!runFor(*brain, floodUs, at + 300000).empty());
    brain->discardPending();

    const int64_t next = at + 300000;
    brain->receive('K', next);
    brain->receive(3, next + 10);
    brain->receive('[', next + 20);
    const std::vector<Timed> reply = runFor(*brain, next, next + 8000000, 5);
    QCOMPARE(reply.size(), size_t(5));
    const int reading = reply[0].byte * 256 + reply[1].byte;
    QVERIFY2(reading > 330 && reading < 352, qPrintable(QString::number(reading))); // 1.667 V
    const int hertz = reply[2].byte << 16 | reply[3].byte << 8 | reply[4].byte;
    QVERIFY2(hertz >= 995 && hertz <= 1005, qPrintable(QString::number(hertz)));
    // And nothing after them.
    QVERIFY(runFor(*brain, reply.back().dueUs, reply.back().dueUs + 300000).empty());
}

void TestFirmwareBrain::answersFromTheFirstMoment() {
    // A console that writes the moment the line appears loses nothing.
    std::string error;
    auto brain = boardFirmware(error);
    QVERIFY2(brain, error.c_str());
    brain->receive('[', 0);
    QCOMPARE(runFor(*brain, 0, 20000).size(), size_t(3));
}

void TestFirmwareBrain::floodIsBoundedAndCounted() {
    std::string error;
    auto brain = boardFirmware(error);
    QVERIFY2(brain, error.c_str());
    const size_t flood = FirmwareBrain::inputLimit + 1000;
    for (size_t i = 0; i < flood; ++i)
        brain->receive('E', 0); // a setting without reply
    QCOMPARE(brain->droppedInput(), uint64_t(1000));
    // The firmware works through what it kept, then answers as before.
    QVERIFY(runFor(*brain, 0, 100000).empty());
    brain->receive('K', 100000);
    brain->receive(7, 100010);
    QCOMPARE(runFor(*brain, 100000, 120000).size(), size_t(2));
    QCOMPARE(brain->droppedInput(), uint64_t(1000));
}

void TestFirmwareBrain::fallsBehindButAnswers() {
    // A loop that comes back only every 10 s, as on a machine far too slow: the
    // brain gives up the time it cannot make up and still answers whole and right.
    std::string error;
    auto brain = boardFirmware(error);
    QVERIFY2(brain, error.c_str());
    std::vector<uint8_t> out;
    int64_t now = 0;
    for (int call = 0; call < 3; ++call)
        brain->takeDue(now += 10000000, out);
    QVERIFY(brain->emulatedUs() < 3 * 10000000 / 2); // it did fall behind
    QVERIFY(out.empty());
    brain->receive('K', now);
    brain->receive(3, now + 10);
    for (int call = 0; call < 1000 && out.size() < 2; ++call) {
        const auto next = brain->nextDueUs();
        QVERIFY(next.has_value());
        now = std::max(now, *next);
        brain->takeDue(now, out);
    }
    QCOMPARE(out.size(), size_t(2));
    const int reading = out[0] * 256 + out[1];
    QVERIFY2(reading > 330 && reading < 352, qPrintable(QString::number(reading)));
}

void TestFirmwareBrain::timerOutputsSurvivePortWrites_data() {
    QTest::addColumn<int>("input");
    QTest::addColumn<double>("leastVolts");
    QTest::addColumn<double>("mostVolts");
    // A2: D11 high for 192 and D3 for 64 of 256 cycles, both from the bottom: a quarter
    // of the period at 5 V, the rest at the AND gate's low of about 0.45 V: 1.53 V.
    QTest::newRow("A2, OC2A and OC2B overlap") << 2 << 1.48 << 1.58;
    // A0: 75 % of 5 V through the filter, less the diode branch's load.
    QTest::newRow("A0, OC2A's duty") << 0 << 3.2 << 3.75;
    // R11 and the pin hold the pump below its 4.4 V: 4.19 V.
    QTest::newRow("A3, OC0A at 8 MHz") << 3 << 4.1 << 4.3;
}

void TestFirmwareBrain::timerOutputsSurvivePortWrites() {
    // The fixture keeps writing PORTD, which hides OC2B and OC0A from simavr's pin
    // IRQs; the bench must still see the timers' outputs.
    QFETCH(int, input);
    QFETCH(double, leastVolts);
    QFETCH(double, mostVolts);
    FirmwareConfig config;
    config.elfPath = TIMER_OUTPUTS_ELF;
    std::string error;
    auto brain = FirmwareBrain::create(config, error);
    QVERIFY2(brain, error.c_str());
    std::vector<uint8_t> out;
    constexpr int64_t settledUs = 800000; // eight time constants of A2's filter
    for (int64_t now = 0; now < settledUs; now += 1000)
        brain->takeDue(now, out);
    brain->receive('K', settledUs);
    brain->receive(uint8_t(input), settledUs + 10);
    const std::vector<Timed> reply = runFor(*brain, settledUs, settledUs + 20000, 2);
    QCOMPARE(reply.size(), size_t(2));
    const double volts = (reply[0].byte * 256 + reply[1].byte) * 5.0 / 1023.0;
    QVERIFY2(volts >= leastVolts && volts <= mostVolts, qPrintable(QString::number(volts)));
}

void TestFirmwareBrain::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("problem"); // empty: accepted

    const QStringList fw{"--firmware", "board.elf"};
    QTest::newRow("firmware alone") << fw << "";
    QTest::newRow("with latency, seed, noise")
        << fw + QStringList{"--latency", "5", "--seed", "3", "--noise", "2"} << "";
    QTest::newRow("forcing an input") << fw + QStringList{"--force", "A3=100"} << "";
    QTest::newRow("faults the brain keeps")
        << fw + QStringList{"--fault", "silent", "--fault", "drop=10",
                            "--fault", "late=3", "--fault", "hangup-after=9"}
        << "";
    QTest::newRow("no pace") << fw + QStringList{"--no-pace"}
                             << "--no-pace needs the simulated board";
    QTest::newRow("no pace first")
        << QStringList{"--no-pace"} + fw << "--no-pace needs the simulated board";
    QTest::newRow("garbage after")
        << fw + QStringList{"--fault", "garbage-after=3"} << "--fault garbage-after needs";
    QTest::newRow("forcing the count") << fw + QStringList{"--force", "D5=7"} << "--force D5";
    QTest::newRow("forcing the A4 meter")
        << fw + QStringList{"--force", "A4R=7"} << "--force D5, A4C and A4R";
    QTest::newRow("no file named")
        << QStringList{"--firmware"} << "bad or missing value for --firmware";
    QTest::newRow("empty file name")
        << QStringList{"--firmware="} << "bad or missing value for --firmware";
}

void TestFirmwareBrain::options() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, problem);
    std::vector<std::string> args;
    for (const QString& a : arguments)
        args.push_back(a.toStdString());
    BoardOptions options;
    const QString got = QString::fromStdString(parseBoardOptions(args, options));
    if (problem.isEmpty()) {
        QVERIFY2(got.isEmpty(), qPrintable(got));
        const FirmwareConfig config = firmwareConfig(options);
        QCOMPARE(QString::fromStdString(config.elfPath), QString("board.elf"));
        // Noise only when asked for: the engine's default of 1 is not the emulator's.
        QCOMPARE(config.noiseLsb, arguments.contains("--noise") ? 2 : 0);
        QCOMPARE(config.latencyUs, arguments.contains("--latency") ? int64_t(5000) : int64_t(0));
        QCOMPARE(config.forced.analog[3].value_or(-1), arguments.contains("A3=100") ? 100 : -1);
    } else {
        QVERIFY2(got.startsWith(problem), qPrintable(got));
    }
}

QTEST_GUILESS_MAIN(TestFirmwareBrain)
#include "tst_firmware_brain.moc"
