/*
 * Starts the real board program as a process and judges it from outside: by exit status, output,
 * the files it leaves, what /proc says of it and the bytes on its line. A typical test starts a
 * board, opens a LineClient on its slave path or link, sends command bytes, reads the reply with a
 * time limit and ends the board with a signal. Each test and each table row gets a new temporary
 * directory, so pid files, links and logs do not carry over.
 */
#include "board_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Lets a byte vector travel through a table column and QFETCH. It must stand at global scope,
// before the first use.
Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

// Joins the two bytes of a "K" reply, high byte first: {2, 0} gives 512. A short or missing reply
// gives -1, which no reading can be, so a timeout cannot pass for a value.
int reading(const std::vector<uint8_t>& reply) {
    return reply.size() == 2 ? reply[0] * 256 + reply[1] : -1;
}

// The process's user and system time so far, in milliseconds.
double cpuMs(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field, the command name, stands in parentheses and may itself hold spaces or
    // parentheses, so the split starts after the last ")". What remains begins with field 3, the
    // state.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // Fields 14 and 15 are the user and system time in clock ticks. At 100 ticks a second, 7 ticks
    // give 70 ms, so the result moves in steps of 10 ms.
    for (int i = 3; fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's quarantine keeps freed blocks resident; the board built with this
// test is built with it too.
constexpr bool memoryTellsGrowth = false;
#else
constexpr bool memoryTellsGrowth = true;
#endif

// Resident memory in kB, from /proc.
long residentKb(qint64 pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The line looks like "VmRSS:   5120 kB"; stol() skips the blanks and stops at the unit. A
    // process that has ended has no such line, which gives -1.
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}


// A file that cannot be opened and one without text both give an empty list, so a test can poll
// for a file that is still being written. The newline at the end adds no empty entry.
QStringList lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TestBoardProgram : public QObject {
    Q_OBJECT
  private slots:
    void informationOnly_data();
    void informationOnly();
    // Qt Test calls this before each test and each row. Assigning the new directory removes the
    // old one with whatever the last test left in it.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }
    void endsCleanly_data();
    void endsCleanly();
    void linkNeverReplacesFile();
    void replacesStaleLink();
    void logRecordsBytes();
    void clientCanReopen();
    void daemonStartAndStop();
    void replaceTakesOver();
    void oneBoardAPidFile();
    void linkOfARunningBoard();
    void faults_data();
    void faults();
    void hangupAfter();
    void capturesTakeTheirTime_data();
    void capturesTakeTheirTime();
    void idleCostsNothing();
    void floodIsBounded_data();
    void floodIsBounded();
    void endsWithItsOwner_data();
    void endsWithItsOwner();
    void ownerMustExist();

  private:
    QString path(const QString& name) const { return dir_->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestBoardProgram::endsCleanly_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestBoardProgram::endsCleanly() {
    QFETCH(int, signal);
    const QString link = path("board");
    BoardProcess board({"--link", link});
    QVERIFY(board.start());
    QVERIFY(board.slavePath().startsWith("/dev/pts/"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), board.slavePath());

    LineClient client;
    QVERIFY(client.open(link));
    QVERIFY(client.send({'K', 3}));
    QCOMPARE(client.read(2, 2000).size(), size_t(2));

    QVERIFY(board.endWith(signal));
    // exists() follows the link, so it is false for a link whose terminal has gone; isSymLink() is
    // what finds such a leftover.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
}

void TestBoardProgram::linkNeverReplacesFile() {
    const QString file = path("settings.txt");
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write("keep me\n");
    }
    BoardProcess board({"--link", file});
    QVERIFY(!board.start());
    // waitForFinished() returns false for a process already seen to have ended, so the state is
    // asked first.
    QVERIFY(board.process().state() == QProcess::NotRunning ||
            board.process().waitForFinished(5000));
    QVERIFY(board.process().exitCode() != 0);
    QFile in(file);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QCOMPARE(in.readAll(), QByteArray("keep me\n"));
    // System adds dangling links and Hidden adds dot files, so a link made under a temporary name
    // and left behind would show up too.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
             QStringList{"settings.txt"});
}

void TestBoardProgram::replacesStaleLink() {
    const QString link = path("board");
    // A link that leads nowhere is what a board leaves when it is killed before it can clean up.
    // Unlike a plain file, it may be replaced.
    QVERIFY(QFile::link("/nonexistent/pts", link));
    BoardProcess board({"--link", link});
    QVERIFY(board.start());
    QCOMPARE(QFileInfo(link).symLinkTarget(), board.slavePath());
    QVERIFY(board.endWith(SIGTERM));
}

void TestBoardProgram::logRecordsBytes() {
    const QString log = path("board.log");
    BoardProcess board({"--log", log});
    QVERIFY(board.start());
    LineClient client;
    QVERIFY(client.open(board.slavePath()));
    // One exchange first, so the board is surely reading when the timed bytes go.
    QVERIFY(client.send({'K', 2}));
    QCOMPARE(client.read(2, 2000).size(), size_t(2));
    // The first "K 2" has gone out already, so the loop starts at index 2. It stays in the list
    // because the log holds it too.
    const std::vector<uint8_t> sent = {'K', 2, 'K', 3, 'P', 4, 25, 'J'};
    for (size_t i = 2; i < sent.size(); ++i) {
        QVERIFY(client.send({sent[i]}));
        QThread::msleep(20);
    }
    QCOMPARE(client.read(2, 2000).size(), size_t(2));

    // Readable while the board runs.
    QStringList logged;
    // The log may lag behind the reply, so it is read again until it has all eight lines, for 200
    // rounds of 10 ms or about 2 s at most.
    for (int i = 0; i < 200 && logged.size() < int(sent.size()); ++i, QThread::msleep(10))
        logged = lines(log);
    QCOMPARE(logged.size(), int(sent.size()));
    long long previous = -1;
    // A line is a time in microseconds, a space and the byte in decimal. Times may repeat but not
    // go back; starting from -1 lets the first one be 0.
    for (int i = 0; i < logged.size(); ++i) {
        const QStringList fields = logged[i].split(' ');
        QCOMPARE(fields.size(), 2);
        bool ok = false;
        const long long us = fields[0].toLongLong(&ok);
        QVERIFY(ok && us >= previous);
        previous = us;
        QCOMPARE(fields[1].toInt(), int(sent[size_t(i)]));
    }
    // The bytes were sent 20 ms apart, and the stamps show it; a busy machine may keep
    // the board from reading for a few milliseconds, never for half of the 100 ms.
    QVERIFY(logged.last().split(' ')[0].toLongLong() - logged[2].split(' ')[0].toLongLong() >=
            50000);
    QVERIFY(board.endWith(SIGTERM));
}

void TestBoardProgram::clientCanReopen() {
    // Noise is off because both clients must read the very same value.
    BoardProcess board({"--noise", "0"});
    QVERIFY(board.start());
    int first = -1;
    {
        LineClient client;
        QVERIFY(client.open(board.slavePath()));
        // TIOCEXCL makes the kernel refuse further opens of the terminal to ordinary users. The
        // claim sits on the terminal itself, where the next client would meet it.
        QCOMPARE(ioctl(client.fd(), TIOCEXCL), 0);
        QVERIFY(client.send({'K', 3}));
        first = reading(client.read(2, 2000));
        QVERIFY(first >= 0 && first <= 1023);
        // Leaves with a capture on its way, unread.
        QVERIFY(client.send({'A'}));
    }
    QThread::msleep(100);

    LineClient next;
    QVERIFY(next.open(board.slavePath()));
    int exclusive = -1;
    // Asked outright, because a privileged user can open an exclusive terminal and a successful
    // open would then prove nothing.
    QCOMPARE(ioctl(next.fd(), TIOCGEXCL, &exclusive), 0);
    QCOMPARE(exclusive, 0); // the first client's claim went with it
    QVERIFY(next.send({'K', 3}));
    QCOMPARE(reading(next.read(2, 2000)), first);
    QVERIFY(next.read(1, 100).empty()); // nothing of the old capture
    QVERIFY(board.endWith(SIGTERM));
}

void TestBoardProgram::daemonStartAndStop() {
    const QString pidFile = path("board.pid");
    const QString link = path("board");
    QProcess start;
    start.start(BoardProcess::program(),
                {"--daemon", "--pid-file", pidFile, "--link", link, "--log", path("board.log")});
    QVERIFY(start.waitForFinished(5000));
    QCOMPARE(start.exitCode(), 0);
    const QString slave = QString::fromLocal8Bit(start.readAllStandardOutput()).trimmed();
    // Everything exists by the time the parent returns.
    QVERIFY(slave.startsWith("/dev/pts/"));
    QCOMPARE(QFileInfo(link).symLinkTarget(), slave);
    QFile pidText(pidFile);
    QVERIFY(pidText.open(QIODevice::ReadOnly));
    // The process started above was only the parent and has ended, so the daemon's own pid has to
    // come from the pid file.
    const qint64 pid = pidText.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);
    QCOMPARE(lines("/proc/" + QString::number(pid) + "/comm"), QStringList{"zelvo-board"});

    LineClient client;
    QVERIFY(client.open(link));
    QVERIFY(client.send({'['}));
    QCOMPARE(client.read(3, 2000).size(), size_t(3));
    client.close();

    QProcess second;
    second.start(BoardProcess::program(), {"--daemon", "--pid-file", pidFile});
    QVERIFY(second.waitForFinished(5000));
    QVERIFY(second.exitCode() != 0); // one board a pid file
    // The refused start must leave the pid file as it was; overwriting it would put the running
    // board out of reach of --stop.
    QCOMPARE(lines(pidFile), QStringList{QString::number(pid)});

    QProcess stop;
    stop.start(BoardProcess::program(), {"--stop", "--pid-file", pidFile});
    QVERIFY(stop.waitForFinished(10000));
    QCOMPARE(stop.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(pidFile));
    // An ended process may stay a zombie until its parent collects it, so a missing stat file and
    // the state "Z" both count as ended. The state is the first thing after the last ")".
    const QStringList state = lines("/proc/" + QString::number(pid) + "/stat");
    QVERIFY(state.isEmpty() || state[0].section(')', -1).trimmed().startsWith('Z'));

    // With the pid file gone there is nothing to stop, and that counts as success, so --stop can
    // be repeated.
    QProcess again;
    again.start(BoardProcess::program(), {"--stop", "--pid-file", pidFile});
    QVERIFY(again.waitForFinished(5000));
    QCOMPARE(again.exitCode(), 0);
}

void TestBoardProgram::replaceTakesOver() {
    const QString pidFile = path("board.pid");
    BoardProcess first({"--pid-file", pidFile});
    QVERIFY(first.start());
    QCOMPARE(lines(pidFile), QStringList{QString::number(first.pid())});

    // The second board has to end the first and then put its own pid in the file. If the first
    // removed the file after that, the comparison with the second pid below would fail.
    BoardProcess second({"--replace", "--pid-file", pidFile});
    QVERIFY(second.start());
    QVERIFY(first.process().waitForFinished(5000)); // ended by SIGTERM, cleanly
    QCOMPARE(first.process().exitCode(), 0);
    QCOMPARE(lines(pidFile), QStringList{QString::number(second.pid())});
    QVERIFY(second.endWith(SIGTERM));
    QVERIFY(!QFileInfo::exists(pidFile));
}

void TestBoardProgram::oneBoardAPidFile() {
    // Boards started all at once on one pid file: one runs, the others are refused, and
    // --stop ends the one that runs, so none is left that nothing can reach.
    const QString pidFile = path("board.pid");
    constexpr int boards = 12;
    std::vector<std::unique_ptr<QProcess>> starts;
    for (int i = 0; i < boards; ++i) {
        starts.push_back(std::make_unique<QProcess>());
        // Each board gets a link of its own, so the pid file is the one thing they compete for,
        // and the links left tell how many are running.
        starts.back()->start(BoardProcess::program(),
                             {"--daemon", "--pid-file", pidFile, "--link",
                              path("board" + QString::number(i))});
    }
    int running = 0;
    for (auto& start : starts) {
        QVERIFY(start->waitForFinished(10000));
        if (start->exitCode() == 0) {
            ++running;
        } else {
            // A refused board may find the winner running or still starting. Which message comes
            // depends on timing, so both are accepted.
            const QByteArray errors = start->readAllStandardError();
            QVERIFY2(errors.contains("a board already runs") || errors.contains("is starting"),
                     errors.constData());
        }
    }
    QCOMPARE(running, 1);
    // System is needed because the links lead to terminal devices, not to plain files. The pattern
    // also matches board.pid, which is taken out again.
    QStringList links = QDir(dir_->path()).entryList({"board?*"}, QDir::System | QDir::AllEntries);
    links.removeAll("board.pid");
    QCOMPARE(links.size(), 1);

    QProcess stop;
    stop.start(BoardProcess::program(), {"--stop", "--pid-file", pidFile});
    QVERIFY(stop.waitForFinished(10000));
    QCOMPARE(stop.exitCode(), 0);
    // Every board removes its link as it ends: none is left running.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList());
}

void TestBoardProgram::linkOfARunningBoard() {
    const QString link = path("board");
    BoardProcess first({"--link", link});
    QVERIFY(first.start());

    // A second board on the same name is refused while the first runs.
    QProcess second;
    second.start(BoardProcess::program(), {"--link", link});
    QVERIFY(second.waitForFinished(5000));
    QCOMPARE(second.exitCode(), 1);
    // Standard output is where the slave path goes, so a refused board must leave it empty.
    QVERIFY(second.readAllStandardOutput().isEmpty());
    const QByteArray errors = second.readAllStandardError();
    QVERIFY2(errors.contains("still runs") && errors.contains("--force"), errors.constData());
    QCOMPARE(QFileInfo(link).symLinkTarget(), first.slavePath());

    // --force takes it over; the first board, ending, leaves the link it no longer owns.
    BoardProcess third({"--link", link, "--force"});
    QVERIFY(third.start());
    QCOMPARE(QFileInfo(link).symLinkTarget(), third.slavePath());
    QVERIFY(first.endWith(SIGTERM));
    QCOMPARE(QFileInfo(link).symLinkTarget(), third.slavePath());
    QVERIFY(third.endWith(SIGTERM));
    QVERIFY(!QFileInfo(link).isSymLink());
}

// A reply must have "fewest" to "most" bytes and be there no sooner than earliestMs after the
// command. "garbage-after=3" adds three bytes to the two that answer "K 3", hence 5.
void TestBoardProgram::faults_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<std::vector<uint8_t>>("command");
    QTest::addColumn<int>("fewest");
    QTest::addColumn<int>("most");
    QTest::addColumn<double>("earliestMs");

    const std::vector<uint8_t> k3 = {'K', 3};
    const std::vector<uint8_t> a = {'A'};
    QTest::newRow("healthy") << QStringList{} << k3 << 2 << 2 << 0.0;
    QTest::newRow("silent") << QStringList{"--fault", "silent"} << k3 << 0 << 0 << 0.0;
    QTest::newRow("garbage, K") << QStringList{"--fault", "garbage"} << k3 << 2 << 2 << 0.0;
    QTest::newRow("garbage, capture")
        << QStringList{"--fault", "garbage", "--force", "A0=512"} << a << 640 << 640 << 0.0;
    QTest::newRow("garbage-after=3")
        << QStringList{"--fault", "garbage-after=3"} << k3 << 5 << 5 << 0.0;
    // If each byte is dropped or kept by an even chance of its own, losing none or all of 640 has
    // odds of 2 to the -639, so this range does not fail by bad luck.
    QTest::newRow("drop=50") << QStringList{"--fault", "drop=50"} << a << 1 << 639 << 0.0;
    QTest::newRow("--latency 50") << QStringList{"--latency", "50"} << k3 << 2 << 2 << 50.0;
    QTest::newRow("late=50") << QStringList{"--fault", "late=50"} << k3 << 2 << 2 << 50.0;
}

