// Real lines that fail: a line that falls silent, one that is unplugged and
// plugged in again, a claim left by a program that died, an open that fails
// half-way, and a pseudo-terminal master offered as a port. The test holds the
// master end of each pseudo-terminal; Tavrel opens the slave.
//
// Two C library calls are interposed here, which the library resolves to this
// program before the C library: poll() to count the waits READBYTE makes, and
// cfgetospeed() to play a device that takes raw mode but refuses the speed.
#include "pty_pair.h"
#include "tavrel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> countingWaits{false};
std::atomic<int> waits{0};
std::atomic<bool> refuseSpeed{false};

} // namespace

extern "C" __attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count,
                                                           int timeoutMs) {
    using Poll = int (*)(pollfd*, nfds_t, int);
    static const auto next = reinterpret_cast<Poll>(dlsym(RTLD_NEXT, "poll"));
    if (countingWaits && timeoutMs != 0) ++waits;
    return next(fds, count, timeoutMs);
}

extern "C" __attribute__((visibility("default"))) speed_t cfgetospeed(const termios* line) {
    using Get = speed_t (*)(const termios*);
    static const auto next = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "cfgetospeed"));
    return refuseSpeed ? B0 : next(line);
}

namespace {


qint64 msToRun(const std::function<void()>& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.elapsed();
}


// Reads with the console's 30 ms time-out until the line counts as silent.
void fallSilent() {
    TIMEOUTS(30);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500)
        READBYTE();
}

// Opens of path (inotify IN_OPEN) since the last call.
class OpenWatch {
  public:
    explicit OpenWatch(const QByteArray& path) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0) watch = inotify_add_watch(fd, path.constData(), IN_OPEN);
    }
    ~OpenWatch() {
        if (fd >= 0) close(fd);
    }
    bool valid() const { return fd >= 0 && watch >= 0; }
    int opens() {
        int count = 0;
        alignas(inotify_event) char events[4096];
        for (ssize_t got; (got = read(fd, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->mask & IN_OPEN) ++count;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return count;
    }

  private:
    int fd = -1;
    int watch = -1;
};

bool pointLink(const QByteArray& link, const QByteArray& target) {
    const QByteArray fresh = link + ".new";
    unlink(fresh.constData());
    return symlink(target.constData(), fresh.constData()) == 0 &&
           rename(fresh.constData(), link.constData()) == 0;
}

// Drops CAP_SYS_PTRACE from this process, keeping the rest (CAP_SYS_ADMIN
// among them, which gets past a tty's exclusive mark).
bool dropPtraceCapability() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_SYS_PTRACE);
    data[0].permitted &= ~(1u << CAP_SYS_PTRACE);
    return syscall(SYS_capset, &header, data) == 0;
}

// A child that sets itself up, tells how that went in one line, and waits to be
// ended, which it is with the object.
class PausedChild {
  public:
    explicit PausedChild(const std::function<QByteArray()>& setUp) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid = fork();
        if (pid == 0) {
            const QByteArray line = setUp() + '\n';
            [[maybe_unused]] ssize_t ignored = write(ready[1], line.constData(), line.size());
            pause();
            _exit(0);
        }
        close(ready[1]);
        char line[256];
        ssize_t got = 0;
        while (pid > 0 && got < ssize_t(sizeof line) - 1 && read(ready[0], line + got, 1) == 1 &&
               line[got] != '\n')
            ++got;
        close(ready[0]);
        answer = QByteArray(line, int(got));
    }
    ~PausedChild() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    PausedChild(const PausedChild&) = delete;
    PausedChild& operator=(const PausedChild&) = delete;
    pid_t pid = -1;
    QByteArray answer; // empty: the child could not set itself up
};

// A live program that holds the port by its exclusive mark alone, without a
// lock, as some serial programs do. It ends with the object.
class MarkHolder : public PausedChild {
  public:
    MarkHolder(const QByteArray& path, bool otherUser)
        : PausedChild([&] {
              const int fd = open(path.constData(), O_RDWR | O_NOCTTY);
              bool held = fd >= 0 && ioctl(fd, TIOCEXCL) == 0;
              if (otherUser)
                  held = held && setresgid(65534, 65534, 65534) == 0 &&
                         setresuid(65534, 65534, 65534) == 0;
              else
                  held = held && prctl(PR_SET_DUMPABLE, 0) == 0;
              return held ? QByteArray("held") : QByteArray();
          }),
          holding(!answer.isEmpty()) {}
    const bool holding;
};

