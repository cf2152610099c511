// Where zelvo-record's records go: links in shared folders, devices and FIFOs,
// stalled readers, a full disk, the umask and the checks made before measuring.
#include "record_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace recordtest;

namespace {

// The effective user decides, since that is what the kernel checks for chown, mknod and the files
// under /proc/sys.
bool runAsRoot() {
    return ::geteuid() == 0;
}

// A user of its own for the length of a test, so a file can belong to someone else.
class ThrowawayUser {
  public:
    // The process id in the name keeps two test runs at the same time from claiming one account.
    // On failure uid_ keeps its 0, which made() reports, so callers must ask made() before using
    // uid() or gid().
    ThrowawayUser() : name_(QString("zrec%1").arg(::getpid())) {
        if (QProcess::execute("useradd", {"--system", "--no-create-home", "--shell",
                                          "/usr/sbin/nologin", name_}) != 0)
            return;
        // getpwnam answers with static storage that a later lookup may overwrite, so the two
        // numbers are copied out and the pointer is dropped.
        if (const passwd* entry = ::getpwnam(name_.toLocal8Bit().constData())) {
            uid_ = entry->pw_uid;
            gid_ = entry->pw_gid;
        }
    }
    ~ThrowawayUser() { QProcess::execute("userdel", {name_}); }
    // 0 is root's id and is not given to a new system user, so it can stand for "no user was
    // made".
    bool made() const { return uid_ != 0; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

  private:
    QString name_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// fs.protected_symlinks off for the length of a test: the kernel then follows
// another user's link in a sticky folder, as the audit's machine did.
class LinksUnprotected {
  public:
    // The old value has to be read before "0" is written, or there would be nothing to restore.
    // The setting holds for the whole machine, not just this process, so keep the object's life
    // short.
    LinksUnprotected() {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) before_ = file.readAll().trimmed();
        set("0");
    }
    ~LinksUnprotected() {
        if (!before_.isEmpty()) set(before_);
    }

  private:
    static constexpr const char* path = "/proc/sys/fs/protected_symlinks";
    // Without the right to write there, open fails and the setting quietly stays as it was. The
    // newline added here is the one trimmed when the old value was read.
    static void set(const QByteArray& value) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(value + "\n");
    }
    // Empty when the setting could not be read; the destructor then writes nothing back.
    QByteArray before_;
};

// lstat describes a link itself and not what it points to. The result carries the file type bits
// along with the permissions, so a FIFO replaced by a plain file compares as different; a path
// that cannot be examined gives 0.
mode_t fileMode(const QString& path) {
    struct stat st {};
    return ::lstat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_mode : 0;
}

// CRLF and LF logs count alike: "a\r\nb\r\n" gives "a" and "b", and the empty piece after the last
// newline is dropped.
QStringList lines(const QByteArray& text) {
    QStringList out;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty()) out << QString::fromUtf8(line).remove('\r');
    return out;
}

// The temporary folder's path in place of each "@".
QStringList placed(QStringList arguments, const QString& folder) {
    // The list was passed by value, so the edit stays in this copy and the fetched test row keeps
    // its "@".
    for (QString& argument : arguments)
        argument.replace("@", folder);
    return arguments;
}

// Seven columns, hence the six commas that fullDiskKeepsCompleteRecords() looks for in each row,
// and the CRLF ending that CSV logs carry.
const QByteArray meterHeader = "time,a2_v,a3_v,d5_hz,a4_pf,a4_kohm,a7_ohm\r\n";

} // namespace

// Qt Test calls each "_data" slot first and then runs its partner once per row, so the names must
// stay paired. Tests share no state: each run makes its own temporary folder and board, and judges
// the recorder by its exit status, its messages and the files it leaves. The statuses expected
// here are 0 for success, 1 for an output that cannot be used and 3 for a silent board.
class TestRecordOutput : public QObject {
    Q_OBJECT
  private slots:
    void linkInSharedFolder_data();
    void linkInSharedFolder();
    void specialFilesStayWhatTheyAre_data();
    void specialFilesStayWhatTheyAre();
    void stopWhileOutputStalls_data();
    void stopWhileOutputStalls();
    void existingFileKeptWhenBoardIsSilent_data();
    void existingFileKeptWhenBoardIsSilent();
    void fullDiskKeepsCompleteRecords_data();
    void fullDiskKeepsCompleteRecords();
    void umaskHonoured_data();
    void umaskHonoured();
    void infoWritesItsFile_data();
    void infoWritesItsFile();
    void outputCheckedBeforeMeasuring_data();
    void outputCheckedBeforeMeasuring();
    void appendAddsToTheLog_data();
    void appendAddsToTheLog();
    void streamsByTheirNames_data();
    void streamsByTheirNames();
};