void TestBoardProgram::faults() {
    QFETCH(QStringList, arguments);
    QFETCH(std::vector<uint8_t>, command);
    QFETCH(int, fewest);
    QFETCH(int, most);
    QFETCH(double, earliestMs);

    BoardProcess board(arguments);
    QVERIFY(board.start());
    LineClient client;
    QVERIFY(client.open(board.slavePath()));
    const double sent = nowMs();
    QVERIFY(client.send(command));
    // At least one byte is asked for even where none is expected, so the silent row waits the full
    // two seconds for it.
    std::vector<uint8_t> reply = client.read(size_t(std::max(fewest, 1)), 2000);
    const double firstMs = nowMs() - sent;
    // Whatever else comes within a while; never more than "most".
    const std::vector<uint8_t> rest = client.read(size_t(most + 1), 300);
    reply.insert(reply.end(), rest.begin(), rest.end());
    // The second read asked for up to most + 1 bytes, so a reply that is too long is seen and
    // fails here.
    QVERIFY2(int(reply.size()) >= fewest && int(reply.size()) <= most,
             qPrintable(QString::number(reply.size())));
    if (!reply.empty()) QVERIFY2(firstMs >= earliestMs, qPrintable(QString::number(firstMs)));
    // A0 pinned at 512 gives the capture byte 512 / 4 = 128, so an honest capture would be full of
    // 128s. Bytes spread evenly over 256 values would hold about 640 / 256 = 2.5 of them, well
    // under 20.
    if (arguments.contains("A0=512")) QVERIFY(std::count(reply.begin(), reply.end(), 128) < 20);
    QVERIFY(board.endWith(SIGTERM));
}