// A process whose descriptors this one may not read, 0 when there is none: a
// mark could be that process's, so none can be judged stale.
long processOutOfSight() {
    const QDir proc("/proc");
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const long pid = name.toLong(&number);
        if (!number) continue;
        const QByteArray folder = "/proc/" + name.toLatin1() + "/fd";
        DIR* descriptors = opendir(folder.constData());
        if (!descriptors) {
            if (errno == EACCES || errno == EPERM) return pid;
            continue;
        }
        bool hidden = false;
        while (dirent* entry = readdir(descriptors)) {
            struct stat target;
            if (entry->d_name[0] != '.' &&
                fstatat(dirfd(descriptors), entry->d_name, &target, 0) != 0 &&
                (errno == EACCES || errno == EPERM))
                hidden = true;
        }
        closedir(descriptors);
        if (hidden) return pid;
    }
    return 0;
}

// A pseudo-terminal served by another program (tavrel_pty_server), as a
// terminal window serves one; with controlling, its slave is the controlling
// terminal of that program's session.
class ServedPty {
  public:
    explicit ServedPty(bool controlling) {
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) != 0) return;
        if (pipe2(output, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        char* const arguments[] = {const_cast<char*>(TAVREL_PTY_SERVER),
                                   const_cast<char*>(controlling ? "--controlling" : "--plain"),
                                   nullptr};
        if (posix_spawn(&pid, TAVREL_PTY_SERVER, &actions, nullptr, arguments, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        stdinOfServer = input[1];
        char line[256];
        ssize_t got = 0;
        while (pid > 0 && got < ssize_t(sizeof line) - 1) {
            const ssize_t part = read(output[0], line + got, 1);
            if (part <= 0 || line[got] == '\n') break;
            got += part;
        }
        close(output[0]);
        path = QByteArray(line, int(got));
    }
    ~ServedPty() {
        if (stdinOfServer >= 0) close(stdinOfServer);
        if (pid > 0) waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
    int stdinOfServer = -1;
    QByteArray path;
};

// A session of this same program, in a child, on a pseudo-terminal it serves:
// the slave is the session's controlling terminal.
class ForkedSession : public PausedChild {
  public:
    ForkedSession()
        : PausedChild([] {
              const int master = posix_openpt(O_RDWR | O_NOCTTY);
              const char* name = master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0
                                     ? ptsname(master)
                                     : nullptr;
              const bool held = name && setsid() > 0 && open(name, O_RDWR) >= 0;
              return held ? QByteArray(name) : QByteArray();
          }),
          path(answer) {}
    const QByteArray path;
};

// A session of another user (nobody) on the slave: a login or a script session.
class OtherUsersSession : public PausedChild {
  public:
    explicit OtherUsersSession(const QByteArray& slave)
        : PausedChild([&] {
              const bool held = setsid() > 0 && open(slave.constData(), O_RDWR) >= 0 &&
                                setresgid(65534, 65534, 65534) == 0 &&
                                setresuid(65534, 65534, 65534) == 0;
              return held ? QByteArray("held") : QByteArray();
          }),
          running(!answer.isEmpty()) {}
    const bool running;
};

bool sameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b);
}

} // namespace

class TestTavrelLines : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void silentLineWaitsOnlyASecond();
    void silenceEnds_data();
    void silenceEnds();
    void lateCaptureReadInFull();
    void boardBackOnSilentLine_data();
    void boardBackOnSilentLine();
    void deadLineWaitsOnceASecond();
    void reopensAfterReplug();
    void closeComForgetsTheLine();
    void reusedPtyNumberNotTaken_data();
    void reusedPtyNumberNotTaken();
    void refusesSomeonesTerminal_data();
    void refusesSomeonesTerminal();
    void reopenLeavesOthersLines_data();
    void reopenLeavesOthersLines();
    void reopenOnlyTheSameDevice();
    void staleClaimOfDeadProgram_data();
    void staleClaimOfDeadProgram();
    void liveClaimInAnotherProcess();
    void liveClaimOutOfSight_data();
    void liveClaimOutOfSight();
    void failedOpenRestoresSettings();
    void closeRestoresSettings_data();
    void closeRestoresSettings();
    void refusesPtyMaster_data();
    void refusesPtyMaster();
};

