// The board protocol as a console sees it over the line, for whichever brain the
// board runs: ZELVO_BOARD_ARGS holds the board's command line ("--noise 0" for the
// engine, "--firmware FILE.elf" for the firmware in the emulator). Only lower bounds
// on time: an emulator that falls behind real time answers late but must answer right.

#include "board_process.h"

#include <QProcess>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>

// Bytes below is another name for this very type, so the one declaration serves QFETCH(Bytes, ...)
// too.
Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

using Bytes = std::vector<uint8_t>;

// Takes ints so that characters and numbers can be mixed in one list. Each keeps its low eight
// bits: {'K', 12} becomes 75, 12.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

// High byte first: 2, 0 reads as 512. at() throws when the reply is too short, so the callers
// compare the length first.
int word(const Bytes& reply, size_t at) {
    return reply.at(at) * 256 + reply.at(at + 1);
}

double volts(int reading) {
    return reading * 5.0 / 1023.0;
}

// The console's extended-edition meter formulas.
double picofarads(int reading) {
    // A reading of 689 gives 1053690 / 689 - 1060, about 469 pF; larger readings mean less
    // capacitance. A reading of 0 gives infinity in floating point, which fails the tolerance
    // check.
    return 1023.0 * 1030.0 / reading - 1060.0;
}
// A reading of 255 gives 31500 * 255 / 768 - 450, about 10009 ohms. Full scale, 1023, divides by
// zero and ends in infinity.
double ohms(int reading) {
    return 31500.0 * reading / (1023.0 - reading) - 450.0;
}

// Generous, for an emulator slower than real time. It costs time only when a reply is missing.
constexpr int replyTimeoutMs = 10000;

} // namespace

// init() starts a board at its power-on settings for each row and cleanup() ends it, so a setting
// sent in one row cannot reach the next. Most tests send a setup, then a command through
// exchange(), and judge the length of the reply before its values.
class TestBoardProtocol : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void replyLengths_data();
    void replyLengths();
    void settingsAnswerNothing_data();
    void settingsAnswerNothing();
    void argumentsMaySplit();
    void readings_data();
    void readings();
    void meterReadings();
    void frequencyCount_data();
    void frequencyCount();
    void leadInAndPairs();
    void channelOfCapture_data();
    void channelOfCapture();
    void triggers_data();
    void triggers();
    void capturesTakeTheirTime_data();
    void capturesTakeTheirTime();
    void commandsDuringCaptureAreKept();
    void faults_data();
    void faults();

  private:
    bool startBoard(const QStringList& extra);
    // Sends the bytes and reads the reply of `count` bytes, then makes sure nothing
    // more follows.
    Bytes exchange(const Bytes& command, size_t count);
    void settle(int ms) { QThread::msleep(ulong(ms)); }

    std::unique_ptr<BoardProcess> board_;
    std::unique_ptr<LineClient> client_;
    double startedMs_ = 0;
};

// Also replaces a running board: the client closes first, then the old board has to end well
// before the new one starts. Reports failure by its result because QVERIFY would leave this
// function alone, not the test, and needs a void one.
bool TestBoardProtocol::startBoard(const QStringList& extra) {
    client_.reset();
    if (board_ && !board_->endWith(SIGTERM)) return false;
    // splitCommand() honours quotes, so a firmware path may hold spaces. An unset variable adds no
    // arguments.
    const QStringList arguments =
        QProcess::splitCommand(QString::fromLocal8Bit(qgetenv("ZELVO_BOARD_ARGS"))) + extra;
    board_ = std::make_unique<BoardProcess>(arguments);
    if (!board_->start()) {
        qWarning("the board did not start: %s", qPrintable(arguments.join(' ')));
        return false;
    }
    startedMs_ = nowMs();
    client_ = std::make_unique<LineClient>();
    return client_->open(board_->slavePath());
}

void TestBoardProtocol::init() {
    QVERIFY(startBoard({}));
}

// Qt Test runs this after a failed test too, so no board is carried into the next row. A board
// that does not end well on SIGTERM fails the test here.
void TestBoardProtocol::cleanup() {
    client_.reset();
    if (board_) QVERIFY(board_->endWith(SIGTERM));
    board_.reset();
}

