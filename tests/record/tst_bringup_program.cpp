// Bring-up as users run it: the built zelvo-record with the real Tavrel on
// simulated boards of its own, and ports on a sysfs tree of the test's own.
#include "fake_sysfs.h"
#include "record_runner.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using zelvo::testing::FakeSysfs;

namespace {

using recordtest::Result;

// Runs the program to its end with extra environment entries. The wait is twice finish()'s default
// of 60 s; a crash or a timeout comes back as status -1 with empty output, so a test should
// compare the status before it relies on the text.
Result record(const QStringList& arguments, const QStringList& env = {}) {
    QProcess process;
    process.setProcessEnvironment(recordtest::environmentWith(env));
    process.start(ZELVO_RECORD_EXE, arguments);
    return recordtest::finish(process, 120000);
}

// Every board here publishes its line, as users' boards do.
struct Board : recordtest::Board {
    // Passing true for withLink makes the board publish its line, so link() can be given to --port
    // here.
    explicit Board(QStringList arguments = {}) : recordtest::Board(std::move(arguments), true) {}
};

// The mean volts of one capture of A0.
double a0Volts(const QString& port) {
    const Result result = record({"capture", "--port", port});
    double sum = 0;
    int n = 0;
    for (const QByteArray& line : result.out.split('\n').mid(1)) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // Drops the empty piece after the last newline, and any line too short to have the volts
        // in its fifth field.
        if (fields.size() < 5) continue;
        sum += fields[4].toDouble();
        ++n;
    }
    // With no samples, as after a failed capture, the mean is -1. The lowest voltage the callers
    // expect is about 0.95 V, so this fails their comparison without a status check here.
    return n ? sum / n : -1;
}

// One object per non-empty line, in the order of the output. A line that is not a JSON object
// still adds an empty object, so it shows up in the number of rows.
QList<QJsonObject> jsonLines(const QByteArray& text) {
    QList<QJsonObject> objects;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty()) objects << QJsonDocument::fromJson(line).object();
    return objects;
}

// Finds the row of one port. Rows without a "port" key, such as hints, read as an empty string and
// are passed over; an empty object means that the port was not listed.
QJsonObject portRow(const QList<QJsonObject>& rows, const QString& port) {
    for (const QJsonObject& row : rows)
        if (row["port"].toString() == port) return row;
    return {};
}

} // namespace

// CTest runs these as two tests, each naming its functions (CMakeLists.txt):
// a new function goes into one of those lists.
class TestBringupProgram : public QObject {
    Q_OBJECT
  private slots:
    void setRoundTripsThroughCapture_data();
    void setRoundTripsThroughCapture();
    void setFrequencyReachesTheCounter();
    void setRefusesWhatCannotBeSet();
    void curveLeavesD11Where_data();
    void curveLeavesD11Where();
    void checkPasses_data();
    void checkPasses();
    void checkNamesTheParts_data();
    void checkNamesTheParts();
    void checkLeavesPowerOnSettings();
    void portsFindTheSimulatedBoard();
    void portsOnAFakeMachine();
    void infoPointsToPorts_data();
    void infoPointsToPorts();
};

void TestBringupProgram::infoPointsToPorts_data() {
    QTest::addColumn<QString>("port"); // %1: a folder of the test's own
    QTest::newRow("missing") << "%1/ttyUSB7";
    // The folder exists but is no terminal, so this row reaches the failure by another way than
    // the missing path does.
    QTest::newRow("not a serial port") << "%1";
}

void TestBringupProgram::infoPointsToPorts() {
    QFETCH(QString, port);
    QTemporaryDir dir;
    // The temporary folder is fresh for each row, so ttyUSB7 in it cannot exist, whatever the
    // machine has in /dev.
    const Result result = record({"info", "--port", port.arg(dir.path())});
    QCOMPARE(result.status, 2);
    QVERIFY2(result.err.contains("zelvo-record ports lists the ports there are"), result.err);
}