void TestTavrelLines::init() {
    CLOSECOM();
    TIMEOUTS(1000);
    countingWaits = false;
    refuseSpeed = false;
}

void TestTavrelLines::cleanup() {
    countingWaits = false;
    refuseSpeed = false;
    CLOSECOM();
}

// A board that is open but answers nothing: the console's 640 reads of a cycle
// would each wait 30 ms. After about a second of time-outs only, they no longer wait.
void TestTavrelLines::silentLineWaitsOnlyASecond() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    TIMEOUTS(30);
    waits = 0;
    countingWaits = true;
    bool allTimedOut = true;
    const qint64 ms = msToRun([&] {
        for (int i = 0; i < 700; ++i)
            allTimedOut = READBYTE() == -1 && allTimedOut;
    });
    countingWaits = false;
    QVERIFY(allTimedOut);
    // Waits of 30 ms until a second of them has passed; a slow machine makes fewer.
    QVERIFY2(waits >= 1 && waits <= 1000 / 30 + 3, QByteArray::number(int(waits)));
    QVERIFY2(ms < 5000, QByteArray::number(ms));
}

// Anything received ends the silence: then READBYTE waits its time-out again.
void TestTavrelLines::silenceEnds_data() {
    QTest::addColumn<QString>("routine");
    QTest::newRow("READBYTE takes a byte") << "READBYTE";
    QTest::newRow("INBUFFER sees a byte") << "INBUFFER";
    QTest::newRow("CLEARBUFFER drops a byte") << "CLEARBUFFER";
}

void TestTavrelLines::silenceEnds() {
    QFETCH(QString, routine);
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    fallSilent();
    TIMEOUTS(1000); // a read that waited would now take a second
    QVERIFY(msToRun([] { QCOMPARE(READBYTE(), short(-1)); }) < 500);

    QVERIFY(pty.send("w"));
    QTest::qWait(50); // in the slave's queue by now
    if (routine == "READBYTE")
        QCOMPARE(READBYTE(), short('w'));
    else if (routine == "INBUFFER")
        QCOMPARE(INBUFFER(), short(1));
    else
        CLEARBUFFER();
    if (routine == "INBUFFER") QCOMPARE(READBYTE(), short('w'));

    // Live again: a byte 100 ms late is waited for.
    TIMEOUTS(2000);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pty.send("v");
    });
    short value = 0;
    const qint64 ms = msToRun([&] { value = READBYTE(); });
    late.join();
    QCOMPARE(value, short('v'));
    QVERIFY2(ms >= 50, QByteArray::number(ms));
}

