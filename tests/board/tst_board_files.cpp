// The board's pid file, published link and byte log in a folder where someone else
// may have planted links or files first.

#include "byte_log.h"
#include "pid_file.h"
#include "published_link.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace zelvo::board;

namespace {

// Falls back to a marker text when the file cannot be opened, so a missing or unreadable file
// fails a comparison visibly instead of passing for an empty one.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Creates the file or truncates an old one. The QFile closes when the function returns, so the
// text is in place before the code under test looks at the path.
bool writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// The process id here is the test's own. The claims and links below are made inside this same
// process, so code that built its temporary name from this pattern would run straight into the
// planted entry. With pid 812, board.pid becomes board.pid.new-812.
QString ownTemporary(const QString& path) {
    return path + ".new-" + QString::number(getpid());
}

} // namespace

// Each test plants something in a fresh folder, lets the board code act on the same name, then
// checks both the outcome and that the planted thing came through as it should. The victim file is
// the witness: a write that followed a planted link would change its text.
class TestBoardFiles : public QObject {
    Q_OBJECT
  private slots:
    // Qt Test calls this before each data row as well as before each plain test. Replacing the
    // pointer destroys the previous QTemporaryDir, which removes its folder, so nothing planted by
    // one row is seen by the next.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        victim_ = path("victim");
        QVERIFY(writeFile(victim_, "precious\n"));
    }
    void pidFileIgnoresPlantedLinks_data();
    void pidFileIgnoresPlantedLinks();
    void linkIgnoresPlantedNames_data();
    void linkIgnoresPlantedNames();
    void logRefusesAnythingButAFile_data();
    void logRefusesAnythingButAFile();
    void logEmptiesAnOldLog();
    void pidFileClaimedOnce();
    void stalePidFileTakenOver();
    void filesOfAnotherUserRefused_data();
    void filesOfAnotherUserRefused();
    void logStopsAtItsCap_data();
    void logStopsAtItsCap();

  private:
    QString path(const QString& name) const { return dir_->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir_;
    QString victim_;
};

void TestBoardFiles::pidFileIgnoresPlantedLinks_data() {
    QTest::addColumn<bool>("atTemporaryName");
    QTest::newRow("at the old temporary name") << true;
    QTest::newRow("at the pid file itself") << false;
}

