// Bring-up without a board: what `set` sends for a value, and what `ports`
// makes of a machine's sysfs, /dev and groups.
#include "check.h"
#include "fake_sysfs.h"
#include "ports.h"
#include "record_options.h"
#include "set.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace zelvo;
using namespace zelvo::record;
using zelvo::testing::FakeSysfs;

// Qt macro that lets the enum travel in a QVariant, which is how QTest keeps the values of a data
// column. It has to stand at file scope, outside any namespace, and so names the type in full.
Q_DECLARE_METATYPE(zelvo::ConsoleEdition)

namespace {

// Widens the bytes to int, so that the tables can write them as plain numbers and QCOMPARE gets
// the same type on both sides.
QList<int> bytesOf(const OutputSetting& setting) {
    return QList<int>(setting.bytes.begin(), setting.bytes.end());
}

// Linear search that returns the first row with this device path, or null when none has it. The
// pointer leads into the report's own vector, so the report must outlive it; do not pass a
// temporary.
const PortRow* row(const PortsReport& report, const std::string& device) {
    for (const PortRow& port : report.ports)
        if (port.device == device) return &port;
    return nullptr;
}

// The tree this builds holds six ports, listed in order in uartsAndOrder(): three ttyUSB, one
// ttyACM and two ttyS. Rows elsewhere rely on these device names.
void buildMachine(const FakeSysfs& sys) {
    sys.addCommonAdapters();
}

// Scope that confines listPorts() to the fake tree and to an invented user, so that the result
// does not depend on who runs the test or on what is plugged in.
PortsScope scopeFor(const FakeSysfs& sys) {
    PortsScope scope;
    scope.root = sys.root().toStdString();
    // Boards that happen to run on the test machine, such as those of a parallel test, would
    // otherwise add rows and break the exact port list.
    scope.simulatedBoards = false;
    // Someone who neither owns the fake devices nor has their group.
    scope.identity = {::getuid() + 4242, ::getgid() + 4242, {}, "ada"};
    return scope;
}

} // namespace

// Each test function is paired with a slot of the same name ending in _data, where it has one:
// QTest calls that first to fill a table, then runs the function once per row, and QFETCH reads
// the row's columns by name. The column names and types in the two must match. No state is shared
// between the tests; each builds its own FakeSysfs where it needs one.
class TestBringupLogic : public QObject {
    Q_OBJECT
  private slots:
    void settingBytes_data();
    void settingBytes();
    void settingRefused_data();
    void settingRefused();
    void levelsForTheCurve_data();
    void levelsForTheCurve();
    void adaptersFromSysfs_data();
    void adaptersFromSysfs();
    void uartsAndOrder();
    void whyAPortDoesNotOpen_data();
    void whyAPortDoesNotOpen();
    void hints_data();
    void hints();
    void setAndLeaveOptions_data();
    void setAndLeaveOptions();
    void whatTheSocketHolds_data();
    void whatTheSocketHolds();
    void rangesOfACorrectBuild();
};

// The columns c and r are the two raw readings handed to describeA4(). An empty parts column means
// that the view must be ok; otherwise it holds a piece of the advice expected.
void TestBringupLogic::whatTheSocketHolds_data() {
    QTest::addColumn<int>("c");
    QTest::addColumn<int>("r");
    QTest::addColumn<QString>("capacitor");
    QTest::addColumn<QString>("resistor");
    QTest::addColumn<QString>("parts"); // empty: ok
    QTest::newRow("empty sockets") << 994 << 1023 << "no part" << "no part" << "";
    QTest::newRow("the bench's parts") << 689 << 255 << "about 470 pF" << "about 10 kOhm" << "";
    QTest::newRow("1 nF, 100 kOhm") << 512 << 781 << "about 1 nF" << "about 100 kOhm" << "";
    QTest::newRow("shorted resistor socket") << 994 << 16 << "no part" << "short" << "";
    // A reading of 0 is taken as a fault of the bench rather than as a part in the socket: that
    // half says "no reading", while the other half is still worked out from its own value.
    QTest::newRow("no reference capacitor") << 0 << 255 << "no reading" << "about 10 kOhm"
                                            << "check C5, C6 and the D8 wire";
    QTest::newRow("no pull-up") << 689 << 0 << "about 470 pF" << "no reading" << "check R7, R8";
}