// The volts are those of the rounded level and not of the text typed: 2.5 V becomes level 128,
// which is 128 * 5 / 255 = 2.51 V, and level 230 is 4.51 V.
void TestBringupProgram::setRoundTripsThroughCapture_data() {
    QTest::addColumn<QString>("assignment");
    QTest::addColumn<QList<int>>("sent");
    QTest::addColumn<double>("volts");
    QTest::newRow("2.5 V") << "d11=2.5V" << QList<int>{83, 128} << 2.51;
    QTest::newRow("1 V") << "d11=1V" << QList<int>{83, 51} << 1.0;
    QTest::newRow("level 230") << "D11=230" << QList<int>{83, 230} << 4.51;
}

void TestBringupProgram::setRoundTripsThroughCapture() {
    QFETCH(QString, assignment);
    QFETCH(QList<int>, sent);
    QFETCH(double, volts);
    Board board;
    QVERIFY(board.start());
    const Result set = record({"set", assignment, "--port", board.link()});
    QCOMPARE(set.status, 0);
    QVERIFY2(set.out.contains("D11 level " + QByteArray::number(sent[1])), set.out);
    // Only the first two bytes are compared: the setting must be the first thing the board
    // receives, with nothing sent ahead of it.
    QCOMPARE(board.logged().mid(0, 2), sent);
    QTest::qWait(50); // the 4.7 ms filter settles
    // 1 kOhm into A0 feeds 10 kOhm and the diode (about 0.5 V) to A1 as well.
    const double expected = (10 * volts + 0.5) / 11;
    const double measured = a0Volts(board.link());
    // For 2.51 V the expected mean is (10 * 2.51 + 0.5) / 11 = 2.33 V. Comparing with the plain
    // 2.51 V would miss by 0.18 V, more than the tolerance of 0.1 V.
    QVERIFY2(qAbs(measured - expected) < 0.1, qPrintable(QString::number(measured)));
}

// Two separate runs of the program share one board: the first sets D7, the second reads the
// counter at D5. The test therefore also shows that the setting outlasts the process that sent it.
void TestBringupProgram::setFrequencyReachesTheCounter() {
    Board board;
    QVERIFY(board.start());
    const Result set = record({"set", "d7=500Hz", "d11=0", "--format", "jsonl", "--port",
                               board.port()});
    QCOMPARE(set.status, 0);
    const QList<QJsonObject> said = jsonLines(set.out);
    // One row for each assignment, in the order given; the indexing below relies on there being
    // two.
    QCOMPARE(said.size(), 2);
    QCOMPARE(said[0]["output"].toString(), QString("D7"));
    // 500 Hz is 524.3 steps of about 0.9537 Hz, sent as 525.
    QCOMPARE(said[0]["tuning_word"].toInt(), 525);
    QCOMPARE(said[1]["bytes"].toArray(), (QJsonArray{83, 0}));
    const Result meters = record({"meters", "--count", "1", "--format", "jsonl", "--port",
                                  board.port()});
    QCOMPARE(meters.status, 0);
    // value(0) gives an empty object when nothing was printed, so the frequency becomes 0 and the
    // check below fails with the output shown, where an index would be out of range.
    const double hertz = jsonLines(meters.out).value(0)["d5_hz"].toDouble();
    // Word 525 makes 525 * 0.9537 = 500.7 Hz. The tolerance of 1 Hz around 501 leaves room for a
    // count that is one off.
    QVERIFY2(qAbs(hertz - 501) <= 1, meters.out);
}