void TestBoardFiles::pidFileIgnoresPlantedLinks() {
    QFETCH(bool, atTemporaryName);
    const QString pidFile = path("board.pid");
    const QString planted = atTemporaryName ? ownTemporary(pidFile) : pidFile;
    // The link leads to an existing, writable file, so a plain open for writing would succeed
    // silently and overwrite the victim.
    QVERIFY(QFile::link(victim_, planted));

    std::string error;
    {
        // The claim lives only in this block. Its destructor has to run before the folder is
        // listed below, because giving up the claim is what removes the pid file.
        auto claim = PidFileClaim::claim(pidFile.toStdString(), error);
        QVERIFY2(claim, error.c_str());
        QVERIFY2(claim->write(4242, error), error.c_str());
        QCOMPARE(contents(pidFile), QByteArray("4242\n"));
        // The right content alone would not be enough, since reading through a link that was
        // followed gives the same bytes. The name itself must have become a plain file.
        QVERIFY(!QFileInfo(pidFile).isSymLink());
    }
    QCOMPARE(contents(victim_), QByteArray("precious\n"));
    // Released with its claim; no temporary file left behind.
    QStringList expected{"victim"};
    // A link planted at the temporary name is not the board's and must survive. One planted at the
    // pid file's own name was replaced by the claim and went away with it, leaving the victim
    // alone in the folder.
    if (atTemporaryName) expected.append(QFileInfo(planted).fileName());
    expected.sort();
    QCOMPARE(QDir(dir_->path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             expected);
}

void TestBoardFiles::linkIgnoresPlantedNames_data() {
    QTest::addColumn<bool>("plantFolder");
    QTest::newRow("a file at the old temporary name") << false;
    QTest::newRow("a folder at the old temporary name") << true;
}

void TestBoardFiles::linkIgnoresPlantedNames() {
    QFETCH(bool, plantFolder);
    const QString link = path("board");
    const QString planted = ownTemporary(link);
    if (plantFolder)
        QVERIFY(QDir().mkdir(planted));
    else
        QVERIFY(writeFile(planted, "someone else's\n"));

    std::string error;
    // The target need not exist, because a symbolic link stores just the text of its path.
    QVERIFY2(publishLink(link.toStdString(), "/dev/pts/77", error), error.c_str());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QString("/dev/pts/77"));
    // What was there is neither removed nor taken over.
    if (plantFolder)
        QVERIFY(QFileInfo(planted).isDir());
    else
        QCOMPARE(contents(planted), QByteArray("someone else's\n"));
    // The three entries are the victim, the planted name and the published link; a forgotten
    // temporary would make four. QDir::System is needed because a link that is broken or leads to
    // a device would otherwise be left out of the list.
    QCOMPARE(
        QDir(dir_->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(),
        3);
    // Withdrawing takes the target as well as the link's name, and here it matches what was
    // published, so the link has to go.
    withdrawLink(link.toStdString(), "/dev/pts/77");
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestBoardFiles::logRefusesAnythingButAFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("symbolic link to a file") << "link";
    QTest::newRow("symbolic link to a missing file") << "dangling";
    QTest::newRow("named pipe with a reader") << "fifo";
    QTest::newRow("folder") << "folder";
}

void TestBoardFiles::logRefusesAnythingButAFile() {
    QFETCH(QString, kind);
    const QString log = path("board.log");
    int reader = -1;
    if (kind == "link") {
        QVERIFY(QFile::link(victim_, log));
    } else if (kind == "dangling") {
        // Opening with O_CREAT through this link would create the missing target, which is why the
        // end of the test checks that "elsewhere" does not exist.
        QVERIFY(QFile::link(path("elsewhere"), log));
    } else if (kind == "fifo") {
        QCOMPARE(mkfifo(log.toLocal8Bit().constData(), 0600), 0);
        // With a reader, an open for writing succeeds at once instead of blocking.
        reader = ::open(log.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    } else {
        QVERIFY(QDir().mkdir(log));
    }

    ByteLog byteLog;
    std::string error;
    const bool opened = byteLog.open(log.toStdString(), error);
    // Closed before the checks, because a failing QVERIFY returns from the function at once and
    // would leave the descriptor open.
    if (reader >= 0) ::close(reader);
    QVERIFY(!opened);
    // The message has to name the path, so a user can tell which file was refused.
    QVERIFY(error.find(log.toStdString()) != std::string::npos);
    QCOMPARE(contents(victim_), QByteArray("precious\n"));
    QVERIFY(!QFileInfo::exists(path("elsewhere")));
}

void TestBoardFiles::logEmptiesAnOldLog() {
    const QString log = path("board.log");
    QVERIFY(writeFile(log, "1 65\n2 66\n3 67\n"));
    {
        ByteLog byteLog;
        std::string error;
        QVERIFY2(byteLog.open(log.toStdString(), error), error.c_str());
        // A record is written as time, space, byte value in decimal and newline, so this one must
        // read "7 75".
        byteLog.record(7, 75);
        byteLog.flush();
    }
    // The times count from this board's start, so an earlier run's lines would mislead.
    QCOMPARE(contents(log), QByteArray("7 75\n"));
}

void TestBoardFiles::pidFileClaimedOnce() {
    const std::string pidFile = path("board.pid").toStdString();
    std::string error;
    // Both claims are made in one process, where classic fcntl record locks do not conflict with
    // each other. The refusal therefore has to hold within a process too, not just between two
    // boards.
    auto first = PidFileClaim::claim(pidFile, error);
    QVERIFY2(first, error.c_str());
    QVERIFY2(first->write(4242, error), error.c_str());
    // A second board on the same file, even a moment later, does not get it.
    QVERIFY(!PidFileClaim::claim(pidFile, error));
    QVERIFY2(error.find("a board already runs as 4242") != std::string::npos, error.c_str());
    // The refused attempt must not have emptied or rewritten the holder's file on its way to
    // failing.
    QCOMPARE(contents(path("board.pid")), QByteArray("4242\n"));
    // Dropping the claim removes the file and frees the name, so the next claim on the same path
    // succeeds without any clean-up.
    first.reset();
    QVERIFY(!QFileInfo::exists(path("board.pid")));
    auto second = PidFileClaim::claim(pidFile, error);
    QVERIFY2(second, error.c_str());
    QVERIFY2(second->write(77, error), error.c_str());
    QCOMPARE(contents(path("board.pid")), QByteArray("77\n"));
}

void TestBoardFiles::stalePidFileTakenOver() {
    // What a board killed with SIGKILL leaves: a file nobody holds.
    QVERIFY(writeFile(path("board.pid"), "123456789\n"));
    std::string error;
    auto claim = PidFileClaim::claim(path("board.pid").toStdString(), error);
    QVERIFY2(claim, error.c_str());
    QVERIFY2(claim->write(55, error), error.c_str());
    // The old text is longer than the new one, so digits left over from a write without truncation
    // would show here.
    QCOMPARE(contents(path("board.pid")), QByteArray("55\n"));
}

void TestBoardFiles::filesOfAnotherUserRefused_data() {
    QTest::addColumn<bool>("isLog");
    QTest::addColumn<int>("mode");
    QTest::newRow("pid file") << false << 0644;
    QTest::newRow("pid file writable by all") << false << 0666;
    QTest::newRow("log writable by all") << true << 0666;
}

void TestBoardFiles::filesOfAnotherUserRefused() {
    // Planted in a shared folder by someone else: the board's traffic or its claim
    // would be theirs to read or to hold.
    QFETCH(bool, isLog);
    QFETCH(int, mode);
    // Only a privileged process can give a file away, so an ordinary run skips these rows.
    if (geteuid() != 0) QSKIP("needs root to give a file to another user");
    const QString name = path(isLog ? "board.log" : "board.pid");
    QVERIFY(writeFile(name, "4242\n"));
    constexpr uid_t someoneElse = 54321;
    QCOMPARE(chown(name.toLocal8Bit().constData(), someoneElse, someoneElse), 0);
    // Set explicitly so the umask has no say. Root passes permission checks anyway, so the refusal
    // has to come from looking at the owner, not from a failed open.
    QCOMPARE(chmod(name.toLocal8Bit().constData(), mode_t(mode)), 0);
    std::string error;
    if (isLog) {
        ByteLog log;
        QVERIFY(!log.open(name.toStdString(), error));
    } else {
        QVERIFY(!PidFileClaim::claim(name.toStdString(), error));
    }
    QVERIFY2(error.find("belongs to another user") != std::string::npos, error.c_str());
    // Refusing must come before truncating: the other user's content is still whole.
    QCOMPARE(contents(name), QByteArray("4242\n"));
}

void TestBoardFiles::logStopsAtItsCap_data() {
    QTest::addColumn<int64_t>("cap");
    QTest::addColumn<int>("records");
    QTest::newRow("far past the cap") << int64_t(100) << 1000;
    QTest::newRow("just under it") << int64_t(40) << 5; // "1000 65\n" is 8 bytes
    QTest::newRow("no cap") << int64_t(0) << 1000;
}

void TestBoardFiles::logStopsAtItsCap() {
    QFETCH(int64_t, cap);
    QFETCH(int, records);
    const QString name = path("board.log");
    {
        ByteLog log;
        std::string error;
        QVERIFY2(log.open(name.toStdString(), error, cap), error.c_str());
        for (int i = 0; i < records; ++i) {
            // The time stays between 1000 and 9999, so a line is 8 bytes long whatever the index,
            // and the sums below rely on that. Flushing after each record makes the cap hold
            // across many small writes, not just one large one.
            log.record(1000 + i % 9000, 65);
            log.flush();
        }
    }
    const QByteArray all = contents(name);
    QVERIFY(all.endsWith('\n'));
    QList<QByteArray> lines = all.split('\n');
    // The text ends in a newline, so split yields an empty last piece that is not a line.
    lines.removeLast();
    // Reaching the cap exactly is not passing it: 5 records make 40 bytes, which a cap of 40 still
    // takes in full. A cap of 0 means no limit.
    const bool full = cap > 0 && int64_t(records) * 8 > cap;
    if (!full) {
        QCOMPARE(lines.size(), records);
        return;
    }
    // Whole records up to the cap, then one line that says so.
    QVERIFY2(lines.last().contains("log full"), lines.last().constData());
    QCOMPARE(all.count("log full"), 1);
    // The closing notice and its newline may lie beyond the cap; the records before it may not.
    // With a cap of 100, 12 records take 96 bytes and a 13th would make 104.
    QVERIFY(all.size() - lines.last().size() - 1 <= cap);
    for (int i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(lines[i].endsWith(" 65"), lines[i].constData());
    // Guards against stopping far too early. For a cap of 100 it asks for 12 lines, notice
    // included, so at least 11 records.
    QVERIFY(lines.size() >= int(cap / 8));
}

QTEST_GUILESS_MAIN(TestBoardFiles)
#include "tst_board_files.moc"