void TestBringupLogic::whatTheSocketHolds() {
    QFETCH(int, c);
    QFETCH(int, r);
    QFETCH(QString, capacitor);
    QFETCH(QString, resistor);
    QFETCH(QString, parts);
    const A4View view = describeA4(c, r);
    QCOMPARE(QString::fromStdString(view.capacitor), capacitor);
    QCOMPARE(QString::fromStdString(view.resistor), resistor);
    // Decides the fault-free rows: the text check below holds for an empty string whatever the
    // view says, so it adds something only where a fault is expected.
    QCOMPARE(view.ok, parts.isEmpty());
    QVERIFY2(QString::fromStdString(view.parts).contains(parts), view.parts.c_str());
}

void TestBringupLogic::rangesOfACorrectBuild() {
    // The figures the bench's description gives hold, and a wrong build's do not.
    QVERIFY(a3Range(0, 0).holds(1.667));
    QVERIFY(!a3Range(2, 255).holds(1.667)); // 3.9 kHz: the pump must lift A3
    // 2.66 V is what the pump makes at 3.9 kHz. The line before proves that this range leaves out
    // 1.667 V, a third of 5 V, so a dead pump cannot pass as a working one.
    QVERIFY(a3Range(2, 255).holds(2.66));
    QVERIFY(a3Range(1, 255).holds(3.91));
    QVERIFY(a2Range(127, 127, 0).holds(2.49));
    // The same two levels with 128 instead of 0 as the third argument must give a range that no
    // longer contains 2.49 V; otherwise the check could not tell the two cases apart.
    QVERIFY(!a2Range(127, 127, 128).holds(2.49));
    QVERIFY(a7Range().holds(2196));
    QVERIFY(!a7Range().holds(1000));
    QVERIFY(a1DiodeRange(255).holds(0.55));
    QVERIFY(!a1DiodeRange(255).holds(4.6)); // the diode reversed: A1 follows A0
    // 1049 is the tuning word for 1000 Hz, the one settingBytes_data() expects as bytes 4 and 25
    // (4 * 256 + 25). A count of 0, as with no signal at D5, must fall outside.
    QVERIFY(d5Range(1049).holds(1000));
    QVERIFY(!d5Range(1049).holds(0));
    // Level 51 is 1 V and level 204 is 4 V. Even the upper edge of the low range must miss the
    // high one, so an A0 that stays near 1 V fails at the second level.
    QVERIFY(!a0Range(204).holds(a0Range(51).high));
}