// The longest pause of a board that keeps to the protocol: an auto-triggered
// capture at 20 ms/div starts 200 ms after its command. Read as the console
// reads, with 30 ms time-outs, it arrives whole, cycle after cycle.
void TestTavrelLines::lateCaptureReadInFull() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    TIMEOUTS(30);
    QByteArray capture;
    for (int i = 0; i < 640; ++i)
        capture.append(char(i * 7));
    for (int round = 0; round < 4; ++round) {
        std::thread board([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (int at = 0; at < capture.size(); at += 64) {
                pty.send(capture.mid(at, 64));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        QByteArray got;
        QElapsedTimer clock;
        clock.start();
        while (got.size() < capture.size() && clock.elapsed() < 3000)
            if (const short value = READBYTE(); value >= 0) got.append(char(value));
        board.join();
        QCOMPARE(got, capture);
    }
}

// A board that answers again after the line fell silent: its first queries are
// read in full, as the console's meters ask them, one right after the other.
void TestTavrelLines::boardBackOnSilentLine_data() {
    QTest::addColumn<int>("answerUs");
    QTest::newRow("answers in 5 ms") << 5000;
    QTest::newRow("answers in 0.2 ms") << 200;
}

void TestTavrelLines::boardBackOnSilentLine() {
    QFETCH(int, answerUs);
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    fallSilent();
    std::atomic<bool> stop{false};
    std::thread board([&] { // echoes each command byte plus one, after answerUs
        while (!stop) {
            const QByteArray command = pty.receive(1);
            if (command.isEmpty()) continue;
            std::this_thread::sleep_for(std::chrono::microseconds(answerUs));
            pty.send(QByteArray(1, char(command[0] + 1)));
        }
    });
    QByteArray answers;
    for (char query : {'a', 'k', 'x'}) {
        CLEARBUFFER();
        SENDBYTE(query);
        answers.append(char(READBYTE()));
    }
    stop = true;
    board.join();
    QCOMPARE(answers, QByteArray("bly"));
}

// A dead line that the console keeps querying, a byte and a few reads at a
// time: at most one read a second waits its time-out.
void TestTavrelLines::deadLineWaitsOnceASecond() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    fallSilent();
    waits = 0;
    countingWaits = true;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2500) {
        SENDBYTE('K');
        for (int i = 0; i < 3; ++i)
            QCOMPARE(READBYTE(), short(-1));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    countingWaits = false;
    // One wait when the silence is over a second old, then one a second.
    QVERIFY2(waits >= 2 && waits <= 4, QByteArray::number(int(waits)));
}

// Unplugged and plugged in again under the same name: Tavrel opens it again by
// itself, about once a second, and meanwhile nothing waits.
void TestTavrelLines::reopensAfterReplug() {
    QTemporaryDir dir;
    const QByteArray link = QFile::encodeName(dir.filePath("board"));
    auto first = std::make_unique<Pty>();
    QVERIFY(pointLink(link, first->path));
    QVERIFY(OPENCOM(Pty::settingsAt(link)) != 0);
    first->closeMaster();
    QCOMPARE(READBYTE(), short(-1)); // finds the hang-up

    // Back, but someone else holds the device for a while.
    Pty second;
    QVERIFY(pointLink(link, second.path));
    OpenWatch watch(second.path);
    QVERIFY(watch.valid());
    const int holder = open(second.path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(flock(holder, LOCK_EX | LOCK_NB), 0);
    watch.opens(); // not the holder's own open

    TIMEOUTS(1000);
    qint64 slowest = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2600) {
        slowest = qMax(slowest, msToRun([] {
                           READBYTE();
                           INBUFFER();
                           SENDBYTE(0x55);
                           CLEARBUFFER();
                       }));
        QTest::qWait(5);
    }
    QVERIFY2(slowest < 500, QByteArray::number(slowest));
    const int tries = watch.opens();
    QVERIFY2(tries >= 1 && tries <= 4, QByteArray::number(tries));
    close(holder);

    // Free now: the next try takes it, exclusively and with the same settings.
    bool back = false;
    clock.restart();
    while (!back && clock.elapsed() < 4000) {
        SENDBYTE('p');
        back = second.received(20);
    }
    QVERIFY(back);
    termios line{};
    QCOMPARE(tcgetattr(second.master, &line), 0);
    QCOMPARE(uint(cfgetospeed(&line)), uint(B1000000));
    QCOMPARE(uint(line.c_lflag & (ICANON | ECHO)), 0u);
    QVERIFY(!otherProcessOpens(second.settings()));
    QVERIFY(second.send("k"));
    QCOMPARE(READBYTE(), short('k'));
}

void TestTavrelLines::closeComForgetsTheLine() {
    QTemporaryDir dir;
    const QByteArray link = QFile::encodeName(dir.filePath("board"));
    auto first = std::make_unique<Pty>();
    QVERIFY(pointLink(link, first->path));
    QVERIFY(OPENCOM(Pty::settingsAt(link)) != 0);
    first->closeMaster();
    QCOMPARE(READBYTE(), short(-1));
    CLOSECOM();

    Pty second;
    QVERIFY(pointLink(link, second.path));
    OpenWatch watch(second.path);
    QVERIFY(watch.valid());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 1500) {
        QCOMPARE(READBYTE(), short(-1));
        QTest::qWait(20);
    }
    QCOMPARE(watch.opens(), 0);
    QVERIFY(otherProcessOpens(second.settings()));
}