// Both owners are tried with and without --append, because appending opens an existing file in
// place while a fresh log may be put there in another way. The recorder has to refuse all four.
void TestRecordOutput::linkInSharedFolder_data() {
    QTest::addColumn<bool>("otherUser"); // the link belongs to another user
    QTest::addColumn<QStringList>("extra");
    QTest::newRow("own link") << false << QStringList();
    QTest::newRow("own link, appended") << false << QStringList{"--append"};
    QTest::newRow("another user's link") << true << QStringList();
    QTest::newRow("another user's link, appended") << true << QStringList{"--append"};
}

// A link in a sticky, world-writable folder points at a file outside it. The recorder is told to
// write to the link and must leave both the link and the file behind it untouched.
void TestRecordOutput::linkInSharedFolder() {
    QFETCH(bool, otherUser);
    QFETCH(QStringList, extra);
    // Checked first, so a skipped row has made no folder, user or change to the kernel setting.
    if (otherUser && !runAsRoot()) QSKIP("a second user needs root to make; run as root to try");
    QTemporaryDir dir;
    const QString shared = dir.filePath("shared");
    QVERIFY(QDir().mkdir(shared));
    // 01777 is the mode of /tmp: anyone may add files, and the sticky bit limits who may remove
    // them. It takes a separate chmod because mkdir's mode is cut by the umask.
    QVERIFY(::chmod(shared.toLocal8Bit().constData(), 01777) == 0);
    const QString victim = dir.filePath("victim.csv");
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("precious\r\n");
    file.close();
    const QString link = shared + "/log.csv";
    QVERIFY(QFile::link(victim, link));

    // Destruction runs in reverse order: the kernel setting comes back first, then the user is
    // deleted. This also holds when a failed QVERIFY or a QSKIP returns early.
    std::unique_ptr<ThrowawayUser> user;
    std::unique_ptr<LinksUnprotected> unprotected;
    if (otherUser) {
        user = std::make_unique<ThrowawayUser>();
        if (!user->made()) QSKIP("useradd could not make a second user here");
        // lchown changes the owner of the link; chown would follow it and give away the victim
        // file instead.
        QVERIFY(::lchown(link.toLocal8Bit().constData(), user->uid(), user->gid()) == 0);
        // With the protection on, the kernel itself would refuse to follow the link, and the row
        // would not show whether the recorder does. It is switched off after the user exists, so
        // the skip above leaves the setting alone.
        unprotected = std::make_unique<LinksUnprotected>();
    }
    Board board;
    QVERIFY(board.start());
    const Result result =
        record(QStringList{"meters", "--port", board.port(), "--count", "1", "-o", link} + extra);
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains("shared folder"), result.err);
    QCOMPARE(readFile(victim), QByteArray("precious\r\n"));
    // A log renamed over the link would also leave the victim intact, so the link itself is
    // checked too.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(board.logged(), QList<int>()); // refused before measuring
}

void TestRecordOutput::specialFilesStayWhatTheyAre_data() {
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("start"); // what a FIFO's reader gets first
    QTest::newRow("FIFO, CSV log") << "fifo" << QStringList{"meters", "--count", "2", "--every", "0"}
                                   << 0 << QByteArray("time,");
    QTest::newRow("FIFO, PNG") << "fifo" << QStringList{"capture", "--format", "png"} << 0
                               << QByteArray("\x89PNG");
    QTest::newRow("FIFO, SVG curve")
        << "fifo" << QStringList{"curve", "--format", "svg"} << 0 << QByteArray("<?xml");
    QTest::newRow("copy of /dev/null, PNG")
        << "null" << QStringList{"capture", "--format", "png"} << 0 << QByteArray();
    QTest::newRow("copy of /dev/full, PNG")
        << "full" << QStringList{"capture", "--format", "png"} << 1 << QByteArray();
}

