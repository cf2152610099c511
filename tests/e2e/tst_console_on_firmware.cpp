// The console window with the real Tavrel on the board firmware running in the
// emulator (ZELVO_BOARD_ARGS: "--firmware FILE.elf"; "--noise 0" runs the same checks
// on the simulated board). The readings come from a chip and its bench, so they are
// checked within the bench's tolerances rather than to the last digit.
#include "console_bench.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace zelvo;
using namespace zelvo::e2e;

Q_DECLARE_METATYPE(zelvo::ConsoleEdition)

namespace {

QStringList boardArguments() {
    return QProcess::splitCommand(QString::fromLocal8Bit(qgetenv("ZELVO_BOARD_ARGS")));
}


struct Range {
    double least;
    double most;
};

} // namespace

Q_DECLARE_METATYPE(Range)

class TestConsoleOnFirmware : public QObject {
    Q_OBJECT
  private slots:
    void meters_data();
    void meters();
    void slidersChangeReadings_data();
    void slidersChangeReadings();
    void curveSweep();
};

void TestConsoleOnFirmware::meters_data() {
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<int>("captureReads");
    QTest::addColumn<double>("kiloohms");
    QTest::newRow("standard") << ConsoleEdition::Standard << 628 << 10.268;
    QTest::newRow("extended") << ConsoleEdition::Extended << 627 << 10.008;
}

void TestConsoleOnFirmware::meters() {
    QFETCH(ConsoleEdition, edition);
    QFETCH(int, captureReads);
    QFETCH(double, kiloohms);
    ConsoleBench bench(edition, boardArguments());
    QVERIFY(bench.start());
    QTest::qWait(1200); // the D5 count needs one whole gate
    bench.cycle();
    QCOMPARE(bench.link.reads, captureReads + 13);
    QCOMPARE(bench.link.timeouts, 0);
    auto near = [&](const char* label, double expected, double tolerance) {
        const double got = bench.value(label);
        QVERIFY2(std::abs(got - expected) <= tolerance, qPrintable(bench.caption(label)));
    };
    near("Label7", 2.600, 0.06);    // A2: D11 and D3 at 127, in phase
    near("Label8", 1.667, 0.02);    // A3: the divider, D6 stopped
    near("Label9", 1000, 2);        // D5: D7's 1000 Hz over the jumper
    near("Label12", 469, 25);       // A4: 470 pF
    near("Label13", kiloohms, 0.3); // A4: 10 kOhm, as each edition computes it
    near("Label14", 2196, 25);      // A7: 2.2 kOhm against 1 kOhm
}

void TestConsoleOnFirmware::slidersChangeReadings_data() {
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QString>("label");
    QTest::addColumn<Range>("expected");

    QTest::newRow("D6 at 6 kHz lifts A3")
        << QStringList{"HScroll8=700"} << 300 << "Label8" << Range{2.7, 3.2};
    QTest::newRow("D6 at 90 kHz lifts A3 further")
        << QStringList{"HScroll8=1000"} << 300 << "Label8" << Range{3.9, 4.4};
    QTest::newRow("D7 at 3000 Hz on D5")
        << QStringList{"HScroll1=3000"} << 2200 << "Label9" << Range{2998, 3002};
    QTest::newRow("D7 at 250 Hz on D5")
        << QStringList{"HScroll1=250"} << 2200 << "Label9" << Range{248, 252};
    QTest::newRow("D11 and D3 at 255: A2 full")
        << QStringList{"HScroll5=255", "HScroll6=255"} << 1000 << "Label7" << Range{4.8, 5.0};
    // Without overlap A2 sits at the AND gate's low, a diode and a pin above ground.
    QTest::newRow("D11 at 0: A2 empty")
        << QStringList{"HScroll5=0"} << 1000 << "Label7" << Range{0.35, 0.6};
    QTest::newRow("D3 half a turn behind D11: no overlap")
        << QStringList{"HScroll9=128"} << 1000 << "Label7" << Range{0.4, 0.65};
    QTest::newRow("D3 a quarter turn behind D11: half the overlap")
        << QStringList{"HScroll9=64"} << 1000 << "Label7" << Range{1.4, 1.7};
}

void TestConsoleOnFirmware::slidersChangeReadings() {
    QFETCH(QStringList, settings);
    QFETCH(int, waitMs);
    QFETCH(QString, label);
    QFETCH(Range, expected);
    ConsoleBench bench(ConsoleEdition::Extended, boardArguments());
    QVERIFY(bench.start());
    for (const QString& setting : settings) {
        const QStringList parts = setting.split('=');
        QScrollBar* slider = bench.slider(parts[0]);
        QVERIFY(slider);
        slider->setValue(parts[1].toInt());
    }
    QTest::qWait(waitMs); // the filters settle, the counter closes a gate
    bench.cycle();
    QCOMPARE(bench.link.timeouts, 0);
    const double got = bench.value(label.toLatin1().constData());
    QVERIFY2(got >= expected.least && got <= expected.most,
             qPrintable(bench.caption(label.toLatin1().constData())));
}

void TestConsoleOnFirmware::curveSweep() {
    ConsoleBench bench(ConsoleEdition::Extended, boardArguments());
    QVERIFY(bench.start());
    bench.slider("HScroll4")->setValue(7);
    bench.cycle();
    QCOMPARE(bench.link.timeouts, 0);
    // The curve: A1, the diode's voltage, across (the console draws 0.611 user units a
    // reading), the current through the 10 kOhm up. It stays on the bottom line until
    // A1 nears 0.4 V, then climbs steeply.
    const QImage picture = bench.labor.scope()->picture();
    const double voltsPerPixel = 640.0 / picture.width() / 0.611 * 5.0 / 1023.0;
    const double unitsPerPixelUp = 260.0 / picture.height();
    double top = 260;            // the curve's highest point, in user units (0 at the top)
    double topVolts = 0;         // and the A1 there
    double leavesBottomAt = 100; // the lowest A1 at which it is off the bottom line
    for (int x = 0; x < picture.width(); ++x) {
        for (int y = 0; y < picture.height(); ++y) {
            if (picture.pixelColor(x, y) != Qt::black) continue;
            const double user = y * unitsPerPixelUp;
            const double a1 = x * voltsPerPixel;
            if (user < top) {
                top = user;
                topVolts = a1;
            }
            if (user < 245) leavesBottomAt = std::min(leavesBottomAt, a1);
            break;
        }
    }
    QVERIFY2(top < 160, qPrintable(QString::number(top)));
    QVERIFY2(leavesBottomAt > 0.3 && leavesBottomAt < 0.5,
             qPrintable(QString::number(leavesBottomAt)));
    QVERIFY2(topVolts - leavesBottomAt < 0.15,
             qPrintable(QString("%1 .. %2").arg(leavesBottomAt).arg(topVolts)));
}

QTEST_MAIN(TestConsoleOnFirmware)
#include "tst_console_on_firmware.moc"
