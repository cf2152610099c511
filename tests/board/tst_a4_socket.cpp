#include "a4_socket.h"
#include "bench_model.h"
#include "meters.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <optional>

using namespace zelvo::board;

namespace {

const double openOhms = A4Parts::empty;

A4Parts withSocket(double farads, double ohms) {
    A4Parts parts;
    parts.socketFarads = farads;
    parts.socketOhms = ohms;
    return parts;
}

} // namespace

class TestA4Socket : public QObject {
    Q_OBJECT
  private slots:
    void chargeSharing_data();
    void chargeSharing();
    void divider_data();
    void divider();
    void floatingNodeHolds();
    void lateDriveTakesEffectNow();
    void earlierStateDoesNotCount_data();
    void earlierStateDoesNotCount();
    void consoleShowsThePart_data();
    void consoleShowsThePart();
    void matchesTheSimulatedBench();
    void leavesTheSocketIdle();
    void chargedSocket_data();
    void chargedSocket();
};

void TestA4Socket::chargeSharing_data() {
    QTest::addColumn<double>("socketPicofarads");
    QTest::newRow("empty") << 0.0;
    QTest::newRow("470 pF") << 470.0;
    QTest::newRow("1 nF") << 1000.0;
    QTest::newRow("10 nF") << 10000.0;
}

// A drained, floating A4 and a step on D8: the reference's charge is shared with what
// hangs on A4, whatever resistor sits in the socket while D10 floats.
void TestA4Socket::chargeSharing() {
    QFETCH(double, socketPicofarads);
    A4Socket socket(withSocket(socketPicofarads * 1e-12, 10000.0));
    socket.drive(A4Pin::D8, PinDrive::Low, 0.0);
    socket.drive(A4Pin::A4, PinDrive::Low, 0.0);
    socket.drive(A4Pin::A4, PinDrive::Input, 50.0);
    socket.drive(A4Pin::D8, PinDrive::High, 60.0);
    const A4Parts& p = socket.parts();
    const double expected =
        p.supplyVolts * p.referenceFarads / (p.referenceFarads + socket.a4Farads());
    QCOMPARE_LT(std::abs(socket.voltsAt(59.0)), 1e-6);
    QCOMPARE_LT(std::abs(socket.voltsAt(62.0) - expected), 1e-4);
    QCOMPARE_LT(std::abs(socket.d8TerminalVoltsAt(62.0) - p.supplyVolts), 1e-4);
    // D8 back low takes the same step away again.
    socket.drive(A4Pin::D8, PinDrive::Low, 200.0);
    QCOMPARE_LT(std::abs(socket.voltsAt(202.0)), 1e-4);
}

void TestA4Socket::divider_data() {
    QTest::addColumn<double>("socketOhms");
    QTest::addColumn<double>("socketPicofarads");
    QTest::newRow("1 k") << 1000.0 << 470.0;
    QTest::newRow("10 k") << 10000.0 << 470.0;
    QTest::newRow("100 k, no capacitor") << 100000.0 << 0.0;
    QTest::newRow("short") << 0.0 << 470.0;
}

// D9 high against the socket's resistor and D10 low: an RC curve toward the divider,
// one time constant reaching 63 % of the way.
void TestA4Socket::divider() {
    QFETCH(double, socketOhms);
    QFETCH(double, socketPicofarads);
    A4Socket socket(withSocket(socketPicofarads * 1e-12, socketOhms));
    socket.drive(A4Pin::D8, PinDrive::Low, 0.0);
    socket.drive(A4Pin::D10, PinDrive::Low, 0.0);
    socket.drive(A4Pin::D9, PinDrive::High, 10.0);
    const A4Parts& p = socket.parts();
    const double top = p.pullUpOhms + p.driverOhms;
    const double bottom = socketOhms + p.seriesOhms + p.driverOhms;
    const double target = p.supplyVolts * bottom / (top + bottom);
    const double tauUs = (top * bottom / (top + bottom)) *
                         (p.referenceFarads + socket.a4Farads()) * 1e6;
    QCOMPARE_LT(std::abs(socket.voltsAt(10.0 + tauUs) - target * (1 - std::exp(-1.0))),
                target * 0.01);
    QCOMPARE_LT(std::abs(socket.voltsAt(10.0 + 40 * tauUs) - target), 1e-6);
    // D9 released: the node drains through the resistor alone.
    socket.drive(A4Pin::D9, PinDrive::Input, 10.0 + 40 * tauUs);
    QCOMPARE_LT(socket.voltsAt(20.0 + 80 * tauUs), 1e-3);
}

