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

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QString ownTemporary(const QString& path) {
    return path + ".new-" + QString::number(getpid());
}

} // namespace

class TestBoardFiles : public QObject {
    Q_OBJECT
  private slots:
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
    QVERIFY(QFile::link(victim_, planted));

    std::string error;
    QVERIFY2(writePidFile(pidFile.toStdString(), 4242, error), error.c_str());
    QCOMPARE(contents(victim_), QByteArray("precious\n"));
    QCOMPARE(contents(pidFile), QByteArray("4242\n"));
    QVERIFY(!QFileInfo(pidFile).isSymLink());
    // No temporary file left behind.
    QStringList expected{"board.pid", "victim"};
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
    QVERIFY2(publishLink(link.toStdString(), "/dev/pts/77", error), error.c_str());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QString("/dev/pts/77"));
    // What was there is neither removed nor taken over.
    if (plantFolder)
        QVERIFY(QFileInfo(planted).isDir());
    else
        QCOMPARE(contents(planted), QByteArray("someone else's\n"));
    QCOMPARE(
        QDir(dir_->path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(),
        3);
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
    if (reader >= 0) ::close(reader);
    QVERIFY(!opened);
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
        byteLog.record(7, 75);
        byteLog.flush();
    }
    // The times count from this board's start, so an earlier run's lines would mislead.
    QCOMPARE(contents(log), QByteArray("7 75\n"));
}

QTEST_GUILESS_MAIN(TestBoardFiles)
#include "tst_board_files.moc"