// In each row the first byte selects the output and the rest carry the value; a waveform is a
// single byte with no value. The said column is only a piece of the message, so the rest of its
// wording may change freely.
void TestBringupLogic::settingBytes_data() {
    QTest::addColumn<QString>("assignment");
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<QList<int>>("bytes");
    QTest::addColumn<QString>("said");
    const auto ext = ConsoleEdition::Extended;
    const auto std = ConsoleEdition::Standard;
    // One step of the tuning word is about 0.9537 Hz: 1000 Hz is 1048.6 steps, sent as 1049 = 4 *
    // 256 + 25, which gives back 1000.4 Hz.
    QTest::newRow("d7 1000") << "d7=1000Hz" << ext << QList<int>{80, 4, 25} << "1000.4 Hz";
    // The frequency is rounded to whole hertz before the tuning word is worked out: 1000.5 lies
    // half-way and goes to the even 1000, hence the same bytes as above. Names and units are read
    // without regard to case.
    QTest::newRow("d7 half a hertz rounds to even") << "D7=1000.5hz" << ext << QList<int>{80, 4, 25}
                                                    << "D7 1000 Hz";
    // The editions differ in the last step: 2000 Hz is 2097.15 steps, which the standard edition
    // sends as 2097 and the extended one as 2098. At 1 Hz, 1.05 steps, the same difference gives
    // words 1 and 2.
    QTest::newRow("d4 2000 standard") << "d4=2000" << std << QList<int>{81, 8, 49} << "2097";
    QTest::newRow("d4 2 kHz extended") << "d4=2kHz" << ext << QList<int>{81, 8, 50} << "2098";
    QTest::newRow("d7 1 standard") << "d7=1Hz" << std << QList<int>{80, 0, 1} << "word 1,";
    QTest::newRow("d7 1 extended") << "d7=1Hz" << ext << QList<int>{80, 0, 2} << "word 2,";
    QTest::newRow("d7 top") << "d7=5000Hz" << ext << QList<int>{80, 20, 123} << "5243";
    QTest::newRow("d6 stopped") << "d6=0Hz" << ext << QList<int>{90, 0, 0} << "stopped";
    // The two bytes after 90 are a range code and a divisor. With code 5 the output is 7812.5 Hz /
    // (divisor + 1): 7812.5 / 125 = 62.5 Hz.
    QTest::newRow("d6 62.5 Hz") << "d6=62.5Hz" << ext << QList<int>{90, 5, 124} << "slider 132";
    // 100 Hz cannot be met exactly: divisor 77 gives 7812.5 / 78 = 100.16 Hz, while 78 would give
    // 98.89 Hz, which is further off.
    QTest::newRow("d6 nearest to 100 Hz") << "d6=100" << ext << QList<int>{90, 5, 77}
                                          << "100.16 Hz";
    // With code 1 the output is 8000 kHz / (divisor + 1), so divisor 79 gives 100 kHz and divisor
    // 0 the top of 8000 kHz.
    QTest::newRow("d6 100 kHz") << "d6=100kHz" << ext << QList<int>{90, 1, 79} << "slider 1009";
    QTest::newRow("d6 top") << "d6=8000kHz" << ext << QList<int>{90, 1, 0} << "divisor 0";
    // 2.5 V is 2.5 / 5 * 255 = 127.5, half-way between two levels, and goes to the even 128. That
    // level is really 128 * 5 / 255 = 2.51 V, which is what the message reports.
    QTest::newRow("d11 2.5 V, half to even") << "d11=2.5V" << ext << QList<int>{83, 128}
                                             << "2.51 V";
    QTest::newRow("d11 level") << "d11=127" << ext << QList<int>{83, 127} << "2.49 V";
    QTest::newRow("d11 5 V") << "d11=5v" << ext << QList<int>{83, 255} << "level 255, 5 V";
    QTest::newRow("d3 level") << "d3=128" << ext << QList<int>{84, 128} << "2.51 V";
    QTest::newRow("phase degrees") << "phase=90deg" << ext << QList<int>{82, 64} << "90 degrees";
    QTest::newRow("phase 22.5 degrees") << "phase=22.5deg" << ext << QList<int>{82, 16} << "step 16";
    // A turn has 256 steps, so 359.9 degrees is step 255.9. It rounds to 256, which does not fit a
    // byte and wraps to step 0, the same angle as a full turn.
    QTest::newRow("phase near a full turn") << "phase=359.9deg" << ext << QList<int>{82, 0}
                                            << "step 0";
    QTest::newRow("phase step") << "phase=255" << ext << QList<int>{82, 255} << "358.59375";
    QTest::newRow("waveform") << "wave=Sawtooth" << ext << QList<int>{88} << "S\u00E4gezahn";
    QTest::newRow("half sine") << "wave=half-sine" << ext << QList<int>{86} << "Sinus/2";
    QTest::newRow("time base") << "timebase=20ms" << ext << QList<int>{68, 20} << "20 ms";
}

void TestBringupLogic::settingBytes() {
    QFETCH(QString, assignment);
    QFETCH(ConsoleEdition, edition);
    QFETCH(QList<int>, bytes);
    QFETCH(QString, said);
    std::string error;
    const auto setting = parseSetting(assignment.toStdString(), edition, error);
    // Stops the function on a refusal and shows the parser's reason; the lines below dereference
    // the result.
    QVERIFY2(setting, error.c_str());
    QCOMPARE(bytesOf(*setting), bytes);
    QVERIFY2(QString::fromStdString(setting->text).contains(said), setting->text.c_str());
}