// Nothing leaks from a floating node: the charge stays for as long as nobody drives.
void TestA4Socket::floatingNodeHolds() {
    A4Socket socket(withSocket(470e-12, openOhms));
    socket.drive(A4Pin::A4, PinDrive::High, 0.0);
    socket.drive(A4Pin::A4, PinDrive::Input, 10.0);
    QCOMPARE_LT(std::abs(socket.voltsAt(1e6) - 5.0), 1e-6);
    // The same node with its pin's pull-up on stays there too.
    socket.drive(A4Pin::A4, PinDrive::PullUp, 1e6);
    QCOMPARE_LT(std::abs(socket.voltsAt(2e6) - 5.0), 1e-6);
}

// The bridge may report a pin change stamped before the last one; it counts from then.
void TestA4Socket::lateDriveTakesEffectNow() {
    A4Socket socket(withSocket(0.0, openOhms));
    socket.drive(A4Pin::A4, PinDrive::High, 100.0);
    socket.drive(A4Pin::A4, PinDrive::Low, 50.0);
    QCOMPARE_LT(socket.voltsAt(110.0), 1e-6);
    QVERIFY(std::isfinite(socket.voltsAt(0.0)));
}

void TestA4Socket::earlierStateDoesNotCount_data() {
    QTest::addColumn<int>("pin");
    QTest::addColumn<int>("drive");
    QTest::newRow("A4 charged, then floating") << int(A4Pin::A4) << int(PinDrive::High);
    QTest::newRow("A4 pulled up") << int(A4Pin::A4) << int(PinDrive::PullUp);
    QTest::newRow("D8 left high") << int(A4Pin::D8) << int(PinDrive::High);
    QTest::newRow("D9 left high") << int(A4Pin::D9) << int(PinDrive::High);
    QTest::newRow("D10 left high") << int(A4Pin::D10) << int(PinDrive::High);
}

// Whatever the pins did before "L" (a "K" 4 of a charged part, a pin left driven),
// the readings are those of the parts alone.
void TestA4Socket::earlierStateDoesNotCount() {
    QFETCH(int, pin);
    QFETCH(int, drive);
    A4Socket fresh;
    const A4Measurement expected = measureA4(fresh);

    A4Socket socket;
    socket.drive(A4Pin(pin), PinDrive(drive), 0.0);
    if (A4Pin(pin) == A4Pin::A4 && PinDrive(drive) == PinDrive::High)
        socket.drive(A4Pin::A4, PinDrive::Input, 10.0);
    const A4Measurement r = measureA4(socket, 20.0);
    QCOMPARE(r.capacitance, expected.capacitance);
    QCOMPARE(r.resistance, expected.resistance);
}

void TestA4Socket::consoleShowsThePart_data() {
    QTest::addColumn<double>("picofarads");
    QTest::addColumn<double>("ohms");
    QTest::newRow("both empty") << 0.0 << openOhms;
    QTest::newRow("470 pF, 10 k") << 470.0 << 10000.0;
    QTest::newRow("1 nF, 1 k") << 1000.0 << 1000.0;
    QTest::newRow("empty, 100 k") << 0.0 << 100000.0;
    QTest::newRow("470 pF, empty") << 470.0 << openOhms;
    QTest::newRow("1 nF, 10 k") << 1000.0 << 10000.0;
}

// The firmware's readings, turned into picofarads and kilohms by the extended
// console, land within one count of the parts in the socket.
void TestA4Socket::consoleShowsThePart() {
    QFETCH(double, picofarads);
    QFETCH(double, ohms);
    A4Socket socket(withSocket(picofarads * 1e-12, ohms));
    const A4Measurement r = measureA4(socket);

    const auto pf = [](int reading) { return *zelvo::capacitancePicofarads(reading); };
    // With socket R empty D10's pin no longer hangs on A4, and the console, which
    // counts 30 pF of stray, reads that much low.
    const double shown = picofarads - (std::isinf(ohms) ? A4Parts{}.d10PinFarads * 1e12 : 0.0);
    QVERIFY2(pf(r.capacitance + 1) <= shown + 1 && shown - 1 <= pf(r.capacitance - 1),
        qPrintable(QString("reading %1 shows %2 pF").arg(r.capacitance).arg(pf(r.capacitance))));

    const auto kOhms = zelvo::a4ResistanceKilohms(r.resistance, zelvo::ConsoleEdition::Extended);
    if (std::isinf(ohms)) {
        QVERIFY2(!kOhms, qPrintable(QString("reading %1 shows a value").arg(r.resistance)));
        return;
    }
    const auto k = [](int reading) {
        return *zelvo::a4ResistanceKilohms(reading, zelvo::ConsoleEdition::Extended) * 1000;
    };
    QVERIFY2(k(r.resistance - 1) <= ohms && ohms <= k(r.resistance + 1),
             qPrintable(QString("reading %1 shows %2 k").arg(r.resistance).arg(*kOhms)));
}