void TestBringupProgram::setRefusesWhatCannotBeSet() {
    Board board;
    QVERIFY(board.start());
    for (const char* wrong : {"d7=6000Hz", "d11=5.5V", "wave=square", "d9=1"}) {
        // The valid d11=1V comes first on purpose: a program that sent each setting as it parsed
        // it would have changed the board before it met the wrong one.
        const Result result = record({"set", "d11=1V", wrong, "--port", board.port()});
        QCOMPARE(result.status, 64);
        QVERIFY2(result.err.contains("Usage: zelvo-record set NAME=VALUE"), result.err);
        QCOMPARE(result.out, QByteArray());
    }
    // Nothing half-set: the valid setting before the wrong one never went out.
    QTest::qWait(100);
    // An empty log after all four runs shows that the whole command line is checked before the
    // first byte goes out.
    QCOMPARE(board.logged(), QList<int>());
}

// Covers the default of level 0 and both spellings of the option, with the value as a separate
// word and after an equals sign. 2.5 V rounds to level 128.
void TestBringupProgram::curveLeavesD11Where_data() {
    QTest::addColumn<QStringList>("option");
    QTest::addColumn<int>("level");
    QTest::newRow("as the console") << QStringList() << 0;
    QTest::newRow("volts") << QStringList{"--leave-d11", "2.5V"} << 128;
    QTest::newRow("level") << QStringList{"--leave-d11=200"} << 200;
}

void TestBringupProgram::curveLeavesD11Where() {
    QFETCH(QStringList, option);
    QFETCH(int, level);
    Board board({"--no-pace"});
    QVERIFY(board.start());
    const Result result = record(QStringList{"curve", "--port", board.port()} + option);
    QCOMPARE(result.status, 0);
    QList<int> sent = board.logged();
    // The log can lag behind the end of the program, so it is read again for up to 2 s, until it
    // holds 2 + 6144 + 2 = 6148 bytes. The count only ends the wait early; the verdict rests on
    // the last two bytes.
    for (int i = 0; i < 100 && sent.size() < 2 + 1024 * 6 + 2; ++i) {
        QTest::qWait(20);
        sent = board.logged();
    }
    QCOMPARE(sent.mid(sent.size() - 2), (QList<int>{83, level}));
}

// The rows of a check as JSON lines.
struct CheckRun {
    Result result;
    // In the order in which the program prints them; checkPasses() picks the A4 socket by its
    // index.
    QList<QJsonObject> rows;
    QStringList faults; // the connections that fail, in order
};

// Runs the check once and collects the rows that are not ok. A connection tested at two settings
// has two rows and can appear twice in faults, which is why the expected lists repeat names.
CheckRun runCheck(const QString& port, const QStringList& extra = {}) {
    CheckRun run;
    run.result = record(QStringList{"check", "--format", "jsonl", "--port", port} + extra);
    run.rows = jsonLines(run.result.out);
    for (const QJsonObject& row : run.rows)
        if (!row["ok"].toBool()) run.faults << row["connection"].toString();
    // An empty faults list alone proves nothing, since a run that printed no rows has one too;
    // callers have to look at the status as well.
    return run;
}

void TestBringupProgram::checkPasses_data() {
    QTest::addColumn<QStringList>("board");
    QTest::newRow("simulated board") << QStringList();
    QTest::newRow("simulated board with noise") << QStringList{"--noise", "2"};
#ifdef ZELVO_FIRMWARE_ELF
    // The emulated board is an optional row: the path must be defined when the test is built, and
    // the file must exist when it runs. Otherwise the row is left out, not failed.
    if (QFile::exists(ZELVO_FIRMWARE_ELF))
        QTest::newRow("emulated firmware") << QStringList{"--firmware", ZELVO_FIRMWARE_ELF};
#endif
}