// After a reply of the right length it listens for another 100 ms. A stray byte makes the result
// count + 1 long, so the length check of the caller catches it. A short reply comes back as it is,
// a failed send as an empty one.
Bytes TestBoardProtocol::exchange(const Bytes& command, size_t count) {
    if (!client_->send(command)) return {};
    Bytes reply = client_->read(count, replyTimeoutMs);
    if (reply.size() == count) {
        const Bytes extra = client_->read(1, 100);
        reply.insert(reply.end(), extra.begin(), extra.end());
    }
    return reply;
}

void TestBoardProtocol::replyLengths_data() {
    QTest::addColumn<Bytes>("setup");
    QTest::addColumn<Bytes>("command");
    QTest::addColumn<int>("length");

    const Bytes none;
    for (int input = 0; input < 8; ++input)
        QTest::addRow("K %d", input) << none << bytes({'K', input}) << 2;
    QTest::newRow("K 12 is K 4") << none << bytes({'K', 12}) << 2;
    QTest::newRow("L") << none << bytes({'L'}) << 4;
    QTest::newRow("[") << none << bytes({'['}) << 3;
    QTest::newRow("A, power-on A0") << none << bytes({'A'}) << 640;
    QTest::newRow("A after G") << bytes({'G'}) << bytes({'A'}) << 640;
    // 641 is one leading byte and 320 pairs of the two channels; leadInAndPairs() checks that
    // layout. "H" and "I" stay at 640 after "F".
    QTest::newRow("A after F") << bytes({'F'}) << bytes({'A'}) << 641;
    QTest::newRow("A after F, E") << bytes({'F', 'E'}) << bytes({'A'}) << 640;
    QTest::newRow("B level") << none << bytes({'B', 100}) << 640;
    QTest::newRow("C level") << none << bytes({'C', 100}) << 640;
    QTest::newRow("B after F") << bytes({'F'}) << bytes({'B', 100}) << 641;
    QTest::newRow("C after F") << bytes({'F'}) << bytes({'C', 100}) << 641;
    QTest::newRow("H") << none << bytes({'H'}) << 640;
    QTest::newRow("I") << none << bytes({'I'}) << 640;
    QTest::newRow("H after F") << bytes({'F'}) << bytes({'H'}) << 640;
    QTest::newRow("I after F") << bytes({'F'}) << bytes({'I'}) << 640;
    QTest::newRow("A at 2 ms/div, F") << bytes({'D', 2, 'F'}) << bytes({'A'}) << 641;
    QTest::newRow("A at 0 ms/div") << bytes({'D', 0}) << bytes({'A'}) << 640;
    QTest::newRow("A at 10 ms/div, G") << bytes({'D', 10, 'G'}) << bytes({'A'}) << 640;
    QTest::newRow("A at 20 ms/div, F") << bytes({'D', 20, 'F'}) << bytes({'A'}) << 641;
    QTest::newRow("H at 20 ms/div") << bytes({'D', 20}) << bytes({'H'}) << 640;
    QTest::newRow("I at 5 ms/div, F") << bytes({'D', 5, 'F'}) << bytes({'I'}) << 640;
}

void TestBoardProtocol::replyLengths() {
    QFETCH(Bytes, setup);
    QFETCH(Bytes, command);
    QFETCH(int, length);
    if (!setup.empty()) QVERIFY(client_->send(setup));
    const Bytes reply = exchange(command, size_t(length));
    QCOMPARE(int(reply.size()), length);
}

void TestBoardProtocol::settingsAnswerNothing_data() {
    QTest::addColumn<Bytes>("setting");
    QTest::newRow("D") << bytes({'D', 5});
    QTest::newRow("E") << bytes({'E'});
    QTest::newRow("F") << bytes({'F'});
    QTest::newRow("G") << bytes({'G'});
    QTest::newRow("P") << bytes({'P', 4, 25});
    QTest::newRow("Q") << bytes({'Q', 8, 49});
    QTest::newRow("R") << bytes({'R', 64});
    QTest::newRow("S") << bytes({'S', 127});
    QTest::newRow("T") << bytes({'T', 128});
    QTest::newRow("U") << bytes({'U'});
    QTest::newRow("V") << bytes({'V'});
    QTest::newRow("W") << bytes({'W'});
    QTest::newRow("X") << bytes({'X'});
    QTest::newRow("Z 1 0") << bytes({'Z', 1, 0});
    QTest::newRow("Z 0 0") << bytes({'Z', 0, 0});
    QTest::newRow("level 'K' is an argument") << bytes({'S', 'K'});
    QTest::newRow("tuning word 'L' 'L'") << bytes({'Q', 'L', 'L'});
}