// A pseudo-terminal's number goes to the next one made (often a terminal
// window's). Named directly, or through a link nobody published again, the
// new one is someone else's and is left alone.
void TestTavrelLines::reusedPtyNumberNotTaken_data() {
    QTest::addColumn<bool>("throughLink");
    QTest::addColumn<bool>("touched");
    QTest::newRow("named directly") << false << false;
    QTest::newRow("through a stale link") << true << false;
    QTest::newRow("through a stale link touched anew (touch -h)") << true << true;
}

void TestTavrelLines::reusedPtyNumberNotTaken() {
    QFETCH(bool, throughLink);
    QFETCH(bool, touched);
    QTemporaryDir dir;
    const QByteArray link = QFile::encodeName(dir.filePath("board"));
    auto first = std::make_unique<Pty>();
    const QByteArray number = first->path;
    QVERIFY(pointLink(link, number));
    QVERIFY(OPENCOM(Pty::settingsAt(throughLink ? link : number)) != 0);
    first->closeMaster();
    QCOMPARE(READBYTE(), short(-1));

    Pty stranger; // the lowest free number: most often the one just freed
    if (stranger.path != number) QSKIP("the pseudo-terminal's number went elsewhere");
    if (touched) {
        QTest::qWait(20); // a new status-change time, whatever the clock's grain
        QCOMPARE(lutimes(link.constData(), nullptr), 0);
    }
    OpenWatch watch(stranger.path);
    QVERIFY(watch.valid());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2200) {
        READBYTE();
        INBUFFER();
        QTest::qWait(20);
    }
    QCOMPARE(watch.opens(), 0);
    QVERIFY(otherProcessOpens(stranger.settings()));
}

// A terminal that is some process's controlling terminal is someone's: a
// terminal window's, a login's, a script session's, whoever's it is. Tavrel
// leaves it untouched: no open, no raw mode, nothing of the typing read.
void TestTavrelLines::refusesSomeonesTerminal_data() {
    QTest::addColumn<bool>("otherUser");
    QTest::addColumn<bool>("behindNoAccess");
    QTest::newRow("a terminal window's shell") << false << false;
    QTest::newRow("another user's session") << true << false;
    // Its /proc entry there but closed to the prober: it may be anyone's.
    QTest::newRow("another user's session behind /proc's hidepid=noaccess") << true << true;
}

void TestTavrelLines::refusesSomeonesTerminal() {
    QFETCH(bool, otherUser);
    QFETCH(bool, behindNoAccess);
    if (otherUser && geteuid() != 0) QSKIP("needs root: a second user");
    Pty pty;
    std::unique_ptr<ServedPty> window;
    std::unique_ptr<OtherUsersSession> session;
    QByteArray path = pty.path;
    if (otherUser) {
        session = std::make_unique<OtherUsersSession>(pty.path);
        QVERIFY(session->running);
    } else {
        window = std::make_unique<ServedPty>(true);
        QVERIFY(!window->path.isEmpty());
        path = window->path;
    }
    termios before{};
    const int look = open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(look >= 0);
    QCOMPARE(tcgetattr(look, &before), 0);
    OpenWatch watch(path);
    QVERIFY(watch.valid());

    short opened = 0;
    int error = 0;
    if (behindNoAccess) { // the prober in a child of its own, with its own /proc
        int answer[2];
        QCOMPARE(pipe(answer), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            int result[2] = {-1, 0};
            if (unshare(CLONE_NEWNS) == 0 &&
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                      "hidepid=noaccess") == 0 &&
                dropPtraceCapability()) {
                result[0] = OPENCOM(Pty::settingsAt(path).constData());
                result[1] = errno;
                CLOSECOM();
            }
            [[maybe_unused]] ssize_t ignored = write(answer[1], result, sizeof result);
            _exit(0);
        }
        close(answer[1]);
        int result[2] = {-1, 0};
        const bool told = read(answer[0], result, sizeof result) == ssize_t(sizeof result);
        close(answer[0]);
        waitpid(child, nullptr, 0);
        QVERIFY(told);
        if (result[0] < 0) QSKIP("this system does not let the prober be set up");
        opened = short(result[0]);
        error = result[1];
    } else {
        opened = OPENCOM(Pty::settingsAt(path));
        error = errno;
    }
    QCOMPARE(opened, short(0));
    QCOMPARE(error, ENOTTY);
    QCOMPARE(watch.opens(), 0);
    termios after{};
    QCOMPARE(tcgetattr(look, &after), 0);
    close(look);
    QVERIFY2(sameSettings(before, after), "the terminal was changed");
}