void TestBringupProgram::checkPasses() {
    QFETCH(QStringList, board);
    Board line(board);
    QVERIFY(line.start());
    const CheckRun run = runCheck(line.port());
    // Compared before the status, so that a failure shows the rows themselves and not just an exit
    // code.
    QVERIFY2(run.faults.isEmpty(), run.result.out);
    QCOMPARE(run.result.status, 0);
    QStringList connections;
    for (const QJsonObject& row : run.rows) connections << row["connection"].toString();
    // Fixes the names and the order of all 14 rows. The index 8 used below is the A4 socket,
    // counted from 0.
    QCOMPARE(connections,
             QStringList({"D11 -> A0", "D11 -> A0", "A0 -> A1", "D3, D11 -> A2", "D3, D11 -> A2",
                          "A3 divider", "D6 -> A3", "D6 -> A3", "A4 socket", "A7",
                          "reply to \"K\"", "reply to \"L\"", "D7 -> D5", "D7 -> D5"}));
    // The bench's socket holds 470 pF and 10 kOhm.
    QCOMPARE(run.rows[8]["capacitor"].toString(), QString("about 470 pF"));
    QCOMPARE(run.rows[8]["resistor"].toString(), QString("about 10 kOhm"));
    // A second check on the same board, now as text. It can pass only if the first run left the
    // board in a state from which a check still works.
    const Result text = record({"check", "--port", line.port()});
    // Gathers stderr and the lines that do not start with "ok " as the message for a failure. The
    // closing summary is among them, so the text is not empty even on success.
    QByteArray notOk = text.err;
    for (const QByteArray& line : text.out.split('\n'))
        if (!line.startsWith("ok ")) notOk += line + '\n';
    QVERIFY2(text.status == 0, notOk.constData());
    QVERIFY2(text.out.endsWith("all 14 rows hold\n"), text.out);
}

// Each row forces one reading of the simulated board to what a certain building mistake would
// give, and lists exactly the rows that should then fail. The other connections must still hold.
void TestBringupProgram::checkNamesTheParts_data() {
    QTest::addColumn<QStringList>("board");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("parts");
    QTest::newRow("missing jumper") << QStringList{"--force", "D5=0"}
                                    << QStringList{"D7 -> D5", "D7 -> D5"} << "check J1";
    // 341 of 1023 is 1.667 V at A3, the voltage of the divider without the pump. The "A3 divider"
    // row therefore still holds, and only the two rows that drive D6 fail.
    QTest::newRow("open A3 pump") << QStringList{"--force", "A3=341"}
                                  << QStringList{"D6 -> A3", "D6 -> A3"}
                                  << "A3 does not rise with D6: check R11, C3, VD4, VD5 and C4";
    QTest::newRow("reversed diode") << QStringList{"--force", "A1=A0"}
                                    << QStringList{"A0 -> A1"} << "VD1 (missing or reversed";
    QTest::newRow("A7 resistor missing") << QStringList{"--force", "A7=1023"}
                                         << QStringList{"A7"} << "check R10";
    // Only the capacitor reading is forced. This is the same 0 that the table in
    // tst_bringup_logic.cpp treats as "no reading".
    QTest::newRow("A4 reference missing") << QStringList{"--force", "A4C=0"}
                                          << QStringList{"A4 socket"} << "check C5, C6";
    QTest::newRow("A0 held at ground") << QStringList{"--force", "A0=0"}
                                       << QStringList{"D11 -> A0", "D11 -> A0"} << "check R1 and C1";
    // A delay of 12 is enough to fail the reply to "K", while the reply to "L" must still pass.
    QTest::newRow("slow adapter") << QStringList{"--latency", "12"}
                                  << QStringList{"reply to \"K\""} << "latency timer";
}

void TestBringupProgram::checkNamesTheParts() {
    QFETCH(QStringList, board);
    QFETCH(QStringList, faults);
    QFETCH(QString, parts);
    Board line(board);
    QVERIFY(line.start());
    const CheckRun run = runCheck(line.port());
    // Status 1 means that the check ran and found faults, as against 0 when all rows hold.
    QCOMPARE(run.result.status, 1);
    QCOMPARE(run.faults, faults);
    // Sound rows must carry null as their parts, so that nobody is sent looking for them, and
    // every failing row must give the advice itself, not just the first one.
    for (const QJsonObject& row : run.rows) {
        if (row["ok"].toBool()) {
            QVERIFY(row["parts"].isNull());
            continue;
        }
        QVERIFY2(row["parts"].toString().contains(parts), qPrintable(row["parts"].toString()));
    }
    const Result text = record({"check", "--port", line.port()});
    QCOMPARE(text.status, 1);
    QVERIFY2(text.out.contains("FAULT  " + faults[0].toUtf8()), text.out);
    // The count is of rows and not of connections: the missing jumper fails "D7 -> D5" twice and
    // so reads "2 of 14 rows FAULT".
    QVERIFY2(text.out.contains(QByteArray::number(faults.size()) + " of 14 rows FAULT"), text.out);
}