// The reason column holds the part of the message that tells the user what is allowed, so a
// refusal for some other cause does not pass.
void TestBringupLogic::settingRefused_data() {
    QTest::addColumn<QString>("assignment");
    QTest::addColumn<QString>("reason");
    QTest::newRow("d7 above the slider") << "d7=5001Hz" << "0Hz to 5000Hz";
    QTest::newRow("d7 negative") << "d7=-1Hz" << "0Hz to 5000Hz";
    QTest::newRow("d7 not a number") << "d7=fast" << "0Hz to 5000Hz";
    QTest::newRow("d6 above 8 MHz") << "d6=8001kHz" << "8000kHz";
    QTest::newRow("d11 above 5 V") << "d11=5.1V" << "0V to 5V";
    QTest::newRow("d11 level above 255") << "d11=256" << "0 to 255";
    // Without a unit the number is a level, and levels are whole; only "2.5V" would be read as
    // volts.
    QTest::newRow("d11 level with a fraction") << "d11=2.5" << "0 to 255";
    QTest::newRow("d3 empty") << "d3=" << "0 to 255";
    // The range ends below a full turn: 360deg is refused instead of being wrapped to 0, although
    // 359.9deg is accepted and rounds to step 0.
    QTest::newRow("phase a full turn") << "phase=360deg" << "0deg to 359deg";
    QTest::newRow("no such waveform") << "wave=square" << "sine, half-sine";
    QTest::newRow("no such time base") << "timebase=3" << "1, 2, 5, 10 or 20";
    QTest::newRow("no such output") << "d8=1" << "no output \"d8\"";
    QTest::newRow("no value") << "d11" << "NAME=VALUE";
}

void TestBringupLogic::settingRefused() {
    QFETCH(QString, assignment);
    QFETCH(QString, reason);
    std::string error;
    QVERIFY(!parseSetting(assignment.toStdString(), ConsoleEdition::Extended, error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
}

void TestBringupLogic::levelsForTheCurve_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("level"); // -1: refused
    QTest::newRow("volts") << "2.5V" << 128;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("level") << "200" << 200;
    QTest::newRow("too high") << "5.5V" << -1;
    QTest::newRow("negative") << "-1" << -1;
}

void TestBringupLogic::levelsForTheCurve() {
    QFETCH(QString, text);
    QFETCH(int, level);
    // parseLevel() returns an empty optional for a refusal. It is mapped to -1, which is outside
    // the levels 0 to 255, so one int column serves both outcomes.
    QCOMPARE(parseLevel(text.toStdString()).value_or(-1), level);
}

void TestBringupLogic::adaptersFromSysfs_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ids");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<QString>("byId");
    QTest::addColumn<int>("latency"); // -1: none
    QTest::newRow("FT232R") << "/dev/ttyUSB0" << "FT232R" << "0403:6001" << "ftdi_sio"
                            << "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
                            << 16;
    // No by-id link is expected here: the empty column makes the test demand an empty list. A port
    // has to be listed without one.
    QTest::newRow("CH340") << "/dev/ttyUSB1" << "CH340/CH341" << "1a86:7523" << "ch341-uart" << ""
                           << -1;
    QTest::newRow("CP210x") << "/dev/ttyUSB2" << "CP210x" << "10c4:ea60" << "cp210x"
                            << "/dev/serial/by-id/usb-Silicon_Labs_CP2102_USB_to_UART_0001-if00-port0"
                            << -1;
    QTest::newRow("ATmega16U2") << "/dev/ttyACM0" << "ATmega16U2" << "2341:0043" << "cdc_acm"
                                << "/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043_7573-if00"
                                << -1;
}

void TestBringupLogic::adaptersFromSysfs() {
    QFETCH(QString, device);
    QFETCH(QString, name);
    QFETCH(QString, ids);
    QFETCH(QString, driver);
    QFETCH(QString, byId);
    QFETCH(int, latency);
    FakeSysfs sys;
    buildMachine(sys);
    const PortsReport report = listPorts(scopeFor(sys));
    const PortRow* port = row(report, device.toStdString());
    // A failed QVERIFY returns from the function, so a missing row or a row without USB data ends
    // the test here and not in a null dereference.
    QVERIFY(port);
    QVERIFY(port->usb);
    QCOMPARE(QString::fromStdString(port->usb->name), name);
    QCOMPARE(QString::fromStdString(port->usb->vendorId + ":" + port->usb->productId), ids);
    QCOMPARE(QString::fromStdString(port->driver), driver);
    QCOMPARE(port->byId.size(), byId.isEmpty() ? 0u : 1u);
    if (!byId.isEmpty()) QCOMPARE(QString::fromStdString(port->byId[0]), byId);
    QCOMPARE(port->latencyMs.value_or(-1), latency);
    const QString text = QString::fromStdString(portsText(report));
    QVERIFY2(text.contains(device + "  " + name + " (" + ids), qPrintable(text));
    // Among these rows only the FT232R has a latency timer, 16 ms; the -1 of the others keeps them
    // out of this check.
    if (latency > 1) QVERIFY(text.contains("latency timer: 16 ms; the serial library asks"));
}

