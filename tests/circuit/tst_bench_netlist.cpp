#include "a4_socket.h"
#include "bench_model.h"
#include "board_settings.h"
#include "filter_network.h"
#include "logic/capture_plan.h"
#include "spice_run.h"

#include <QTest>

#include <algorithm>
#include <cmath>

using namespace zelvo::board;

// Each row of the bench table, simulated on the netlist of the bench as built and read
// as the converter would, against what the bench model gives. Tolerances are in
// converter counts (4.9 mV).
namespace {

QString num(double v) {
    return QString::number(v, 'g', 12);
}

QString echo(const QString& name) {
    return QString("echo \"RESULT %1 $&%1\"").arg(name);
}

// "meas" lines for the mean, top and bottom of a node over [from, to] seconds.
QStringList spread(const QString& node, const QString& name, double from, double to) {
    QStringList s;
    for (const char* f : {"avg", "max", "min"})
        s << QString("meas tran %1_%2 %2 v(%3) from=%4 to=%5").arg(name, f, node, num(from), num(to))
          << echo(QString("%1_%2").arg(name, f));
    return s;
}

QStringList params(const QList<std::pair<QString, double>>& values) {
    QStringList s;
    for (const auto& [name, value] : values) s << QString("alterparam %1=%2").arg(name, num(value));
    if (!s.isEmpty()) s << "reset";
    return s;
}

bool spiceOk(const SpiceResult& r) {
    if (!r.ok) qWarning().noquote() << r.log.right(3000);
    return r.ok;
}

double value(const SpiceResult& r, const QString& name) {
    return r.values.value(name, std::nan(""));
}

// Differences beyond the tolerance are collected, so that a row the model is known not
// to follow yet is marked as such once, and fails as soon as it agrees.
QStringList differences;

void compareCounts(const char* what, double spice, double model, int tolerance) {
    if (std::abs(toReading(spice) - toReading(model)) <= tolerance) return;
    differences << QString("%1: netlist %2 V (%3), model %4 V (%5)")
                       .arg(what)
                       .arg(spice, 0, 'f', 4)
                       .arg(toReading(spice))
                       .arg(model, 0, 'f', 4)
                       .arg(toReading(model));
}

#define COMPARE_COUNTS(spice, model, tolerance) compareCounts(#spice, spice, model, tolerance)

// Ends a row: every difference reported, or, for a row the model does not follow yet,
// expected.
#define VERIFY_AGREES(known)                                                                   \
    do {                                                                                       \
        const QString found = differences.join("; ");                                         \
        differences.clear();                                                                   \
        if (!QString(known).isEmpty()) QEXPECT_FAIL("", known, Continue);                       \
        QVERIFY2(found.isEmpty(), qPrintable(found));                                          \
    } while (false)

constexpr double frameSeconds = parts::pwmPeriodUs * 1e-6;

// Rows in which the bench model does not yet follow the circuit, and why.
const char* knownDifference() {
    const QString row = QTest::currentDataTag();
    const QString test = QTest::currentTestFunction();
    if (test == "a4" && row.startsWith("100 uF"))
        return "the model leaves out R12 between A4 and socket C, which only a part of "
               "microfarads feels";
    return "";
}

} // namespace