void TestBoardProtocol::settingsAnswerNothing() {
    QFETCH(Bytes, setting);
    Bytes command = setting;
    // The "K 3" shows where the setting ended. If "Q" left its two 'L' to be taken as commands,
    // eight more bytes would come; if a setting swallowed one argument too many, the "K" would be
    // lost and with it the reply.
    command.insert(command.end(), {'K', 3});
    QCOMPARE(exchange(command, 2).size(), size_t(2));
}

void TestBoardProtocol::argumentsMaySplit() {
    // P's two arguments and K's one come in separate writes, far apart.
    for (const Bytes& part : {bytes({'P'}), bytes({4}), bytes({25, 'K'})}) {
        QVERIFY(client_->send(part));
        settle(30);
    }
    // The bytes go out as P, then 4, then 25 and K, then 3. The board must keep its place within a
    // command over each pause, also where one write ends a command and begins the next.
    QCOMPARE(exchange(bytes({3}), 2).size(), size_t(2));
}

void TestBoardProtocol::readings_data() {
    QTest::addColumn<Bytes>("setup");
    QTest::addColumn<int>("input");
    QTest::addColumn<double>("leastVolts");
    QTest::addColumn<double>("mostVolts");

    const Bytes none;
    // The bench's table at the power-on settings.
    // Half the period at 5 V, the other half at the AND gate's low, about 0.4 V.
    QTest::newRow("A2, both at 127 in phase") << none << 2 << 2.52 << 2.68;
    QTest::newRow("A3, D6 stopped") << none << 3 << 1.64 << 1.70;
    QTest::newRow("A4 at rest") << none << 4 << 0.0 << 0.03;
    QTest::newRow("A7 against 1 k") << none << 7 << 3.41 << 3.47;
    QTest::newRow("A0 at level 255") << bytes({'S', 255}) << 0 << 4.3 << 4.8;
    // D11's pin sinks the AND gate's current while low: 0.06 to 0.12 V.
    QTest::newRow("A0 at level 0") << bytes({'S', 0}) << 0 << 0.05 << 0.12;
    QTest::newRow("A1, a diode's drop") << bytes({'S', 255}) << 1 << 0.40 << 0.60;
    QTest::newRow("A3, D6 at 8 MHz") << bytes({'Z', 1, 0}) << 3 << 4.1 << 4.3;
    QTest::newRow("A3, D6 at 3.9 kHz") << bytes({'Z', 5, 1}) << 3 << 2.5 << 2.8;
}

void TestBoardProtocol::readings() {
    QFETCH(Bytes, setup);
    QFETCH(int, input);
    QFETCH(double, leastVolts);
    QFETCH(double, mostVolts);
    if (!setup.empty()) {
        QVERIFY(client_->send(setup));
        // After ten time constants a 5 V step is within 0.3 mV of its end, far less than the 4.9
        // mV of one reading step.
        settle(60); // A0 settles in about 10 time constants of 4.7 ms
    }
    const Bytes reply = exchange(bytes({'K', input}), 2);
    QCOMPARE(reply.size(), size_t(2));
    const double v = volts(word(reply, 0));
    QVERIFY2(v >= leastVolts && v <= mostVolts, qPrintable(QString::number(v)));
}

void TestBoardProtocol::meterReadings() {
    // One "L" reply holds two readings: the capacitor's in bytes 0 and 1, the resistor's in bytes
    // 2 and 3.
    const Bytes reply = exchange(bytes({'L'}), 4);
    QCOMPARE(reply.size(), size_t(4));
    const double pf = picofarads(word(reply, 0));
    const double r = ohms(word(reply, 2));
    // The socket's 470 pF and 10 kOhm, within their tolerances.
    QVERIFY2(std::abs(pf - 470.0) <= 25.0, qPrintable(QString::number(pf)));
    QVERIFY2(std::abs(r - 10000.0) <= 300.0, qPrintable(QString::number(r)));
}

void TestBoardProtocol::frequencyCount_data() {
    QTest::addColumn<Bytes>("setup");
    QTest::addColumn<int>("hertz");
    QTest::newRow("power-on 1000 Hz") << Bytes{} << 1000;
    QTest::newRow("5000 Hz") << bytes({'P', 0x14, 0x7B}) << 5000;
    QTest::newRow("stopped") << bytes({'P', 0, 0}) << 0;
}