// The output path already exists as a FIFO or a device. The recorder has to write into it, where a
// temporary file renamed over the path would turn it into a plain file.
void TestRecordOutput::specialFilesStayWhatTheyAre() {
    QFETCH(QString, node);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, start);
    QTemporaryDir dir;
    const QString path = dir.filePath("out");
    const QByteArray name = path.toLocal8Bit();
    int reader = -1;
    if (node == "fifo") {
        QVERIFY(::mkfifo(name.constData(), 0600) == 0);
        // Opened before the recorder starts, so that its open for writing finds a reader and does
        // not block. O_NONBLOCK lets this open return without a writer and lets later reads return
        // at once when the pipe is empty.
        reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    } else {
        if (!runAsRoot()) QSKIP("device nodes need root to make; run as root to try");
        // Major 1 holds the memory devices: minor 3 is null, which swallows everything, and minor
        // 7 is full, where each write fails with ENOSPC.
        QVERIFY(::mknod(name.constData(), S_IFCHR | 0666, makedev(1, node == "null" ? 3 : 7)) ==
                0);
    }
    // Read back rather than assumed, since the umask may have taken bits from the mode asked for.
    const mode_t before = fileMode(path);

    Board board;
    QVERIFY(board.start());
    QProcess process;
    startRecord(process, arguments + QStringList{"--port", board.port(), "-o", path});
    QByteArray got;
    char buffer[65536];
    // The FIFO is emptied every 20 ms while the recorder runs. A picture larger than the pipe
    // would otherwise block its writer, and the process would never finish. waitForFinished also
    // returns false when the program could not be started, so the state check keeps that from
    // looping forever.
    while (!process.waitForFinished(20)) {
        QVERIFY2(process.state() != QProcess::NotRunning, "the recorder did not start");
        for (ssize_t n; reader >= 0 && (n = ::read(reader, buffer, sizeof buffer)) > 0;)
            got.append(buffer, n);
    }
    // Bytes written between the last read and the exit are still in the pipe; they must be fetched
    // before the reader is closed.
    for (ssize_t n; reader >= 0 && (n = ::read(reader, buffer, sizeof buffer)) > 0;)
        got.append(buffer, n);
    if (reader >= 0) ::close(reader);
    const QByteArray err = process.readAllStandardError();
    QCOMPARE(process.exitCode(), status);
    if (status == 1) QVERIFY2(err.contains("No space left"), err);
    QCOMPARE(fileMode(path), before); // the same kind of file, not one renamed over it
    QVERIFY2(got.startsWith(start), got.left(40));
}

void TestRecordOutput::stopWhileOutputStalls_data() {
    QTest::addColumn<QString>("stall");
    QTest::addColumn<int>("signal");
    QTest::newRow("FIFO without a reader, SIGTERM") << "no reader" << SIGTERM;
    QTest::newRow("FIFO without a reader, Ctrl-C") << "no reader" << SIGINT;
    QTest::newRow("full FIFO, Ctrl-C") << "full FIFO" << SIGINT;
    QTest::newRow("full FIFO, hang-up") << "full FIFO" << SIGHUP;
    QTest::newRow("full standard output, SIGTERM") << "full output" << SIGTERM;
    QTest::newRow("full standard output, hang-up") << "full output" << SIGHUP;
}