namespace {

struct A4Replay {
    A4Trace trace;
    A4Measurement model;
    SpiceResult spice;
};

// The firmware's own pin sequence, as the model of the socket runs it, replayed on the
// netlist, with the netlist's parameters and parts changed as given.
A4Replay replayA4(double farads, double ohms, double volts,
                  QList<std::pair<QString, double>> corner = {}, const QStringList& alters = {}) {
    A4Parts parts;
    parts.socketFarads = farads;
    parts.socketOhms = ohms;
    parts.socketVolts = volts;
    A4Socket socket(parts);
    for (A4Pin pin : {A4Pin::D8, A4Pin::D9, A4Pin::D10}) socket.drive(pin, PinDrive::Low, 0.0);
    const double startUs = 1000.0;
    A4Replay out;
    A4Trace& trace = out.trace;
    out.model = measureA4(socket, startUs, &trace);
    const A4Measurement& model = out.model;

    // Each pin as a level and an enable, from the idle state on.
    struct Wave {
        QString level, enable;
        bool high = false, output = true;
        QStringList levelPoints{"0", "0"}, enablePoints{"0", "5"};
    };
    Wave waves[4] = {{"lv8", "en8"}, {"lv9", "en9"}, {"lv10", "en10"}, {"lv4", "en4"}};
    waves[3].output = false;
    waves[3].enablePoints = {"0", "0"};
    const double edgeUs = 0.01;
    for (const A4Trace::Drive& d : trace.drives) {
        Wave& w = waves[int(d.pin)];
        const bool high = d.how == PinDrive::High;
        const bool output = d.how == PinDrive::High || d.how == PinDrive::Low;
        const QString t0 = num(d.atUs * 1e-6), t1 = num((d.atUs + edgeUs) * 1e-6);
        w.levelPoints << t0 << (w.high ? "5" : "0") << t1 << (high ? "5" : "0");
        w.enablePoints << t0 << (w.output ? "5" : "0") << t1 << (output ? "5" : "0");
        w.high = high;
        w.output = output;
    }
    QStringList track{"0", "5"};
    QStringList control;
    corner << std::pair<QString, double>{"rx", std::isinf(ohms) ? 1e12 : std::max(ohms, 1e-3)}
           << std::pair<QString, double>{"cx", farads > 0 ? farads : 1e-18};
    control << params(corner) << alters;
    for (const Wave& w : waves) {
        control << QString("alter @vfw_%1[pwl] = [ %2 ]").arg(w.level, w.levelPoints.join(' '))
                << QString("alter @vfw_%1[pwl] = [ %2 ]").arg(w.enable, w.enablePoints.join(' '));
    }
    QStringList measures;
    for (size_t i = 0; i < trace.conversionsUs.size(); ++i) {
        const double hold = trace.conversionsUs[i] + a4HoldUs;
        const double done = trace.conversionsUs[i] + a4ConversionUs;
        track << num(hold * 1e-6) << "5" << num((hold + edgeUs) * 1e-6) << "0"
              << num(done * 1e-6) << "0" << num((done + edgeUs) * 1e-6) << "5";
        measures << QString("meas tran h%1 find v(xu1.xs_a4.hold) at=%2")
                        .arg(i)
                        .arg(num((hold + 50.0) * 1e-6))
                 << echo(QString("h%1").arg(i));
    }
    control << QString("alter @vfw_trk4[pwl] = [ %1 ]").arg(track.join(' '));
    const double end = (startUs + model.durationUs + 200.0) * 1e-6;
    control << QString("tran 0.1u %1 0 0.5u").arg(num(end));
    control << measures;
    // A4's pin passes the reference's steps (nanocoulombs), but never drains a charged
    // part itself (microcoulombs).
    control << "let ia = abs(i(vfw_lv4))" << "meas tran qa4 integ ia" << echo("qa4");
    QStringList deck;
    if (volts != 0.0) deck << QString(".ic v(sc)=%1").arg(num(volts));
    out.spice = runSpice(control, deck);
    return out;
}

// The console's figures (the extended edition) for the first and last readings.
int picofarads(int c) {
    return c > 0 ? int(std::floor((1023.0 - c) * 1030.0 / c)) - 30 : 0;
}

int ohmsShown(int r) {
    return int(std::floor(r * 31500.0 / (1023.0 - r) - 450.0));
}

// What "L" gives from the netlist's conversions, as the firmware averages them.
std::pair<int, int> netlistReadings(const A4Replay& replay) {
    QList<int> readings;
    for (size_t i = 0; i < replay.trace.conversionsUs.size(); ++i)
        readings << toReading(value(replay.spice, QString("h%1").arg(i)));
    if (readings.size() < 6) return {0, readings.value(readings.size() - 1)};
    int sum = 0;
    for (int i = 0; i < 4; ++i) sum += readings[readings.size() - 1 - i];
    return {readings[readings.size() - 5], (sum + 2) / 4};
}

} // namespace

class TestBenchNetlist : public QObject {
    Q_OBJECT
  private slots:
    void a0WithItsRipple_data();
    void a0WithItsRipple();
    void a1OnTheDiodeCurve();
    void a2_data();
    void a2();
    void a3_data();
    void a3();
    void a4_data();
    void a4();
    void a4Spread_data();
    void a4Spread();
    void a7AndTheCounter();
};