void TestBoardProtocol::frequencyCount() {
    QFETCH(Bytes, setup);
    QFETCH(int, hertz);
    // The change may come just after a gate has opened. Up to one second then passes until the
    // next gate, and one more until that has counted, so the wait below is 2 s and a little spare.
    if (!setup.empty()) QVERIFY(client_->send(setup));
    // A firmware counts over a one-second gate: wait for a whole gate after the change.
    settle(2200);
    const Bytes reply = exchange(bytes({'['}), 3);
    QCOMPARE(reply.size(), size_t(3));
    // Three bytes, high one first: 5000 comes as 0, 19, 136, since 19 * 256 + 136 is 5000. The
    // bytes widen to int before the shifts, so no bits are lost.
    const int count = reply[0] << 16 | reply[1] << 8 | reply[2];
    QVERIFY2(std::abs(count - hertz) <= 2, qPrintable(QString::number(count)));
}

void TestBoardProtocol::leadInAndPairs() {
    QVERIFY(client_->send(bytes({'F'})));
    const Bytes reply = exchange(bytes({'A'}), 641);
    QCOMPARE(reply.size(), size_t(641));
    // A1 (a diode's drop, below 0.8 V) leads; then A0 (about 2 V) and A1 alternate.
    QVERIFY2(reply[0] < 41, qPrintable(QString::number(reply[0])));
    // Index 0 is the leading byte, so odd indices hold A0 and even ones A1; the last pair is 639
    // and 640. Capture bytes have 256 steps to 5 V: 41 is 0.8 V, and the 20 between the channels
    // is about 0.4 V.
    for (size_t i = 1; i + 1 < reply.size(); i += 2) {
        QVERIFY2(reply[i] > reply[i + 1] + 20, qPrintable(QString::number(i)));
        QVERIFY2(reply[i + 1] < 41, qPrintable(QString::number(i)));
    }
}

void TestBoardProtocol::channelOfCapture_data() {
    QTest::addColumn<Bytes>("setup");
    QTest::addColumn<int>("least");
    QTest::addColumn<int>("most");
    // In steps of 5 V / 256, 215 to 250 is about 4.2 to 4.9 V, and the 20 to 31 of the next row is
    // about 0.4 to 0.6 V. The ranges lie far apart, so a capture of the wrong channel fails.
    QTest::newRow("E: A0 at level 255") << bytes({'S', 255, 'E'}) << 215 << 250;
    QTest::newRow("G: A1 at level 255") << bytes({'S', 255, 'G'}) << 20 << 31;
    QTest::newRow("E: A0 at level 0") << bytes({'S', 0, 'E'}) << 2 << 6;
}

void TestBoardProtocol::channelOfCapture() {
    QFETCH(Bytes, setup);
    QFETCH(int, least);
    QFETCH(int, most);
    QVERIFY(client_->send(setup));
    settle(60);
    const Bytes reply = exchange(bytes({'A'}), 640);
    QCOMPARE(reply.size(), size_t(640));
    // Both extremes must lie in the range, so a single sample from the other channel is enough to
    // fail.
    const auto [lo, hi] = std::minmax_element(reply.begin(), reply.end());
    QVERIFY2(*lo >= least && *hi <= most, qPrintable(QString("%1..%2").arg(*lo).arg(*hi)));
}

void TestBoardProtocol::triggers_data() {
    QTest::addColumn<Bytes>("setup");
    QTest::addColumn<int>("command");
    // In capture bytes: 108 is 108 * 5 / 256, about 2.1 V. "B" waits for the signal to rise to it,
    // "C" for the signal to fall to it.
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("crosses");

    // At level 127, D11's ripple on A0 crosses the middle of its swing every period;
    // 250 is never reached, so the capture waits ten divisions and starts anyway.
    QTest::newRow("B, rising through the ripple") << Bytes{} << int('B') << 108 << true;
    QTest::newRow("C, falling through the ripple") << Bytes{} << int('C') << 108 << true;
    QTest::newRow("B, never reached") << Bytes{} << int('B') << 250 << false;
    // Falling to 0 would need A0 below one step, about 20 mV, and the ripple stays above that.
    QTest::newRow("C at 0 ms/div, never reached") << bytes({'D', 0}) << int('C') << 0 << false;
}