// The recorder is brought to a blocking open or a blocking write, then signalled. It must end with
// status 0 and release the port, which a second run on the same board proves.
void TestRecordOutput::stopWhileOutputStalls() {
    QFETCH(QString, stall);
    QFETCH(int, signal);
    Board board;
    QVERIFY(board.start());
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo");
    QStringList arguments{"meters", "--port", board.port(), "--every", "0"};
    int reader = -1;
    int writer = -1;
    if (stall == "full output") {
        int ends[2];
        // O_CLOEXEC keeps the child from inheriting the original ends; the copy that dup2 makes on
        // standard output does not carry that flag. The two ends have separate status flags, so
        // the writer can be made blocking while the reader stays nonblocking.
        QVERIFY(::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0);
        reader = ends[0];
        writer = ends[1];
        ::fcntl(writer, F_SETFL, 0); // the recorder gets a blocking pipe, as from a shell
    } else {
        QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
        arguments << "-o" << fifo;
        // In the "no reader" rows reader stays -1, and opening the FIFO for writing has nobody to
        // meet.
        if (stall == "full FIFO")
            reader = ::open(fifo.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    // A Linux pipe normally holds 64 KiB, which would take far more records to fill.
    if (reader >= 0) ::fcntl(reader, F_SETPIPE_SZ, 8192); // fills in a few records
    QProcess process;
    startRecord(process, arguments, [writer] {
        if (writer >= 0) ::dup2(writer, STDOUT_FILENO);
    });
    QVERIFY(process.waitForStarted());
    // The test's own copy goes, leaving the recorder's standard output as the writing end.
    if (writer >= 0) ::close(writer);
    if (reader >= 0) {
        // Stalled once the pipe holds many records and takes no more.
        int queued = 0;
        // Counts polls in a row that found the same number of bytes, above 1000. If 8000 bytes are
        // queued and the next poll finds 8000, it rises by one; 8060 sets it back to 0. An empty
        // pipe before the first record is steady too, which the 1000 rules out.
        int steady = 0;
        // Twelve steady polls of 25 ms mean 300 ms without progress; the loop gives up after 400
        // polls, about 10 seconds.
        for (int i = 0; i < 400 && steady < 12; ++i) {
            QTest::qWait(25);
            int now = 0;
            ::ioctl(reader, FIONREAD, &now);
            steady = now == queued && now > 1000 ? steady + 1 : 0;
            queued = now;
        }
        QVERIFY2(steady >= 12, QByteArray::number(queued));
    } else {
        // With no reader there is no pipe to measure, so a fixed wait has to do.
        QTest::qWait(300); // time to reach the FIFO
    }
    ::kill(pid_t(process.processId()), signal);
    // The reader stays open and unread until the recorder has ended. Closing it earlier would
    // break the pipe and free the stalled write, and the signal would no longer be what is tested.
    const Result result = finish(process, 10000);
    if (reader >= 0) ::close(reader);
    QCOMPARE(result.status, 0);
    // The port was given back.
    QCOMPARE(record({"info", "--port", board.port()}).status, 0);
}

// No row passes --format: the file name's ending picks the format.
void TestRecordOutput::existingFileKeptWhenBoardIsSilent_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");
    QTest::newRow("meters, CSV") << QStringList{"meters"} << "log.csv";
    QTest::newRow("meters, JSON lines") << QStringList{"meters"} << "log.jsonl";
    QTest::newRow("curve, CSV") << QStringList{"curve"} << "curve.csv";
    QTest::newRow("capture, SVG") << QStringList{"capture"} << "trace.svg";
}

// Opening the output must not truncate it before the first answer arrives, or a run against a dead
// board would cost the user an earlier log.
void TestRecordOutput::existingFileKeptWhenBoardIsSilent() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("an earlier run\n");
    file.close();
    Board board({"--fault", "silent"});
    QVERIFY(board.start());
    const Result result = record(arguments + QStringList{"--port", board.port(), "-o", path});
    QCOMPARE(result.status, 3);
    QCOMPARE(readFile(path), QByteArray("an earlier run\n"));
    // Hidden entries are listed as well, so a temporary file left under a dot name would fail the
    // test.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{name}); // nothing left beside it
}

// The limits fall inside a record. The header takes 43 bytes and the sample row 64, so the
// appended log starts at 107; four more rows of that length reach 363, and a fifth would need 427,
// past the limit of 400. The meters rows have no --count and run until writing fails.
void TestRecordOutput::fullDiskKeepsCompleteRecords_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("before"); // the log as it was
    QTest::addColumn<int>("limit");         // bytes the file may grow to
    QTest::newRow("CSV log") << QStringList{"meters", "--every", "0"} << "log.csv" << QByteArray()
                             << 300;
    QTest::newRow("JSON lines log")
        << QStringList{"meters", "--every", "0"} << "log.jsonl" << QByteArray() << 500;
    QTest::newRow("CSV log, appended")
        << QStringList{"meters", "--every", "0", "--append"} << "log.csv"
        << meterHeader + "2026-12-24T10:00:00.000+00:00,2.488,1.667,1000,469,10.008,2196\r\n"
        << 400;
    QTest::newRow("curve, CSV") << QStringList{"curve"} << "curve.csv" << QByteArray() << 600;
}

