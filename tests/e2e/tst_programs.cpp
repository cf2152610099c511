// The built programs as a user runs them: Zelvo and Zelvo2 with the real Tavrel
// on the board of the zelvo_board fixture, with no board, and without their
// serial library.
#include "e2e_support.h"
#include "settings.h"
#include "tavrel_link.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace zelvo::e2e;

namespace {

QString program(const QString& name) {
    return QStringLiteral(ZELVO_BIN_DIR "/") + name;
}

void writeSettings(const QTemporaryDir& dir, const QString& port) {
    QFile file(dir.filePath("Zelvo.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(("\"" + port + "\"\n").toLocal8Bit());
}

QProcessEnvironment offscreen() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    return environment;
}

bool endsNormally(QProcess& process, int signal) {
    ::kill(pid_t(process.processId()), signal);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

class TestPrograms : public QObject {
    Q_OBJECT
  private slots:
    void cyclesOnBoard_data();
    void cyclesOnBoard();
    void noBoard();
    void comErrorCauseThroughTavrel_data();
    void comErrorCauseThroughTavrel();
    void noDisplay_data();
    void noDisplay();
    void missingLibrary();
    void libraryPathComesFirst();
};

void TestPrograms::cyclesOnBoard_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("signal");
    QTest::newRow("Zelvo") << "Zelvo" << SIGTERM;
    QTest::newRow("Zelvo2") << "Zelvo2" << SIGINT;
    // Closing the terminal it was started from.
    QTest::newRow("Zelvo2 hang-up") << "Zelvo2" << SIGHUP;
}

void TestPrograms::cyclesOnBoard() {
    QFETCH(QString, name);
    QFETCH(int, signal);
    const QString link = qEnvironmentVariable("ZELVO_BOARD_LINK");
    const QString log = qEnvironmentVariable("ZELVO_BOARD_LOG");
    QVERIFY2(!link.isEmpty(), "run by CTest inside the zelvo_board fixture");

    QTemporaryDir dir;
    writeSettings(dir, link);
    const qint64 offset = fileSize(log);
    QProcess console;
    console.setWorkingDirectory(dir.path());
    console.setProcessEnvironment(offscreen());
    console.start(program(name), {});
    QVERIFY(console.waitForStarted());

    // Three whole cycles: the capture command, then the five meter queries.
    const QList<int> cycle = QList<int>{65} + meterQueries();
    QList<int> bytes;
    for (int i = 0; i < 150 && bytes.size() < 3 * cycle.size(); ++i) {
        QTest::qWait(100);
        bytes = loggedBytes(log, offset);
    }
    QVERIFY2(console.state() == QProcess::Running, console.readAllStandardError().constData());
    // The signal closes the window as the user would: the port is released.
    QVERIFY(endsNormally(console, signal));
    bytes = loggedBytes(log, offset);
    QVERIFY(bytes.size() >= 3 * cycle.size());
    // Nothing before the first cycle (start-up sends nothing), nothing between.
    for (int i = 0; i + cycle.size() <= bytes.size(); i += cycle.size())
        QCOMPARE(bytes.mid(i, cycle.size()), cycle);
    QCOMPARE(bytes.size() % cycle.size(), 0);
}

void TestPrograms::noBoard() {
    QTemporaryDir dir;
    writeSettings(dir, dir.filePath("no-such-port"));
    QProcess console;
    console.setWorkingDirectory(dir.path());
    console.setProcessEnvironment(offscreen());
    console.start(program("Zelvo"), {});
    QVERIFY(console.waitForStarted());
    // The "COM Error" box waits for the user; the program keeps running.
    QVERIFY(!console.waitForFinished(1500));
    QVERIFY(endsNormally(console, SIGTERM));
}

void TestPrograms::comErrorCauseThroughTavrel_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing") << "missing" << ENOENT << "does not exist";
    QTest::newRow("regular file") << "file" << ENOTTY << "is not a serial port";
    QTest::newRow("directory") << "directory" << ENOTTY << "is not a serial port";
    QTest::newRow("/dev/null") << "/dev/null" << ENOTTY << "is not a serial port";
    QTest::newRow("blank in the name") << "my port" << EINVAL << "is not a port name";
    QTest::newRow("locked by another") << "locked" << EBUSY << "Another program holds the port";
}