void TestBenchNetlist::a0WithItsRipple_data() {
    QTest::addColumn<int>("level");
    for (int level : {0, 64, 127, 255}) QTest::addRow("D11 %d", level) << level;
}

// A0 and A1 over one PWM frame once the filter has settled: mean, top and bottom.
void TestBenchNetlist::a0WithItsRipple() {
    QFETCH(int, level);
    const int frames = 15; // 61 ms, 13 time constants
    const double end = frames * frameSeconds;
    QStringList control = params({{"lv11", level}});
    control << QString("tran 2u %1 %2").arg(num(end), num(end - 2 * frameSeconds));
    control << spread("a0", "a0", end - frameSeconds, end) << spread("a1", "a1", end - frameSeconds, end);
    const SpiceResult r = runSpice(control);
    QVERIFY(spiceOk(r));

    BenchModel model(1, 0);
    model.setD11Level(0, level);
    double a0Sum = 0, a0Max = -1, a0Min = 9, a1Sum = 0;
    const int64_t from = int64_t(frames - 1) * parts::pwmPeriodUs;
    int n = 0;
    for (int64_t t = from; t <= from + parts::pwmPeriodUs; t += parts::pwmStepUs, ++n) {
        const double a0 = model.volts(0, t);
        a0Sum += a0;
        a0Max = std::max(a0Max, a0);
        a0Min = std::min(a0Min, a0);
        a1Sum += model.volts(1, t);
    }
    COMPARE_COUNTS(value(r, "a0_avg"), a0Sum / n, 2);
    COMPARE_COUNTS(value(r, "a0_max"), a0Max, 3);
    COMPARE_COUNTS(value(r, "a0_min"), a0Min, 3);
    COMPARE_COUNTS(value(r, "a1_avg"), a1Sum / n, 2);
    VERIFY_AGREES(knownDifference());
}

// D11 held at a steady voltage: A0 where the model puts it, and A1 on the model's
// diode curve for the A0 the netlist gives, from below the knee to well above it.
void TestBenchNetlist::a1OnTheDiodeCurve() {
    const QStringList control = {"dc VFW_D11 0 5 0.25",
                                 "let i = 0",
                                 "while i < length(v(a0))",
                                 "let x = v(fw11)[i]",
                                 "let y = v(a0)[i]",
                                 "let z = v(a1)[i]",
                                 "echo \"ROW $&x $&y $&z\"",
                                 "let i = i + 1",
                                 "end"};
    const SpiceResult r = runSpice(control);
    QVERIFY(spiceOk(r));
    QCOMPARE(r.rows.size(), 21);
    for (const QList<double>& row : r.rows) {
        QCOMPARE(row.size(), 3);
        const double d11 = row[0], a0 = row[1], a1 = row[2];
        // D3 is low: below its diode's drop D11 also sinks the gate's current.
        if (d11 >= 0.5) COMPARE_COUNTS(a0, FilterNetwork::restingA0(d11 / parts::supplyVolts), 1);
        COMPARE_COUNTS(a1, FilterNetwork::diodeVolts(a0), 1);
    }
    VERIFY_AGREES(knownDifference());
}

void TestBenchNetlist::a2_data() {
    QTest::addColumn<int>("d11");
    QTest::addColumn<int>("d3");
    QTest::addColumn<int>("phase");
    QTest::newRow("power-on") << 127 << 127 << 0;
    QTest::newRow("D3 a quarter turn late") << 127 << 127 << 64;
    QTest::newRow("half a turn: no overlap") << 127 << 127 << 128;
    QTest::newRow("D3 inside D11") << 255 << 64 << 200;
    QTest::newRow("D3 low") << 200 << 0 << 0;
}