// After the board's line hung up, its link is published anew, but to a line
// that is not the board's: a terminal window's, or one served by another kind
// of program than the one that served the port. Neither is opened.
void TestTavrelLines::reopenLeavesOthersLines_data() {
    QTest::addColumn<QString>("other");
    QTest::newRow("a terminal window's, served by another program") << "window";
    QTest::newRow("a session's, served by the same program") << "session";
    QTest::newRow("another program's line") << "line";
}

void TestTavrelLines::reopenLeavesOthersLines() {
    QFETCH(QString, other);
    QTemporaryDir dir;
    const QByteArray link = QFile::encodeName(dir.filePath("board"));
    auto first = std::make_unique<Pty>();
    QVERIFY(pointLink(link, first->path));
    QVERIFY(OPENCOM(Pty::settingsAt(link)) != 0);
    first->closeMaster();
    QCOMPARE(READBYTE(), short(-1));

    std::unique_ptr<ServedPty> served;
    std::unique_ptr<ForkedSession> session;
    QByteArray path;
    if (other == "session") {
        session = std::make_unique<ForkedSession>();
        path = session->path;
    } else {
        served = std::make_unique<ServedPty>(other == "window");
        path = served->path;
    }
    QVERIFY(!path.isEmpty());
    OpenWatch watch(path);
    QVERIFY(watch.valid());
    QVERIFY(pointLink(link, path));
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2200) {
        READBYTE();
        INBUFFER();
        QTest::qWait(20);
    }
    QCOMPARE(watch.opens(), 0);
}