void TestPrograms::comErrorCauseThroughTavrel() {
    // The errno the real library leaves, as the console reads it right after
    // OPENCOM, and the cause the box then names.
    QFETCH(QString, kind);
    QFETCH(int, error);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QString port = kind;
    int master = -1, locked = -1;
    if (kind == "missing") port = dir.filePath("no-such-port");
    if (kind == "directory") port = dir.path();
    if (kind == "file") {
        port = dir.filePath("a-file");
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    if (kind == "locked") {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0);
        port = ::ptsname(master);
        locked = ::open(port.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(locked >= 0);
        QCOMPARE(::flock(locked, LOCK_EX | LOCK_NB), 0);
    }
    zelvo::TavrelLink link([](const std::string& message) { QFAIL(message.c_str()); },
                           TAVREL_LIBRARY);
    const int opened = link.openCom(port.toStdString() + zelvo::lineSettingsSuffix);
    const int got = link.openError();
    if (opened) link.closeCom();
    if (locked >= 0) ::close(locked);
    if (master >= 0) ::close(master);
    QCOMPARE(opened, 0);
    QCOMPARE(got, error);
    const QString detail = QString::fromStdString(
        zelvo::comErrorDetail({port.toStdString(), true, true}, "Zelvo.ini", {got, {}}));
    QVERIFY2(detail.contains(says), qPrintable(detail));
}

void TestPrograms::noDisplay_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("environment");
    // A display number no server listens on.
    int unused = 4711;
    while (QFile::exists(QString("/tmp/.X11-unix/X%1").arg(unused)))
        ++unused;
    const QString deadDisplay = QString("DISPLAY=:%1").arg(unused);
    for (const char* name : {"Zelvo", "Zelvo2", "Korrin"}) {
        QTest::addRow("%s, nothing set", name) << name << QStringList();
        QTest::addRow("%s, DISPLAY without a server", name) << name << QStringList{deadDisplay};
        QTest::addRow("%s, WAYLAND_DISPLAY without a compositor", name)
            << name << QStringList{"WAYLAND_DISPLAY=no-such-wayland"};
        QTest::addRow("%s, xcb asked for, no server", name)
            << name << QStringList{deadDisplay, "QT_QPA_PLATFORM=xcb"};
    }
}

void TestPrograms::noDisplay() {
    QFETCH(QString, name);
    QFETCH(QStringList, environment);
    QTemporaryDir dir;
    QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const char* variable :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "WAYLAND_SOCKET"})
        system.remove(variable);
    system.insert("XDG_RUNTIME_DIR", dir.path());
    for (const QString& setting : environment)
        system.insert(setting.section('=', 0, 0), setting.section('=', 1));
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.setProcessEnvironment(system);
    process.start(program(name), {});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(process.readAllStandardError()),
             name + ": no display: set DISPLAY or WAYLAND_DISPLAY, or run it under Xvfb\n");
}

void TestPrograms::missingLibrary() {
    // A copy of the program with no Tavrel beside it and none on the loader's path.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("bin"));
    const QString copy = dir.filePath("bin/Zelvo2");
    QVERIFY(QFile::copy(program("Zelvo2"), copy));
    QProcess console;
    console.setWorkingDirectory(dir.path());
    QProcessEnvironment environment = offscreen();
    environment.remove("LD_LIBRARY_PATH");
    console.setProcessEnvironment(environment);
    console.start(copy, {});
    QVERIFY(console.waitForFinished(10000));
    QCOMPARE(console.exitStatus(), QProcess::NormalExit);
    QCOMPARE(console.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(console.readAllStandardError());
    QVERIFY2(error.contains("\nZelvo2: cannot load the serial library libtavrel.so.1 (") ||
                 error.startsWith("Zelvo2: cannot load the serial library libtavrel.so.1 ("),
             qPrintable(error));
    QVERIFY2(error.contains("No such file"), qPrintable(error)); // the loader's reason
    // Said once, then what to do.
    QVERIFY2(!error.contains("libtavrel.so.1: libtavrel.so.1"), qPrintable(error));
    QVERIFY2(error.contains("Reinstall the package zelvo-tools"), qPrintable(error));
    QVERIFY2(error.contains("set LD_LIBRARY_PATH"), qPrintable(error));
    QCOMPARE(error.count("cannot load"), 1);
}

void TestPrograms::libraryPathComesFirst() {
    QTemporaryDir dir;
    QProcess console;
    console.setWorkingDirectory(dir.path());
    QProcessEnvironment environment = offscreen();
    environment.insert("LD_LIBRARY_PATH", STUB_TAVREL_DIR);
    console.setProcessEnvironment(environment);
    console.start(program("Zelvo"), {});
    QVERIFY(console.waitForFinished(10000));
    QCOMPARE(console.exitCode(), 1);
    const QString error = QString::fromLocal8Bit(console.readAllStandardError());
    QVERIFY2(error.contains("Zelvo: the serial library libtavrel.so.1 has no routine DELAY"),
             qPrintable(error));
}

QTEST_GUILESS_MAIN(TestPrograms)
#include "tst_programs.moc"