void TestBringupLogic::uartsAndOrder() {
    FakeSysfs sys;
    buildMachine(sys);
    const PortsReport report = listPorts(scopeFor(sys));
    QStringList devices;
    for (const PortRow& port : report.ports) devices << QString::fromStdString(port.device);
    // The order is part of the result: ttyUSB, then ttyACM, then ttyS, which is not alphabetical.
    // The comparison also protects the row() calls below, which are dereferenced without a null
    // check.
    QCOMPARE(devices, QStringList({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyACM0",
                                   "/dev/ttyS0", "/dev/ttyS1"}));
    QVERIFY(!row(report, "/dev/ttyS0")->noUart);
    // A ttyS node with no UART behind it stays in the list and is only marked as such.
    QVERIFY(row(report, "/dev/ttyS1")->noUart);
    // The UART's driver, past the serial-base bus's port and controller.
    QCOMPARE(row(report, "/dev/ttyS0")->driver, std::string("serial8250"));
    QCOMPARE(row(report, "/dev/ttyS1")->driver, std::string("serial8250"));
    QVERIFY(!row(report, "/dev/ttyS0")->usb);
}

// The rows vary three things independently: what the group file says, which groups the login
// really has, and the mode of the device. An empty why goes with a port that can be opened.
void TestBringupLogic::whyAPortDoesNotOpen_data() {
    QTest::addColumn<QString>("groupLine"); // %1: the devices' group id
    QTest::addColumn<bool>("groupNow");     // the identity has the group in this login
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("canOpen");
    QTest::addColumn<QString>("why");
    QTest::newRow("not in the group") << "dialout:x:%1:bob" << false << 0660 << false
                                      << "you are not in the group dialout: sudo adduser ada dialout";
    // The group file already names ada but her identity lacks the group, so the advice must be to
    // log in again and not to run adduser once more.
    QTest::newRow("added since login") << "dialout:x:%1:bob,ada" << false << 0660 << false
                                       << "after you logged in; it counts from your next login";
    QTest::newRow("in the group") << "dialout:x:%1:ada" << true << 0660 << true << "";
    // Group membership does not help here: mode 0600 gives the group no rights, so the reason must
    // name the mode and not the group.
    QTest::newRow("owner only") << "dialout:x:%1:ada" << true << 0600 << false
                                << "only its owner may open it (-rw-------)";
    QTest::newRow("open to all") << "dialout:x:%1:" << false << 0666 << true << "";
}

void TestBringupLogic::whyAPortDoesNotOpen() {
    QFETCH(QString, groupLine);
    QFETCH(bool, groupNow);
    QFETCH(int, mode);
    QFETCH(bool, canOpen);
    QFETCH(QString, why);
    FakeSysfs sys;
    buildMachine(sys);
    // The fake devices belong to the test's own group, so its id is filled in for %1 to make them
    // appear as dialout. The blank line checks that the reader gets past a line without fields.
    sys.write("etc/group", "root:x:0:\n\n" + groupLine.arg(::getgid()).toUtf8() + "\n");
    // chmod sets the mode exactly, whatever the umask. Only ttyACM0 is changed, and only its row
    // is looked at.
    QVERIFY(::chmod(qPrintable(sys.path("dev/ttyACM0")), mode_t(mode)) == 0);
    PortsScope scope = scopeFor(sys);
    if (groupNow) scope.identity.groups.push_back(::getgid());
    const PortsReport report = listPorts(scope);
    const PortRow* port = row(report, "/dev/ttyACM0");
    QVERIFY(port);
    QCOMPARE(port->access.canOpen, canOpen);
    QCOMPARE(QString::fromStdString(port->access.group), QString("dialout"));
    QVERIFY2(QString::fromStdString(port->access.why).contains(why), port->access.why.c_str());
    // Needed beside the text check, which an empty expectation passes with any reason.
    QCOMPARE(port->access.why.empty(), why.isEmpty());
}