// A log cut off by a full disk must keep what was there before, gain at least some data and end on
// a whole record.
void TestRecordOutput::fullDiskKeepsCompleteRecords() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    QFETCH(int, limit);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    // The block ends the QFile's life, which flushes and closes it before the recorder opens the
    // same path.
    if (!before.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
    }
    Board board;
    QVERIFY(board.start());
    // A file size limit fills the disk at `limit` bytes.
    const Result result =
        record(arguments + QStringList{"--port", board.port(), "-o", path}, [limit] {
            // A write that crosses the limit is cut short by the kernel, which is how half a
            // record can reach the file. Later writes raise SIGXFSZ or, where that is ignored,
            // fail with EFBIG. The limit belongs to the recorder's process, so the test's own
            // writes are not affected.
            const rlimit size{rlim_t(limit), rlim_t(limit)};
            ::setrlimit(RLIMIT_FSIZE, &size);
        });
    QCOMPARE(result.status, 1);
    QVERIFY2(result.err.contains("cannot write"), result.err);
    const QByteArray text = readFile(path);
    // The size must have grown beyond the old content; otherwise a recorder that wrote nothing at
    // all would pass.
    QVERIFY2(text.startsWith(before) && text.size() > before.size() && text.size() <= limit &&
                 text.endsWith('\n'),
             text);
    const QStringList rows = lines(text);
    QVERIFY(rows.size() >= 2);
    // The first line is the header in a CSV log. A row torn in an earlier column lacks commas; one
    // torn in its last column has all six and is caught by the newline check above.
    for (const QString& row : rows.mid(1)) {
        if (name.endsWith(".jsonl"))
            QVERIFY2(QJsonDocument::fromJson(row.toUtf8()).isObject(), qPrintable(row));
        else
            QVERIFY2(row.count(',') == 6, qPrintable(row));
    }
}

// The expected mode is 0666 without the mask's bits: 0666 with umask 027 gives 0640. Pictures,
// logs and info each have a row, since they need not create their files in the same way.
void TestRecordOutput::umaskHonoured_data() {
    QTest::addColumn<int>("mask");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("mode");
    QTest::newRow("PNG, umask 077") << 077 << QStringList{"capture"} << "trace.png" << 0600;
    QTest::newRow("SVG, umask 022") << 022 << QStringList{"curve"} << "curve.svg" << 0644;
    QTest::newRow("CSV, umask 002") << 002 << QStringList{"meters", "--count", "1"} << "log.csv"
                                    << 0664;
    QTest::newRow("info, umask 027") << 027 << QStringList{"info"} << "info.txt" << 0640;
}

// The umask is set for the recorder alone. A temporary file created as 0600 and renamed into place
// would keep that mode and fail the rows that expect more.
void TestRecordOutput::umaskHonoured() {
    QFETCH(int, mask);
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QFETCH(int, mode);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    Board board;
    QVERIFY(board.start());
    const Result result = record(arguments + QStringList{"--port", board.port(), "-o", path},
                                 [mask] { ::umask(mode_t(mask)); });
    QCOMPARE(result.status, 0);
    // 07777 drops the file type bits that fileMode() includes, leaving the permissions to compare.
    QCOMPARE(int(fileMode(path) & 07777), mode);
}

void TestRecordOutput::infoWritesItsFile_data() {
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("text") << QStringList() << QByteArray("board: answered \"K\" 2");
    QTest::newRow("JSON lines") << QStringList{"--format", "jsonl"}
                                << QByteArray("\"answered\":true");
}

// The name's ending, ".out", suggests no format, so the first row shows the default and the second
// the effect of --format. Standard output must stay empty, as the report goes to the file instead
// of being copied there.
void TestRecordOutput::infoWritesItsFile() {
    QFETCH(QStringList, extra);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const QString path = dir.filePath("info.out");
    Board board;
    QVERIFY(board.start());
    const Result result = record(QStringList{"info", "--port", board.port(), "-o", path} + extra);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, QByteArray());
    QVERIFY2(readFile(path).contains(expected), readFile(path));
}

// "@" becomes the temporary folder, which exists while "@/missing" does not. Alone, "@" names an
// existing folder as the output file.
void TestRecordOutput::outputCheckedBeforeMeasuring_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("picture into a missing folder")
        << QStringList{"curve", "-o", "/nonexistent/dir/d.svg"} << "/nonexistent/dir";
    QTest::newRow("log into a missing folder")
        << QStringList{"meters", "-o", "@/missing/log.csv"} << "@/missing";
    QTest::newRow("appended into a missing folder")
        << QStringList{"meters", "--append", "-o", "@/missing/log.csv"} << "@/missing";
    QTest::newRow("series of pictures into a missing folder")
        << QStringList{"capture", "--count", "2", "-o", "@/missing/run.png"} << "@/missing";
    QTest::newRow("a folder for a picture")
        << QStringList{"capture", "--format", "png", "-o", "@"} << "is a folder";
}