void TestBoardProgram::hangupAfter() {
    const QString link = path("board");
    BoardProcess board({"--fault", "hangup-after=5", "--link", link});
    QVERIFY(board.start());
    LineClient client;
    QVERIFY(client.open(link));
    std::vector<uint8_t> got;
    // Three replies of two bytes would be six, but the line ends after five, so the last read gets
    // a single byte.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(client.send({'K', 0}));
        const std::vector<uint8_t> reply = client.read(2, 1000);
        got.insert(got.end(), reply.begin(), reply.end());
    }
    QCOMPARE(got.size(), size_t(5));
    QVERIFY(client.waitHangUp(2000));
    uint8_t byte = 0;
    // On a terminal that has been hung up, read() returns 0 or an error instead of waiting for
    // more.
    QVERIFY(::read(client.fd(), &byte, 1) <= 0);
    QVERIFY(board.process().waitForFinished(5000));
    QCOMPARE(board.process().exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestBoardProgram::capturesTakeTheirTime_data() {
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<double>("leastMs");

    // 639 sample intervals of timeBase * 16 us; only ever a lower bound.
    QTest::newRow("1 ms/div") << 1 << 10.0;
    // 639 * 5 * 16 us is 51.12 ms, rounded down.
    QTest::newRow("5 ms/div") << 5 << 50.0;
}

void TestBoardProgram::capturesTakeTheirTime() {
    QFETCH(int, timeBase);
    QFETCH(double, leastMs);

    BoardProcess board({});
    QVERIFY(board.start());
    LineClient client;
    QVERIFY(client.open(board.slavePath()));
    QVERIFY(client.send({'D', uint8_t(timeBase)}));
    // The clock starts after "D" has gone and before "A" goes, so the time measured covers the
    // whole capture.
    const double sent = nowMs();
    QVERIFY(client.send({'A'}));
    QCOMPARE(client.read(640, 5000).size(), size_t(640));
    QVERIFY2(nowMs() - sent >= leastMs, qPrintable(QString::number(nowMs() - sent)));
    QVERIFY(board.endWith(SIGTERM));
}

void TestBoardProgram::idleCostsNothing() {
    BoardProcess board({"--no-pace"});
    QVERIFY(board.start());
    LineClient client;
    QVERIFY(client.open(board.slavePath()));
    // A client that asks for far more than the line holds and never reads.
    for (int i = 0; i < 200; ++i)
        QVERIFY(client.send({'A'}));
    // 200 captures of 640 bytes are 128000 bytes, and nobody reads them. The pause lets the line
    // fill up, so that the processor time taken next is that of a board which cannot write.
    QThread::msleep(200);
    const double before = cpuMs(board.pid());
    QThread::msleep(500);
    // A board spinning on a full line, or on nothing, would burn the whole half second.
    QVERIFY2(cpuMs(board.pid()) - before < 100,
             qPrintable(QString::number(cpuMs(board.pid()) - before)));
    // And it still answers once the client reads again.
    while (!client.read(4096, 50).empty()) {
    }
    // The loop above reads until 50 ms pass without a byte, so the two bytes read next answer this
    // "K" and are not the rest of a capture.
    QVERIFY(client.send({'K', 3}));
    QCOMPARE(client.read(2, 2000).size(), size_t(2));
    QVERIFY(board.endWith(SIGTERM));
}

void TestBoardProgram::floodIsBounded_data() {
    QTest::addColumn<char>("unit");
    // True ends the board while the flooding client is still connected; false lets that client go
    // and asks whether the next one is served.
    QTest::addColumn<bool>("terminateDuring");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("zero bytes, then a new client") << '\0' << false << QStringList{};
    QTest::newRow("captures, then a new client") << 'A' << false << QStringList{};
    QTest::newRow("captures, SIGTERM meanwhile") << 'A' << true << QStringList{};
    // Every capture at once: the work each "A" costs is all the board does.
    QTest::newRow("unpaced captures, SIGTERM meanwhile")
        << 'B' << true << QStringList{"--no-pace"};
}

void TestBoardProgram::floodIsBounded() {
    QFETCH(char, unit);
    QFETCH(bool, terminateDuring);
    QFETCH(QStringList, arguments);

    // Standard error read separately: one line per ignored byte would drown it.
    QProcess board;
    board.start(BoardProcess::program(), arguments);
    QVERIFY(board.waitForStarted(5000));
    QVERIFY(board.waitForReadyRead(5000));
    const QString slave = QString::fromLocal8Bit(board.readLine()).trimmed();
    QVERIFY(slave.startsWith("/dev/pts/"));
    const long before = residentKb(board.processId());

    {
        LineClient client;
        QVERIFY(client.open(slave));
        const double end = nowMs() + 1000;
        // Floods for one second, until the lambda returns true. The result must be above 0, or the
        // board was not flooded and the checks below would prove nothing.
        QVERIFY(floodLine(client.fd(), unit, [&] { return nowMs() >= end; }) > 0);
        // Taken while the client is still open, since the board may drop what it has queued once
        // the client goes.
        const long grown = residentKb(board.processId()) - before;
        if (memoryTellsGrowth)
            QVERIFY2(grown < 16 * 1024, qPrintable(QString("%1 kB more").arg(grown)));
        if (terminateDuring) {
            ::kill(pid_t(board.processId()), SIGTERM);
            QVERIFY(board.waitForFinished(5000));
            QCOMPARE(board.exitCode(), 0);
            return;
        }
    }

    QThread::msleep(200); // as a user starts the next console
    LineClient next;
    QVERIFY(next.open(slave));
    QVERIFY(next.send({'K', 3}));
    QCOMPARE(next.read(2, 2000).size(), size_t(2));
    ::kill(pid_t(board.processId()), SIGTERM);
    QVERIFY(board.waitForFinished(5000));
    const QByteArray errors = board.readAllStandardError();
    // A line a second at most, with a count, not a line a byte.
    QVERIFY2(errors.size() < 2000, qPrintable(QString::number(errors.size())));
    if (unit == '\0') QVERIFY(errors.contains("ignored"));
}

void TestBoardProgram::endsWithItsOwner_data() {
    QTest::addColumn<bool>("daemon");
    QTest::newRow("in the foreground") << false;
    // The daemon's fork must not count as its owner going.
    QTest::newRow("as a daemon") << true;
}

void TestBoardProgram::endsWithItsOwner() {
    QFETCH(bool, daemon);
    QProcess owner;
    // A plain sleep plays the owner. Its 600 s are far longer than the test takes, so it is the
    // kill below that ends it.
    owner.start("sleep", {"600"});
    QVERIFY(owner.waitForStarted(5000));
    const QString link = path("board");
    const QString pidFile = path("board.pid");
    QStringList arguments{"--watch-pid", QString::number(owner.processId()), "--link", link,
                          "--pid-file", pidFile};
    if (daemon) arguments.prepend("--daemon");
    BoardProcess board(arguments);
    QVERIFY(board.start());
    // With --daemon the process started here is only the parent, which ends once the daemon runs.
    // From then on the board is known by its pid file alone.
    if (daemon) QVERIFY(board.process().waitForFinished(5000));
    const QString pid = lines(pidFile).value(0);
    QVERIFY(!pid.isEmpty());

    LineClient client;
    QVERIFY(client.open(link));
    QVERIFY(client.send({'K', 3}));
    QCOMPARE(client.read(2, 2000).size(), size_t(2));
    client.close();

    owner.kill();
    QVERIFY(owner.waitForFinished(5000));
    // The board removes its files as it ends.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(pidFile), 5000);
    // Checked without a further wait, so this relies on the link being removed before the pid
    // file.
    QVERIFY(!QFileInfo(link).isSymLink());
    if (!daemon) {
        // QTRY's event loop may have seen it end already.
        QVERIFY(board.process().state() == QProcess::NotRunning ||
                board.process().waitForFinished(5000));
        // NormalExit rules out death by a signal: the board has to end by itself when its owner
        // goes.
        QCOMPARE(board.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(board.process().exitCode(), 0);
    }
}

void TestBoardProgram::ownerMustExist() {
    QProcess gone;
    gone.start("true");
    QVERIFY(gone.waitForStarted(5000));
    // Read before the process is seen to end, because processId() is 0 afterwards. Waiting for it
    // then also collects it, so the number no longer names a process.
    const qint64 pid = gone.processId();
    QVERIFY(gone.waitForFinished(5000));
    const QString link = path("board");
    QProcess board;
    board.start(BoardProcess::program(), {"--watch-pid", QString::number(pid), "--link", link});
    QVERIFY(board.waitForFinished(5000));
    QVERIFY(board.exitCode() != 0);
    const QByteArray errors = board.readAllStandardError();
    QVERIFY2(errors.contains("cannot watch process"), errors.constData());
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestBoardProgram::informationOnly_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // how standard output starts
    QTest::addColumn<QString>("holds"); // what it holds besides
    QTest::addColumn<QString>("err");   // what standard error holds; empty: nothing
    const QString version = "zelvo-board " ZELVO_VERSION "\n";
    QTest::newRow("version") << QStringList{"--version"} << 0 << version << version << QString();
    QTest::newRow("version among others")
        << QStringList{"--seed", "3", "--version", "--noise", "0"} << 0 << version << version
        << QString();
    QTest::newRow("help") << QStringList{"--help"} << 0 << "usage: zelvo-board [options]"
                          << "  --version  " << QString();
    QTest::newRow("version with a value")
        << QStringList{"--version=2"} << 2 << QString() << QString() << "--version takes no value";
}

void TestBoardProgram::informationOnly() {
    // Asked what it is, the program answers and ends: no line opened, no link.
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, holds);
    QFETCH(QString, err);
    const QString link = dir_->filePath("link");
    QProcess board;
    board.start(BoardProcess::program(), arguments + QStringList{"--link", link});
    QVERIFY(board.waitForFinished(10000));
    QCOMPARE(board.exitStatus(), QProcess::NormalExit);
    QCOMPARE(board.exitCode(), status);
    const QString stdOut = QString::fromLocal8Bit(board.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(board.readAllStandardError());
    QVERIFY2(stdOut.startsWith(out) && stdOut.contains(holds), qPrintable(stdOut));
    // Where both texts are equal, the output must be exactly that and no more. In the row with an
    // error both are empty, so nothing may be printed on standard output.
    if (out == holds) QCOMPARE(stdOut, out);
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.contains(err), qPrintable(stdErr));
    QVERIFY(!QFileInfo(link).isSymLink());
}

QTEST_GUILESS_MAIN(TestBoardProgram)
#include "tst_board_program.moc"