// The machine column is a comma-separated list of things to build; "none" matches no branch in
// hints() and so leaves the tree bare. The expected hints are compared in order.
void TestBringupLogic::hints_data() {
    QTest::addColumn<QString>("machine");
    QTest::addColumn<QStringList>("running");
    QTest::addColumn<QStringList>("hints");
    QTest::newRow("brltty with an FT232R") << "all,brltty" << QStringList() << QStringList{"brltty"};
    QTest::newRow("brltty masked") << "all,brltty-masked" << QStringList() << QStringList();
    // The orphan is a USB device with the CH340's ids but no tty, together with an active brltty.
    // Both are reported, along with the lack of a port.
    QTest::newRow("brltty took a CH340")
        << "none,brltty,orphan" << QStringList()
        << QStringList{"adapter-without-port", "brltty", "no-port"};
    QTest::newRow("ModemManager and a ttyACM")
        << "all" << QStringList{"systemd", "ModemManager"} << QStringList{"modemmanager"};
    // An on-board UART does not count as a port for the no-port hint, and ModemManager gets no
    // hint of its own as long as there is no ttyACM.
    QTest::newRow("ModemManager, no ttyACM") << "uart" << QStringList{"ModemManager"}
                                             << QStringList{"no-port"};
    QTest::newRow("nothing plugged in") << "none" << QStringList() << QStringList{"no-port"};
}

void TestBringupLogic::hints() {
    QFETCH(QString, machine);
    QFETCH(QStringList, running);
    QFETCH(QStringList, hints);
    FakeSysfs sys;
    const QStringList parts = machine.split(',');
    if (parts.contains("all")) buildMachine(sys);
    if (parts.contains("uart")) sys.addUart("ttyS0", "4");
    // The list is searched for whole entries, so "brltty-masked" does not also match "brltty".
    // Searching the unsplit string would set up both.
    if (parts.contains("brltty")) sys.addBrltty(false);
    if (parts.contains("brltty-masked")) sys.addBrltty(true);
    if (parts.contains("orphan")) sys.addUsbWithoutPort("1-5", "1a86", "7523");
    PortsScope scope = scopeFor(sys);
    for (const QString& name : running) scope.runningNames.push_back(name.toStdString());
    const PortsReport report = listPorts(scope);
    QStringList keys;
    for (const Hint& hint : report.hints) keys << QString::fromStdString(hint.key);
    QCOMPARE(keys, hints);
    if (hints.contains("no-port"))
        QVERIFY(QString::fromStdString(portsText(report)).contains("journalctl -k"));
}

void TestBringupLogic::setAndLeaveOptions_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::newRow("set two") << "set d11=2.5V d7=1000Hz --port x" << "";
    QTest::newRow("set nothing") << "set" << "at least one NAME=VALUE";
    QTest::newRow("set out of range") << "set d7=6000Hz" << "0Hz to 5000Hz";
    QTest::newRow("set one twice") << "set d11=1V d11=2V" << "D11 is set twice";
    QTest::newRow("set standard") << "set d4=2000 --edition standard" << "";
    QTest::newRow("leave d11") << "curve --leave-d11 2.5V" << "";
    QTest::newRow("leave d11 too high") << "curve --leave-d11 300" << "--leave-d11 takes";
    // The value 0 is valid in itself; what is refused is the option on a command that it does not
    // belong to.
    QTest::newRow("leave d11 on capture") << "capture --leave-d11 0" << "does not apply to capture";
    QTest::newRow("ports as jsonl") << "ports --format jsonl" << "";
    QTest::newRow("ports as csv") << "ports --format csv" << "ports writes text";
}

void TestBringupLogic::setAndLeaveOptions() {
    QFETCH(QString, line);
    QFETCH(QString, error);
    std::vector<std::string> words;
    // Splits at single spaces, with no quoting, so a value in these lines cannot contain a space.
    // The program's name is not part of the words.
    for (const QString& word : line.split(' ')) words.push_back(word.toStdString());
    const ParseResult result = parseOptions(words);
    QVERIFY2(QString::fromStdString(result.error).contains(error), result.error.c_str());
    QCOMPARE(result.error.empty(), error.isEmpty());
    if (line == "curve --leave-d11 2.5V") QCOMPARE(result.options.leaveD11, 128);
    // Holds for the first row only. The assignments are kept as typed and in order, and "--port x"
    // is not among them.
    if (line.startsWith("set d11=2.5V"))
        QCOMPARE(result.options.assignments,
                 (std::vector<std::string>{"d11=2.5V", "d7=1000Hz"}));
}

// Supplies main() with a QCoreApplication and no GUI, so the test needs no display. The class is
// declared in this .cpp file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestBringupLogic)
#include "tst_bringup_logic.moc"
