// The built programs as a user runs them: Zelvo and Zelvo2 with the real Tavrel
// on the board of the zelvo_board fixture, with no board, and without their
// serial library.
#include "e2e_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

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
    void missingLibrary();
    void libraryPathComesFirst();
};

void TestPrograms::cyclesOnBoard_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("signal");
    QTest::newRow("Zelvo") << "Zelvo" << SIGTERM;
    QTest::newRow("Zelvo2") << "Zelvo2" << SIGINT;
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
    QVERIFY2(error.contains("Zelvo2: cannot load the serial library libtavrel.so.1: "),
             qPrintable(error));
    QVERIFY2(error.contains("No such file"), qPrintable(error)); // the loader's reason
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