// A2 averages the AND gate's output: high only while D3 and D11 both are.
void TestBenchNetlist::a2() {
    QFETCH(int, d11);
    QFETCH(int, d3);
    QFETCH(int, phase);
    const double end = 0.9; // nine time constants
    QStringList control = params(
        {{"lv11", d11}, {"lv3", d3}, {"ph3", zelvo::fw::phaseStartTicks(uint8_t(phase))}});
    control << QString("tran 20u %1 %2").arg(num(end), num(end - 2 * frameSeconds));
    control << spread("a2", "a2", end - frameSeconds, end);
    const SpiceResult r = runSpice(control);
    QVERIFY(spiceOk(r));

    BenchModel model(1, 0);
    model.setD11Level(0, d11);
    model.setD3Level(0, d3);
    model.setD3Phase(0, phase);
    COMPARE_COUNTS(value(r, "a2_avg"), model.volts(2, 3000000), 2);
    VERIFY_AGREES(knownDifference());
}

void TestBenchNetlist::a3_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<double>("seconds"); // nine time constants of C4 and what drives it
    QTest::newRow("D6 stopped") << 0 << 0 << 0.01;
    QTest::newRow("31 Hz") << 5 << 255 << 0.6;
    QTest::newRow("3.9 kHz") << 3 << 31 << 0.4;
    QTest::newRow("31 kHz") << 1 << 255 << 0.15;
    QTest::newRow("250 kHz") << 1 << 31 << 0.06;
}

// A3 held by C4 while D6 pumps: its mean over the last tenth of the run.
void TestBenchNetlist::a3() {
    QFETCH(int, code);
    QFETCH(int, divisor);
    QFETCH(double, seconds);
    const double hz = dividerHz(code, divisor);
    const double step = hz > 0 ? std::min(1e-4, 0.1 / hz) : 1e-4;
    QStringList control = params({{"f6", hz}});
    control << QString("tran %1 %2 %3").arg(num(step), num(seconds), num(seconds * 0.85));
    control << spread("a3", "a3", seconds * 0.9, seconds);
    const SpiceResult r = runSpice(control);
    QVERIFY(spiceOk(r));

    BenchModel model(1, 0);
    model.setDivider(code, divisor);
    // C4 holds it: what "K" 3 catches at any instant lies within a count or two.
    QCOMPARE_LE(toReading(value(r, "a3_max")) - toReading(value(r, "a3_min")), 3);
    COMPARE_COUNTS(value(r, "a3_avg"), model.volts(3, 1000000), 2);
    VERIFY_AGREES(knownDifference());
}

void TestBenchNetlist::a4_data() {
    QTest::addColumn<double>("farads"); // socket C, 0 empty
    QTest::addColumn<double>("ohms");   // socket R, infinity empty
    QTest::addColumn<double>("volts");  // what socket C's part brings along
    QTest::addColumn<int>("tolerance");
    const double open = A4Parts::empty;
    QTest::newRow("empty") << 0.0 << open << 0.0 << 2;
    QTest::newRow("470 pF, 10 k") << 470e-12 << 10000.0 << 0.0 << 1;
    QTest::newRow("short in socket R") << 0.0 << 0.0 << 0.0 << 1;
    QTest::newRow("100 uF") << 100e-6 << open << 0.0 << 1;
    QTest::newRow("100 uF charged to 5 V") << 100e-6 << open << 5.0 << 1;
}

// The firmware's own pin sequence, as the model of the socket runs it, replayed on the
// netlist: each conversion read off the sample-and-hold once it holds.
void TestBenchNetlist::a4() {
    QFETCH(double, farads);
    QFETCH(double, ohms);
    QFETCH(double, volts);
    QFETCH(int, tolerance);
    const A4Replay replay = replayA4(farads, ohms, volts);
    const A4Trace& trace = replay.trace;
    const SpiceResult& r = replay.spice;
    QVERIFY(spiceOk(r));

    QCOMPARE_LT(value(r, "qa4"), 0.1e-6);
    QCOMPARE(trace.readings.size(), trace.conversionsUs.size());
    for (size_t i = 0; i < trace.readings.size(); ++i) {
        const double held = value(r, QString("h%1").arg(i));
        if (std::abs(toReading(held) - trace.readings[i]) > tolerance)
            differences << QString("conversion %1: netlist %2 (%3 V), model %4")
                               .arg(i)
                               .arg(toReading(held))
                               .arg(held, 0, 'f', 4)
                               .arg(trace.readings[i]);
    }
    VERIFY_AGREES(knownDifference());
}