void TestBringupProgram::checkLeavesPowerOnSettings() {
    // Ended by the user part-way, and to the end: the last bytes are the power-on settings.
    const QList<int> powerOn{80, 4, 25, 81, 8, 49, 90, 0, 0, 83, 127, 84, 127, 82, 0, 85, 68, 1, 69};
    // The 19 bytes above read as the settings do elsewhere: D7 word 1049, D4 word 2097, D6
    // stopped, D11 and D3 at level 127, phase step 0, then 85, time base 1 and 69. The D4 word is
    // the one the standard edition sends for 2000 Hz.
    for (const bool interrupted : {true, false}) {
        Board board;
        QVERIFY(board.start());
        QProcess check;
        check.start(ZELVO_RECORD_EXE, {"check", "--port", board.port()});
        QVERIFY(check.waitForReadyRead(20000)); // the first row
        // Sent only after the first row has arrived, so the signal meets a check that is under
        // way. Sent straight after the start, it could hit the process before it had touched the
        // board.
        if (interrupted) ::kill(pid_t(check.processId()), SIGINT);
        QVERIFY(check.waitForFinished(20000));
        QCOMPARE(check.exitCode(), interrupted ? 4 : 0);
        QList<int> sent = board.logged();
        // The restoring bytes are the last ones sent and may reach the log after the process has
        // ended. The tail is polled for up to 2 s; the comparison below gives the verdict.
        for (int i = 0; i < 100 && sent.mid(sent.size() - powerOn.size()) != powerOn; ++i) {
            QTest::qWait(20);
            sent = board.logged();
        }
        QCOMPARE(sent.mid(sent.size() - powerOn.size()), powerOn);
        if (interrupted) QVERIFY(check.readAllStandardError().contains("interrupted after"));
    }
}

void TestBringupProgram::portsFindTheSimulatedBoard() {
    Board board;
    QVERIFY(board.start());
    const Result alone = record({"ports", "--format", "jsonl"});
    // This run looks at the real machine, whose other ports the test does not control, so both 0
    // and 2 are accepted. What counts is the row of the test's own board.
    QVERIFY2(alone.status == 0 || alone.status == 2, alone.err);
    QJsonObject row = portRow(jsonLines(alone.out), board.port());
    QVERIFY2(!row.isEmpty(), alone.out);
    QCOMPARE(row["link"].toString(), board.link());
    QCOMPARE(row["simulated_board"].toString(),
             QString("zelvo-board (pid %1)").arg(board.process.pid()));
    // The expected value comes from the system itself through access(), so it is right for
    // whichever user runs the test.
    QCOMPARE(row["can_open"].toBool(), ::access(qPrintable(board.port()), R_OK | W_OK) == 0);
    // The board's own end is no holder; a recorder on the line is.
    QCOMPARE(row["holders"].toArray(), QJsonArray());
    QProcess holder;
    holder.start(ZELVO_RECORD_EXE, {"meters", "--port", board.link(), "--every", "0.2"});
    // The first output shows that the recorder has the line open. Without this wait, ports could
    // run before there was a holder to find.
    QVERIFY(holder.waitForReadyRead(10000));
    // Kept now because processId() returns 0 once the process has ended, and the comparison comes
    // after that.
    const qint64 holderPid = holder.processId();
    const Result held = record({"ports", "--format", "jsonl", "--port", board.link()});
    ::kill(pid_t(holder.processId()), SIGTERM);
    QVERIFY(holder.waitForFinished(10000));
    row = portRow(jsonLines(held.out), board.port());
    QCOMPARE(row["holders"].toArray(),
             QJsonArray{QString("zelvo-record (pid %1)").arg(holderPid)});
    // The port was given by its link, but the row marked as chosen is that of the device behind
    // it, so the link has to be resolved first.
    QVERIFY(row["chosen"].toBool());
    // The text form says the same.
    const Result text = record({"ports", "--port", board.link()});
    QVERIFY2(text.out.contains(board.port().toUtf8() + "  simulated board, zelvo-board (pid "),
             text.out);
    QVERIFY2(text.out.contains("  link: " + board.link().toUtf8() + "\n"), text.out);
    // And every on-board serial port the machine has.
    for (const QString& uart : QDir("/dev").entryList({"ttyS*"}, QDir::System))
        QVERIFY2(!portRow(jsonLines(alone.out), "/dev/" + uart).isEmpty(), qPrintable(uart));
}