// A device node whose device changed while the port was hung up (a virtual
// terminal replaced by the next one under the same name) is not taken for
// the port; the port's own device, back under its name, is.
void TestTavrelLines::reopenOnlyTheSameDevice() {
    if (geteuid() != 0) QSKIP("needs root: device nodes and a driver hang-up");
    const int first = open("/dev/tty20", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int second = open("/dev/tty21", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (first < 0 || second < 0) {
        if (first >= 0) close(first);
        if (second >= 0) close(second);
        QSKIP("no virtual terminals 20 and 21 here");
    }
    close(second);
    QTemporaryDir dir;
    const QByteArray node = QFile::encodeName(dir.filePath("port"));
    QCOMPARE(mknod(node.constData(), S_IFCHR | 0600, makedev(4, 20)), 0);
    const QByteArray settings = node + ":38400,N,8,1";
    if (OPENCOM(settings) == 0) {
        close(first);
        QSKIP("virtual terminal 20 does not open as a port here");
    }
    QCOMPARE(ioctl(first, TIOCVHANGUP), 0);
    close(first);
    QCOMPARE(READBYTE(), short(-1));

    QCOMPARE(unlink(node.constData()), 0);
    QCOMPARE(mknod(node.constData(), S_IFCHR | 0600, makedev(4, 21)), 0);
    OpenWatch watch(node);
    QVERIFY(watch.valid());
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 2200) {
        READBYTE();
        QTest::qWait(20);
    }
    QCOMPARE(watch.opens(), 0);
    QVERIFY(otherProcessOpens(settings)); // left free

    // The port's own device again: taken up, and held.
    QCOMPARE(unlink(node.constData()), 0);
    QCOMPARE(mknod(node.constData(), S_IFCHR | 0600, makedev(4, 20)), 0);
    bool back = false;
    clock.restart();
    while (!back && clock.elapsed() < 3000) {
        INBUFFER();
        QTest::qWait(50);
        back = !otherProcessOpens(settings);
    }
    QVERIFY(back);
}

// A program that had the port and died without CLOSECOM leaves the tty's
// exclusive mark behind while the pseudo-terminal's server lives on. Nobody
// holds the lock any more, so the mark is stale.
void TestTavrelLines::staleClaimOfDeadProgram_data() {
    QTest::addColumn<bool>("throughTavrel");
    QTest::newRow("a program using Tavrel") << true;
    QTest::newRow("a program that only marked it") << false;
}

void TestTavrelLines::staleClaimOfDeadProgram() {
    QFETCH(bool, throughTavrel);
    Pty pty;
    int ready[2];
    QCOMPARE(pipe(ready), 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        bool held = false;
        if (throughTavrel) {
            held = OPENCOM(pty.settings().constData()) != 0;
        } else {
            const int fd = open(pty.path.constData(), O_RDWR | O_NOCTTY);
            held = fd >= 0 && ioctl(fd, TIOCEXCL) == 0;
        }
        const char answer = held ? 1 : 0;
        [[maybe_unused]] ssize_t ignored = write(ready[1], &answer, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    QCOMPARE(read(ready[0], &answer, 1), ssize_t(1));
    close(ready[0]);
    kill(child, SIGKILL);
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QCOMPARE(answer, char(1));

    const int probe = open(pty.path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0 && errno == EBUSY)
        QSKIP("only a privileged opener (CAP_SYS_ADMIN) gets past a tty's exclusive mark");
    if (probe >= 0) close(probe);
    if (const long pid = processOutOfSight())
        QSKIP(qPrintable(QString("the descriptors of process %1 are unreadable here, so no mark "
                                 "can be judged stale")
                             .arg(pid)));

    QVERIFY(OPENCOM(pty.settings()) != 0);
    QVERIFY(pty.send("s"));
    QCOMPARE(READBYTE(), short('s'));
    QVERIFY(!otherProcessOpens(pty.settings())); // and it is ours alone again
}

// A live program that marked the port, without any lock: it still holds it.
void TestTavrelLines::liveClaimInAnotherProcess() {
    Pty pty;
    int ready[2];
    QCOMPARE(pipe(ready), 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const int fd = open(pty.path.constData(), O_RDWR | O_NOCTTY);
        const char answer = fd >= 0 && ioctl(fd, TIOCEXCL) == 0 ? 1 : 0;
        [[maybe_unused]] ssize_t ignored = write(ready[1], &answer, 1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char answer = 0;
    const bool told = read(ready[0], &answer, 1) == 1;
    close(ready[0]);
    const short opened = OPENCOM(pty.settings());
    const int error = errno;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    QVERIFY(told && answer == 1);
    QCOMPARE(opened, short(0));
    QCOMPARE(error, EBUSY);
}

// A privileged opener that cannot see every descriptor in the system cannot
// tell a mark from a stale one: it keeps off. The holder's descriptors are
// unreadable to it, hidden from it, or in a PID namespace it does not see.
void TestTavrelLines::liveClaimOutOfSight_data() {
    QTest::addColumn<QString>("prober");
    QTest::addColumn<bool>("holderIsOtherUser");
    QTest::newRow("holder not dumpable, prober without CAP_SYS_PTRACE") << "no-ptrace" << false;
    QTest::newRow("holder another user, prober without CAP_SYS_PTRACE") << "no-ptrace" << true;
    QTest::newRow("prober behind /proc's hidepid") << "hidepid" << true;
    QTest::newRow("prober in a PID namespace of its own") << "pid-namespace" << false;
}

void TestTavrelLines::liveClaimOutOfSight() {
    QFETCH(QString, prober);
    QFETCH(bool, holderIsOtherUser);
    if (geteuid() != 0) QSKIP("needs root: a second user, capabilities and namespaces");
    Pty pty;
    // Another user's holder needs a device it may open.
    QCOMPARE(chmod(pty.path.constData(), 0666), 0);
    MarkHolder holder(pty.path, holderIsOtherUser);
    QVERIFY(holder.holding);

    enum { Refused = 0, Opened = 1, OtherError = 2, NoSetup = 3 };
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        const auto attempt = [&]() -> int {
            errno = 0;
            const short opened = OPENCOM(pty.settings().constData());
            const int error = errno;
            CLOSECOM();
            return opened ? Opened : error == EBUSY ? Refused : OtherError;
        };
        const auto privateProc = [](const char* options) {
            return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, options) == 0;
        };
        if (prober == "no-ptrace") _exit(dropPtraceCapability() ? attempt() : NoSetup);
        if (prober == "hidepid")
            _exit(unshare(CLONE_NEWNS) == 0 && privateProc("hidepid=invisible") &&
                          dropPtraceCapability()
                      ? attempt()
                      : NoSetup);
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(NoSetup);
        const pid_t first = fork(); // the new namespace's first process
        if (first == 0) _exit(privateProc(nullptr) ? attempt() : NoSetup);
        int status = 0;
        if (first < 0 || waitpid(first, &status, 0) != first || !WIFEXITED(status)) _exit(NoSetup);
        _exit(WEXITSTATUS(status));
    }
    int status = 0;
    QCOMPARE(waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    if (WEXITSTATUS(status) == NoSetup) QSKIP("this system does not let the prober be set up");
    QCOMPARE(WEXITSTATUS(status), int(Refused));
}

// A device that takes raw mode but not the speed (a UART without 1,000,000
// baud) fails the open and is left as it was found.
void TestTavrelLines::failedOpenRestoresSettings() {
    Pty pty;
    termios cooked{};
    QCOMPARE(tcgetattr(pty.master, &cooked), 0);
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cfsetspeed(&cooked, B9600);
    QCOMPARE(tcsetattr(pty.master, TCSANOW, &cooked), 0);
    termios before{};
    QCOMPARE(tcgetattr(pty.master, &before), 0);

    refuseSpeed = true;
    const short opened = OPENCOM(pty.settings());
    const int error = errno;
    refuseSpeed = false;
    QCOMPARE(opened, short(0));
    QCOMPARE(error, EINVAL);

    termios after{};
    QCOMPARE(tcgetattr(pty.master, &after), 0);
    QVERIFY2(sameSettings(before, after), "the device was left changed");
    QVERIFY(otherProcessOpens(pty.settings())); // and not claimed
}

// The device gets back the line settings it had before OPENCOM, however the
// port is closed.
void TestTavrelLines::closeRestoresSettings_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("CLOSECOM") << "CLOSECOM";
    QTest::newRow("OPENCOM of another port") << "OPENCOM";
    QTest::newRow("OPENCOM of a malformed text") << "malformed";
}

void TestTavrelLines::closeRestoresSettings() {
    QFETCH(QString, how);
    Pty pty;
    termios cooked{};
    QCOMPARE(tcgetattr(pty.master, &cooked), 0);
    cooked.c_iflag |= ICRNL | IXON;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cfsetspeed(&cooked, B9600);
    QCOMPARE(tcsetattr(pty.master, TCSANOW, &cooked), 0);
    termios before{};
    QCOMPARE(tcgetattr(pty.master, &before), 0);

    QVERIFY(OPENCOM(pty.settings()) != 0);
    termios raw{};
    QCOMPARE(tcgetattr(pty.master, &raw), 0);
    QVERIFY(!sameSettings(before, raw));
    Pty other;
    if (how == "CLOSECOM")
        CLOSECOM();
    else if (how == "OPENCOM")
        QVERIFY(OPENCOM(other.settings()) != 0);
    else
        QCOMPARE(OPENCOM("COM1:fast,N,8,1"), short(0));

    termios after{};
    QCOMPARE(tcgetattr(pty.master, &after), 0);
    QVERIFY2(sameSettings(before, after), "the device was left changed");
}

// A pseudo-terminal master is a terminal to isatty(), but no serial port.
void TestTavrelLines::refusesPtyMaster_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("/dev/ptmx") << "ptmx";
    QTest::newRow("a master's /proc/self/fd") << "fd";
}

void TestTavrelLines::refusesPtyMaster() {
    QFETCH(QString, kind);
    Pty pty;
    const QByteArray name = kind == "ptmx" ? QByteArray("/dev/ptmx")
                                           : "/proc/self/fd/" + QByteArray::number(pty.master);
    const short opened = OPENCOM(name + ":1000000,N,8,1");
    const int error = errno;
    QCOMPARE(opened, short(0));
    QCOMPARE(error, ENOTTY);
    QCOMPARE(INBUFFER(), short(0)); // no port open
}

QTEST_GUILESS_MAIN(TestTavrelLines)
#include "tst_tavrel_lines.moc"