void TestBenchNetlist::a4Spread_data() {
    QTest::addColumn<QStringList>("alters");
    QTest::addColumn<double>("rpin");
    QTest::addColumn<double>("radc");
    QTest::addColumn<double>("cwire");
    QTest::newRow("nominal") << QStringList() << 25.0 << 10e3 << 4e-12;
    QTest::newRow("C5 1 % low") << QStringList{"alter c5 = 0.99n"} << 25.0 << 10e3 << 4e-12;
    QTest::newRow("C5 1 % high") << QStringList{"alter c5 = 1.01n"} << 25.0 << 10e3 << 4e-12;
    QTest::newRow("no wiring stray") << QStringList() << 25.0 << 10e3 << 0.0;
    QTest::newRow("20 pF of wiring") << QStringList() << 25.0 << 10e3 << 20e-12;
    QTest::newRow("pins at 45 ohm") << QStringList() << 45.0 << 10e3 << 4e-12;
    QTest::newRow("S/H behind 100 k") << QStringList() << 25.0 << 100e3 << 4e-12;
    QTest::newRow("all against") << QStringList{"alter c5 = 0.99n"} << 45.0 << 100e3 << 20e-12;
}

// The parts' tolerances and what nobody knows exactly (the stray, the pins), as the
// wiring page states the meters' accuracy: 470 pF between 458 and 492 pF, an empty
// socket within -10 to +12 pF, 10 kOhm within 1 % and a short below 100 ohm, in the
// extended console.
void TestBenchNetlist::a4Spread() {
    QFETCH(QStringList, alters);
    QFETCH(double, rpin);
    QFETCH(double, radc);
    QFETCH(double, cwire);
    const QList<std::pair<QString, double>> corner = {
        {"rpin", rpin}, {"radc", radc}, {"cwire", cwire}};
    const A4Replay part = replayA4(470e-12, 10e3, 0.0, corner, alters);
    const A4Replay empty = replayA4(0.0, A4Parts::empty, 0.0, corner, alters);
    const A4Replay shorted = replayA4(0.0, 0.0, 0.0, corner, alters);
    QVERIFY(spiceOk(part.spice) && spiceOk(empty.spice) && spiceOk(shorted.spice));
    const auto [c, r] = netlistReadings(part);
    const int pf = picofarads(c), ohms = ohmsShown(r);
    const int emptyPf = picofarads(netlistReadings(empty).first);
    const int shortOhms = ohmsShown(netlistReadings(shorted).second);
    qInfo("%s: 470 pF reads %d pF, 10 k %d R, empty %d pF, short %d R", QTest::currentDataTag(),
          pf, ohms, emptyPf, shortOhms);
    QVERIFY2(pf >= 458 && pf <= 492, qPrintable(QString::number(pf)));
    QVERIFY2(std::abs(ohms - 10000) <= 100, qPrintable(QString::number(ohms)));
    QVERIFY2(emptyPf >= -10 && emptyPf <= 12, qPrintable(QString::number(emptyPf)));
    QVERIFY2(shortOhms >= 0 && shortOhms < 100, qPrintable(QString::number(shortOhms)));
}

// A7's divider, and D7's square wave through the jumper into D5's Schmitt input.
void TestBenchNetlist::a7AndTheCounter() {
    BenchModel model(1, 0);
    QStringList control = params({{"f7", tuningWordHz(model.settings().d7Word)}});
    control << "tran 10u 13m"
            << "meas tran a7 avg v(a7) from=10m to=13m" << echo("a7")
            << "meas tran t1 when v(xu1.t1)=2.5 rise=2"
            << "meas tran t2 when v(xu1.t1)=2.5 rise=12"
            << "let hz = 10 / (t2 - t1)" << echo("hz");
    const SpiceResult r = runSpice(control);
    QVERIFY(spiceOk(r));
    COMPARE_COUNTS(value(r, "a7"), model.volts(7, 0), 1);
    VERIFY_AGREES("");
    // The power-on tuning word gives 1000 Hz; D5 counts every rising edge once.
    QCOMPARE(std::lround(value(r, "hz")), long(model.d5Count()));
}

QTEST_APPLESS_MAIN(TestBenchNetlist)
#include "tst_bench_netlist.moc"