void TestBringupProgram::portsOnAFakeMachine() {
    FakeSysfs sys;
    sys.addCommonAdapters();
    sys.addBrltty(false);
    // This test holds the CH340's port as the serial library would.
    const int fd = ::open(qPrintable(sys.path("dev/ttyUSB1")), O_RDWR | O_CLOEXEC);
    QVERIFY(fd >= 0);
    // LOCK_NB makes a lock that is already taken fail at once here, where a plain LOCK_EX would
    // block the test.
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // Has to run while fd is still open, or there would be no holder to report. O_CLOEXEC keeps
    // the descriptor out of the child, so this test stays the only holder.
    const Result result = record({"ports", "--format", "jsonl"}, {"ZELVO_PORTS_ROOT=" + sys.root()});
    ::close(fd);
    QCOMPARE(result.status, 0);
    const QList<QJsonObject> rows = jsonLines(result.out);
    QStringList ports;
    QStringList hints;
    // The output mixes two kinds of row, ports and hints, told apart by the key they contain.
    for (const QJsonObject& row : rows) {
        if (row.contains("port")) ports << row["port"].toString();
        if (row.contains("hint")) hints << row["hint"].toString();
    }
    // Only the tree's ports, not the machine's boards or UARTs.
    QCOMPARE(ports, QStringList({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyACM0",
                                 "/dev/ttyS0", "/dev/ttyS1"}));
    QVERIFY2(hints.contains("brltty"), result.out);
    const QJsonObject ft232r = portRow(rows, "/dev/ttyUSB0");
    QCOMPARE(ft232r["usb"].toObject()["name"].toString(), QString("FT232R"));
    QCOMPARE(ft232r["by_id"].toArray(),
             QJsonArray{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"});
    QCOMPARE(ft232r["latency_timer_ms"].toInt(), 16);
    QCOMPARE(ft232r["holders"].toArray(), QJsonArray());
    const QJsonArray holders = portRow(rows, "/dev/ttyUSB1")["holders"].toArray();
    QCOMPARE(holders.size(), 1);
    // Only the end of the text is checked: the pid is known, while the name in front of it depends
    // on what the test binary is called.
    QVERIFY2(holders[0].toString().endsWith(QString("(pid %1)").arg(::getpid())),
             qPrintable(holders[0].toString()));
    QCOMPARE(portRow(rows, "/dev/ttyACM0")["driver"].toString(), QString("cdc_acm"));
    QCOMPARE(portRow(rows, "/dev/ttyUSB2")["usb"].toObject()["name"].toString(), QString("CP210x"));
}

// The tests need the QCoreApplication that this main() creates, but no display. The class is
// declared in this .cpp file, hence the moc include below.
QTEST_GUILESS_MAIN(TestBringupProgram)
#include "tst_bringup_program.moc"