// A bad output path has to be reported before the board is asked for anything, so nobody waits
// through a measurement that cannot be saved.
void TestRecordOutput::outputCheckedBeforeMeasuring() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    Board board;
    QVERIFY(board.start());
    const Result result =
        record(placed(arguments, dir.path()) + QStringList{"--port", board.port()});
    QCOMPARE(result.status, 1);
    // The expected message gets the same folder in place of "@" as the arguments did.
    QVERIFY2(result.err.contains(message.replace("@", dir.path()).toLocal8Bit()), result.err);
    QCOMPARE(board.logged(), QList<int>());
}

// A null "before" means that no file exists, an empty one that a file of no bytes does; isEmpty()
// is true for both, isNull() just for the first.
void TestRecordOutput::appendAddsToTheLog_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<int>("header"); // 1: a CSV header line, once
    QTest::newRow("CSV onto a log")
        << "log.csv"
        << meterHeader + "2026-12-24T10:00:00.000+00:00,2.488,1.667,1000,469,10.008,2196\r\n" << 1;
    QTest::newRow("CSV onto an empty file") << "log.csv" << QByteArray("") << 1;
    QTest::newRow("CSV onto nothing") << "new.csv" << QByteArray() << 1;
    QTest::newRow("JSON lines onto a log") << "log.jsonl" << QByteArray("{\"time\":\"x\"}\n") << 0;
}

void TestRecordOutput::appendAddsToTheLog() {
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    QFETCH(int, header);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    struct stat was {};
    // The inode is noted after the file is written and closed, for comparison once the recorder
    // has run.
    if (!before.isNull()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
        file.close();
        QVERIFY(::stat(path.toLocal8Bit().constData(), &was) == 0);
    }
    Board board;
    QVERIFY(board.start());
    const Result result = record(
        {"meters", "--port", board.port(), "--count", "2", "--every", "0", "--append", "-o", path});
    QCOMPARE(result.status, 0);
    const QByteArray text = readFile(path);
    QVERIFY2(text.startsWith(before), text);
    QCOMPARE(text.count("time,a2_v"), header);
    // Two records are added, plus a header if the log held nothing: a CSV log of 2 lines becomes
    // 4, an empty one 0 + 1 + 2 = 3, and a JSON lines log of 1 line becomes 3.
    QCOMPARE(lines(text).size(), lines(before).size() + (before.isEmpty() ? header : 0) + 2);
    struct stat now {};
    QVERIFY(::stat(path.toLocal8Bit().constData(), &now) == 0);
    // A log copied, extended and renamed into place would have the right text but a new inode, and
    // a program following the old file would miss the new records.
    if (!before.isNull()) QCOMPARE(now.st_ino, was.st_ino); // in place
}

void TestRecordOutput::streamsByTheirNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("stream"); // the descriptor that is a file, as a shell's "1>" or "2>"
    QTest::newRow("/dev/stdout") << "/dev/stdout" << int(STDOUT_FILENO);
    QTest::newRow("/dev/stderr") << "/dev/stderr" << int(STDERR_FILENO);
    QTest::newRow("/proc/self/fd/1") << "/proc/self/fd/1" << int(STDOUT_FILENO);
}

// One of the recorder's standard streams is a plain file, and the output is given by that stream's
// name. The names lead to a regular file here, so the recorder could mistake it for one to
// replace.
void TestRecordOutput::streamsByTheirNames() {
    QFETCH(QString, name);
    QFETCH(int, stream);
    QTemporaryDir dir;
    const QString path = dir.filePath("stream.csv");
    // The copy made by dup2 stays open in the recorder, while O_CLOEXEC closes this descriptor
    // there.
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    struct stat was {};
    QVERIFY(::fstat(fd, &was) == 0);
    Board board;
    QVERIFY(board.start());
    const Result result =
        record({"meters", "--port", board.port(), "--count", "2", "--every", "0", "-o", name},
               [fd, stream] { ::dup2(fd, stream); });
    ::close(fd);
    QCOMPARE(result.status, 0);
    // Written through the descriptor: the same file, not one renamed over it.
    struct stat now {};
    QVERIFY(::stat(path.toLocal8Bit().constData(), &now) == 0);
    QCOMPARE(now.st_ino, was.st_ino);
    QVERIFY2(readFile(path).startsWith(meterHeader), readFile(path));
    // One header and two records. In the /dev/stderr row messages would land in the same file, so
    // the exact count also shows that a successful run prints none.
    QCOMPARE(lines(readFile(path)).size(), 3);
}

// The guiless main sets up a QCoreApplication, so the tests run without a display. The class is
// declared in this source file, which is why its moc output is included below.
QTEST_GUILESS_MAIN(TestRecordOutput)
#include "tst_record_output.moc"