// Both brains put the same parts in the socket: their readings lie within a count.
void TestA4Socket::matchesTheSimulatedBench() {
    A4Socket socket;
    const A4Measurement r = measureA4(socket);
    BenchModel bench(1, 0);
    const std::array<int, 2> simulated = bench.a4Readings();
    QCOMPARE_LE(std::abs(r.capacitance - simulated[0]), 1);
    QCOMPARE_LE(std::abs(r.resistance - simulated[1]), 1);
}

// After "L" A4 reads 0 V again, as "K" 4 expects of the bench, and the whole
// measurement stays well inside the console's 30 ms read time-out.
void TestA4Socket::leavesTheSocketIdle() {
    A4Socket socket;
    const A4Measurement r = measureA4(socket, 100.0);
    QCOMPARE_LT(socket.voltsAt(100.0 + r.durationUs + 1000.0), 0.005);
    QCOMPARE_LT(r.durationUs, 5000.0);
}

void TestA4Socket::chargedSocket_data() {
    QTest::addColumn<double>("farads");
    QTest::addColumn<double>("volts");
    QTest::addColumn<bool>("measured");
    QTest::newRow("100 uF at 5 V") << 100e-6 << 5.0 << false;
    QTest::newRow("100 uF at 1 V") << 100e-6 << 1.0 << false;
    QTest::newRow("100 uF at 0.35 V") << 100e-6 << 0.35 << false;
    QTest::newRow("100 uF at 0.2 V") << 100e-6 << 0.2 << true;
    QTest::newRow("1 nF at 5 V, bled by R7") << 1e-9 << 5.0 << true;
    QTest::newRow("10 nF at 5 V, bled by R7") << 10e-9 << 5.0 << true;
}

// A capacitor that comes into the socket charged is never shorted by a pin: above
// about 0.3 V the routine only bleeds it through R7 and reports the voltage it found
// (capacitance reading 0, the voltage as the second reading); once it has bled below
// that, it measures as usual.
void TestA4Socket::chargedSocket() {
    QFETCH(double, farads);
    QFETCH(double, volts);
    QFETCH(bool, measured);
    A4Parts parts = withSocket(farads, openOhms);
    parts.socketVolts = volts;
    A4Socket socket(parts);
    socket.drive(A4Pin::D8, PinDrive::Low, 0.0);
    socket.drive(A4Pin::D9, PinDrive::Low, 0.0);
    socket.drive(A4Pin::D10, PinDrive::Low, 0.0);
    A4Trace trace;
    const A4Measurement r = measureA4(socket, 10.0, &trace);

    // Replayed on a second socket, to see what A4 held at each of its drives.
    A4Socket replay(parts);
    replay.drive(A4Pin::D8, PinDrive::Low, 0.0);
    replay.drive(A4Pin::D9, PinDrive::Low, 0.0);
    replay.drive(A4Pin::D10, PinDrive::Low, 0.0);
    bool hardDrain = false;
    for (const A4Trace::Drive& d : trace.drives) {
        QVERIFY(!(d.pin == A4Pin::A4 && d.how == PinDrive::High));
        if (d.pin == A4Pin::A4 && d.how == PinDrive::Low && !hardDrain) {
            hardDrain = true;
            QCOMPARE_LT(replay.voltsAt(d.atUs), 0.31);
        }
        replay.drive(d.pin, d.how, d.atUs);
    }
    QCOMPARE(hardDrain, measured);
    if (measured) {
        // 100 uF keeps some of its 0.2 V through the drain, as on the chip.
        if (farads >= 1e-6) return;
        A4Socket fresh(withSocket(farads, openOhms));
        const A4Measurement expected = measureA4(fresh);
        QCOMPARE_LE(std::abs(r.capacitance - expected.capacitance), 1);
        QCOMPARE_LE(std::abs(r.resistance - expected.resistance), 1);
    } else {
        QCOMPARE(r.capacitance, 0);
        QCOMPARE_LE(std::abs(r.resistance - toReading(volts)), 1);
        // Left bleeding through R7 (3.2 s for 100 uF): D9 low, A4 loose.
        QCOMPARE_LT(socket.voltsAt(10.0 + r.durationUs + 3e7), 0.001);
    }
}

QTEST_APPLESS_MAIN(TestA4Socket)
#include "tst_a4_socket.moc"