void TestBoardProtocol::triggers() {
    QFETCH(Bytes, setup);
    QFETCH(int, command);
    QFETCH(int, level);
    QFETCH(bool, crosses);
    if (!setup.empty()) QVERIFY(client_->send(setup));
    settle(50);
    const double sent = nowMs();
    const Bytes reply = exchange(bytes({command, level}), 640);
    const double tookMs = nowMs() - sent;
    QCOMPARE(reply.size(), size_t(640));
    if (crosses) {
        // The firing sample is the first byte sent.
        if (command == 'B')
            QVERIFY2(reply[0] >= level, qPrintable(QString::number(reply[0])));
        else
            QVERIFY2(reply[0] <= level, qPrintable(QString::number(reply[0])));
    } else {
        // 625 samples of waiting, then the 640 of the capture, 16 us each.
        QVERIFY2(tookMs >= 19.0, qPrintable(QString::number(tookMs)));
    }
}

void TestBoardProtocol::capturesTakeTheirTime_data() {
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<double>("leastMs");
    // 639 sample intervals of timeBase * 16 us after the first sample.
    QTest::newRow("1 ms/div") << 1 << 10.0;
    QTest::newRow("5 ms/div") << 5 << 50.0;
    QTest::newRow("20 ms/div") << 20 << 200.0;
}

void TestBoardProtocol::capturesTakeTheirTime() {
    QFETCH(int, timeBase);
    QFETCH(double, leastMs);
    QVERIFY(client_->send(bytes({'D', timeBase})));
    const double sent = nowMs();
    QCOMPARE(exchange(bytes({'A'}), 640).size(), size_t(640));
    QVERIFY2(nowMs() - sent >= leastMs, qPrintable(QString::number(nowMs() - sent)));
}

void TestBoardProtocol::commandsDuringCaptureAreKept() {
    // A "K" sent while a 20 ms/div capture streams is answered after its last byte.
    QVERIFY(client_->send(bytes({'D', 20, 'A'})));
    // The capture takes about 204 ms (639 * 20 * 16 us), so after 50 ms it is still under way when
    // the "K" goes out.
    settle(50);
    const Bytes reply = exchange(bytes({'K', 3}), 642);
    QCOMPARE(reply.size(), size_t(642));
    // The answer to "K" starts at index 640, right behind the capture. A value near the 1.67 V of
    // A3 shows that the two were not mixed.
    const double a3 = volts(word(reply, 640));
    QVERIFY2(a3 > 1.6 && a3 < 1.75, qPrintable(QString::number(a3)));
}

void TestBoardProtocol::faults_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Bytes>("command");
    QTest::addColumn<int>("fewest");
    QTest::addColumn<int>("most");
    QTest::addColumn<double>("earliestMs");

    const Bytes k3 = bytes({'K', 3});
    const Bytes a = bytes({'A'});
    QTest::newRow("silent") << QStringList{"--fault", "silent"} << k3 << 0 << 0 << 0.0;
    QTest::newRow("garbage keeps the length")
        << QStringList{"--fault", "garbage"} << a << 640 << 640 << 0.0;
    // About 320 of the 640 bytes should arrive. If each is dropped by a chance of its own, the
    // standard deviation is about 13, so 200 and 440 lie more than nine of them away.
    QTest::newRow("drop=50") << QStringList{"--fault", "drop=50"} << a << 200 << 440 << 0.0;
    QTest::newRow("--latency 50") << QStringList{"--latency", "50"} << k3 << 2 << 2 << 50.0;
    QTest::newRow("late=50") << QStringList{"--fault", "late=50"} << k3 << 2 << 2 << 50.0;
}

void TestBoardProtocol::faults() {
    QFETCH(QStringList, arguments);
    QFETCH(Bytes, command);
    QFETCH(int, fewest);
    QFETCH(int, most);
    QFETCH(double, earliestMs);
    // init() has started a plain board already; this ends it and starts one with the fault added
    // to the usual arguments.
    QVERIFY(startBoard(arguments));
    const double sent = nowMs();
    QVERIFY(client_->send(command));
    // One byte is asked for even where none is expected. The silent row then waits 300 ms for it
    // instead of the ten seconds a slow emulator is given.
    Bytes reply = client_->read(size_t(std::max(fewest, 1)), fewest ? replyTimeoutMs : 300);
    const double firstMs = nowMs() - sent;
    const Bytes rest = client_->read(size_t(most + 1), 300);
    reply.insert(reply.end(), rest.begin(), rest.end());
    QVERIFY2(int(reply.size()) >= fewest && int(reply.size()) <= most,
             qPrintable(QString::number(reply.size())));
    if (!reply.empty()) QVERIFY2(firstMs >= earliestMs, qPrintable(QString::number(firstMs)));
}

QTEST_GUILESS_MAIN(TestBoardProtocol)
#include "tst_board_protocol.moc"
