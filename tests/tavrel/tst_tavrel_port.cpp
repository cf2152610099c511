// The nine routines over a pseudo-terminal pair: the test holds the master end,
// Tavrel opens the slave path as it would open a board's port.
#include "pty_pair.h"
#include "tavrel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {


QByteArray allByteValues() {
    QByteArray bytes;
    for (int value = 0; value < 256; ++value)
        bytes.append(char(value));
    return bytes;
}

// Bytes written to the master reach the slave's input a moment later.
short waitForInBuffer(int expected) {
    QElapsedTimer clock;
    clock.start();
    short count = INBUFFER();
    while (count != expected && clock.elapsed() < 2000) {
        DELAY(1);
        count = INBUFFER();
    }
    return count;
}

qint64 msToRun(const std::function<void()>& work) {
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.elapsed();
}

// errno of an OPENCOM that must fail, or 0 when it opened.
int openFailure(const QByteArray& settings) {
    if (OPENCOM(settings.constData()) != 0) return 0;
    return errno;
}

// Another process trying the same settings through its own Tavrel: true if it opened.

std::atomic<int> signalsCaught{0};
extern "C" void countSignal(int) {
    signalsCaught.fetch_add(1);
}

// Interrupts the calling thread with SIGUSR1 every two milliseconds, with a
// handler installed without SA_RESTART, so that sleeps and polls see EINTR.
class SignalStorm {
  public:
    SignalStorm() : target(pthread_self()) {
        struct sigaction action {};
        action.sa_handler = countSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous);
        signalsCaught = 0;
        sender = std::thread([this] {
            while (!stop) {
                pthread_kill(target, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~SignalStorm() {
        stop = true;
        sender.join();
        sigaction(SIGUSR1, &previous, nullptr);
    }

  private:
    pthread_t target;
    struct sigaction previous {};
    std::atomic<bool> stop{false};
    std::thread sender;
};

// Every way a path can be opened, read or changed, seen through inotify.
class AccessWatch {
  public:
    explicit AccessWatch(const QByteArray& path) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd >= 0) watch = inotify_add_watch(fd, path.constData(), IN_ALL_EVENTS);
    }
    ~AccessWatch() {
        if (fd >= 0) close(fd);
    }
    bool valid() const { return fd >= 0 && watch >= 0; }
    bool touched() const {
        alignas(inotify_event) char events[4096];
        return read(fd, events, sizeof events) > 0;
    }

  private:
    int fd = -1;
    int watch = -1;
};

} // namespace

class TestTavrelPort : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void bytesBothWays();
    void lineSettings_data();
    void lineSettings();
    void opensThroughSymlink();
    void inBufferCounts();
    void clearBufferDropsBoth();
    void readTimesOut();
    void negativeTimeOutWaitsNot();
    void readWaitsForLateByte();
    void readTimeOutSurvivesSignals();
    void hangUpFound_data();
    void hangUpFound();
    void hangUpWhileWaiting();
    void bytesReadBeforeHangUpStay();
    void reopensAfterHangUp();
    void driverHangUp();
    void refusesNonTerminal_data();
    void refusesNonTerminal();
    void heldExclusively();
    void refusesHeldDevice_data();
    void refusesHeldDevice();
    void reopeningSameDevice();
    void openingAnotherClosesFirst();
    void failedOpenClosesFirst();
    void noPortReturnsAtOnce();
    void delayLastsItsTime_data();
    void delayLastsItsTime();
    void delayOfNothing_data();
    void delayOfNothing();
    void delaySurvivesSignals();
};

void TestTavrelPort::init() {
    CLOSECOM();
    TIMEOUTS(1000);
}

void TestTavrelPort::cleanup() {
    CLOSECOM();
}

void TestTavrelPort::bytesBothWays() {
    Pty pty;
    QVERIFY(!pty.path.isEmpty());
    QVERIFY(OPENCOM(pty.settings()) != 0);

    // Raw: no echo, no line editing, no flow control, no CR/LF rewriting.
    const QByteArray values = allByteValues();
    QVERIFY(pty.send(values));
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(READBYTE(), short(i));

    for (int value = 0; value < 256; ++value)
        SENDBYTE(short(value));
    SENDBYTE(0x1A5); // only the low byte goes
    SENDBYTE(-1);
    QCOMPARE(pty.receive(258), values + "\xA5\xFF");
}

void TestTavrelPort::lineSettings_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<uint>("speed");

    // A pseudo-terminal keeps the speed but, having no wire, no parity or data bits.
    QTest::newRow("console") << QByteArray("1000000,N,8,1") << uint(B1000000);
    QTest::newRow("50 E 7 2") << QByteArray("50,E,7,2") << uint(B50);
    QTest::newRow("4000000 o 5 1") << QByteArray("4000000,o,5,1") << uint(B4000000);
    QTest::newRow("115200 O 6 2") << QByteArray("115200,O,6,2") << uint(B115200);
}

void TestTavrelPort::lineSettings() {
    QFETCH(QByteArray, line);
    QFETCH(uint, speed);

    Pty pty;
    // Start from a port someone left in a cooked, flow-controlled state.
    termios cooked{};
    QCOMPARE(tcgetattr(pty.master, &cooked), 0);
    cooked.c_iflag |= IXON | IXOFF | ICRNL;
    cooked.c_lflag |= ICANON | ECHO | ISIG;
    cooked.c_oflag |= OPOST | ONLCR;
    cooked.c_cflag |= CRTSCTS | CSTOPB | PARENB;
    QCOMPARE(tcsetattr(pty.master, TCSANOW, &cooked), 0);

    QVERIFY(OPENCOM(pty.settings(line.constData())) != 0);
    // Termios requests on the master act on the slave.
    termios applied{};
    QCOMPARE(tcgetattr(pty.master, &applied), 0);
    QCOMPARE(uint(cfgetospeed(&applied)), speed);
    QCOMPARE(uint(cfgetispeed(&applied)), speed);
    QCOMPARE(uint(applied.c_cflag & (CLOCAL | CREAD)), uint(CLOCAL | CREAD));
    QCOMPARE(uint(applied.c_cflag & CRTSCTS), 0u);
    QCOMPARE(uint(applied.c_iflag & (IXON | IXOFF | ICRNL | INPCK)), 0u);
    QCOMPARE(uint(applied.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)), 0u);
    QCOMPARE(uint(applied.c_oflag & OPOST), 0u);
}

void TestTavrelPort::opensThroughSymlink() {
    Pty pty;
    QTemporaryDir dir;
    const QByteArray link = QFile::encodeName(dir.filePath("board"));
    QCOMPARE(symlink(pty.path.constData(), link.constData()), 0);

    QVERIFY(OPENCOM(link + ":1000000,N,8,1") != 0);
    QVERIFY(pty.send("z"));
    QCOMPARE(READBYTE(), short('z'));
}

void TestTavrelPort::inBufferCounts() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    QCOMPARE(INBUFFER(), short(0));

    QVERIFY(pty.send("abcde"));
    QCOMPARE(waitForInBuffer(5), short(5));
    QCOMPARE(READBYTE(), short('a'));
    QCOMPARE(INBUFFER(), short(4)); // now all held by the library

    QVERIFY(pty.send("fgh"));
    QCOMPARE(waitForInBuffer(7), short(7)); // library's and kernel's together
    for (char expected : QByteArray("bcdefgh"))
        QCOMPARE(READBYTE(), short(expected));
    QCOMPARE(INBUFFER(), short(0));
}

void TestTavrelPort::clearBufferDropsBoth() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    QVERIFY(pty.send("0123456789"));
    QCOMPARE(waitForInBuffer(10), short(10));
    QCOMPARE(READBYTE(), short('0'));
    QVERIFY(pty.send("ABCDE"));
    QCOMPARE(waitForInBuffer(14), short(14));

    CLEARBUFFER();
    QCOMPARE(INBUFFER(), short(0));
    TIMEOUTS(30);
    QCOMPARE(READBYTE(), short(-1));

    QVERIFY(pty.send("B")); // the port still works
    TIMEOUTS(1000);
    QCOMPARE(READBYTE(), short('B'));
}

void TestTavrelPort::readTimesOut() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    TIMEOUTS(30);
    short value = 0;
    const qint64 ms = msToRun([&] { value = READBYTE(); });
    QCOMPARE(value, short(-1));
    QVERIFY2(ms >= 25 && ms < 1000, QByteArray::number(ms));

    TIMEINIT(); // changes nothing about the time-out
    QCOMPARE(READBYTE(), short(-1));
}

void TestTavrelPort::negativeTimeOutWaitsNot() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    TIMEOUTS(2000);
    TIMEOUTS(-5);
    short value = 0;
    const qint64 ms = msToRun([&] { value = READBYTE(); });
    QCOMPARE(value, short(-1));
    QVERIFY2(ms < 1000, QByteArray::number(ms));

    QVERIFY(pty.send("q")); // a zero time-out still takes what is there
    QCOMPARE(waitForInBuffer(1), short(1));
    QCOMPARE(READBYTE(), short('q'));
}

void TestTavrelPort::readWaitsForLateByte() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    TIMEOUTS(5000);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty.send("\x5A");
    });
    short value = 0;
    const qint64 ms = msToRun([&] { value = READBYTE(); });
    late.join();
    QCOMPARE(value, short(0x5A));
    QVERIFY2(ms < 4000, QByteArray::number(ms));
}

void TestTavrelPort::readTimeOutSurvivesSignals() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    TIMEOUTS(60);
    short value = 0;
    qint64 ms = 0;
    {
        SignalStorm storm;
        ms = msToRun([&] { value = READBYTE(); });
    }
    QVERIFY(signalsCaught > 0);
    QCOMPARE(value, short(-1));
    QVERIFY2(ms >= 59 && ms < 2000, QByteArray::number(ms));
}

void TestTavrelPort::hangUpFound_data() {
    QTest::addColumn<QString>("routine");
    QTest::newRow("READBYTE") << "READBYTE";
    QTest::newRow("SENDBYTE") << "SENDBYTE"; // a write to a hung-up tty: EIO, no SIGPIPE
    QTest::newRow("INBUFFER") << "INBUFFER";
    QTest::newRow("CLEARBUFFER") << "CLEARBUFFER";
}

void TestTavrelPort::hangUpFound() {
    QFETCH(QString, routine);
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    pty.closeMaster();

    qint64 ms = msToRun([&] {
        if (routine == "READBYTE")
            QCOMPARE(READBYTE(), short(-1));
        else if (routine == "SENDBYTE")
            SENDBYTE(0x55);
        else if (routine == "INBUFFER")
            QCOMPARE(INBUFFER(), short(0));
        else
            CLEARBUFFER();
    });
    QVERIFY2(ms < 50, QByteArray::number(ms));

    // From then on every routine returns at once.
    bool quiet = true;
    ms = msToRun([&] {
        for (int i = 0; i < 100; ++i) {
            quiet = quiet && READBYTE() == -1 && INBUFFER() == 0;
            SENDBYTE(0x55);
            CLEARBUFFER();
        }
    });
    QVERIFY(quiet);
    QVERIFY2(ms < 50, QByteArray::number(ms));
}

void TestTavrelPort::hangUpWhileWaiting() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    TIMEOUTS(5000);
    std::thread unplug([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty.closeMaster();
    });
    short value = 0;
    const qint64 ms = msToRun([&] { value = READBYTE(); });
    unplug.join();
    QCOMPARE(value, short(-1));
    QVERIFY2(ms < 2500, QByteArray::number(ms));
    QVERIFY(msToRun([] { READBYTE(); }) < 50);
}

void TestTavrelPort::bytesReadBeforeHangUpStay() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    QVERIFY(pty.send("xyz"));
    QCOMPARE(waitForInBuffer(3), short(3));
    QCOMPARE(READBYTE(), short('x')); // y and z now sit in the library's buffer
    pty.closeMaster();

    QCOMPARE(INBUFFER(), short(2)); // finds the hang-up, keeps what was received
    QCOMPARE(READBYTE(), short('y'));
    QCOMPARE(READBYTE(), short('z'));
    short value = 0;
    QVERIFY(msToRun([&] { value = READBYTE(); }) < 50);
    QCOMPARE(value, short(-1));
    QCOMPARE(INBUFFER(), short(0));
}

void TestTavrelPort::reopensAfterHangUp() {
    Pty first;
    QVERIFY(OPENCOM(first.settings()) != 0);
    first.closeMaster();
    QCOMPARE(READBYTE(), short(-1));

    Pty second;
    QVERIFY(OPENCOM(second.settings()) != 0);
    QVERIFY(second.send("k"));
    QCOMPARE(READBYTE(), short('k'));
    SENDBYTE('m');
    QCOMPARE(second.receive(1), QByteArray("m"));
}

// The kernel's own hang-up, as when a USB adapter is unplugged: reads then give
// end of file rather than the EIO of a closed pseudo-terminal master.
void TestTavrelPort::driverHangUp() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    const int other = open(pty.path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) QSKIP("a second open of a held tty needs privileges here");
    const int hungUp = ioctl(other, TIOCVHANGUP);
    close(other);
    if (hungUp != 0) QSKIP("TIOCVHANGUP needs CAP_SYS_ADMIN");

    TIMEOUTS(5000);
    short value = 0;
    qint64 ms = msToRun([&] { value = READBYTE(); });
    QCOMPARE(value, short(-1));
    QVERIFY2(ms < 50, QByteArray::number(ms));
    ms = msToRun([&] {
        for (int i = 0; i < 100; ++i)
            value = qMax(value, qMax(READBYTE(), INBUFFER()));
    });
    QCOMPARE(value, short(0));
    QVERIFY2(ms < 50, QByteArray::number(ms));
}

void TestTavrelPort::refusesNonTerminal_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("regular file") << "file";
    QTest::newRow("directory") << "directory";
    QTest::newRow("fifo") << "fifo";
}

void TestTavrelPort::refusesNonTerminal() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("port"));
    const QByteArray content("settings a user cares about\n");
    if (kind == "file") {
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    } else if (kind == "directory") {
        QCOMPARE(mkdir(path.constData(), 0700), 0);
    } else {
        QCOMPARE(mkfifo(path.constData(), 0600), 0);
    }
    struct stat before {};
    QCOMPARE(stat(path.constData(), &before), 0);

    AccessWatch watch(path);
    QVERIFY(watch.valid());
    QCOMPARE(openFailure(path + ":1000000,N,8,1"), ENOTTY);
    QVERIFY2(!watch.touched(), "the path was opened or changed");

    struct stat after {};
    QCOMPARE(stat(path.constData(), &after), 0);
    QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QCOMPARE(after.st_size, before.st_size);
    if (kind == "file") {
        QFile file(QFile::decodeName(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
    QCOMPARE(READBYTE(), short(-1)); // and no port is open
}

void TestTavrelPort::heldExclusively() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    QVERIFY(!otherProcessOpens(pty.settings()));

    // A plain open() is refused too, unless privileged, which the kernel lets
    // through; the mark is there for it to see.
    const int other = open(pty.path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (other < 0) {
        QCOMPARE(errno, EBUSY);
    } else {
        int held = 0;
        QCOMPARE(ioctl(other, TIOCGEXCL, &held), 0);
        close(other);
        QVERIFY(held);
    }

    // The port is still ours and works.
    QVERIFY(pty.send("s"));
    QCOMPARE(READBYTE(), short('s'));

    CLOSECOM();
    QVERIFY(otherProcessOpens(pty.settings()));
}

// Someone else has the device: another program that locks it, or one that marks
// it exclusive (which, for a privileged holder, only its mark betrays).
void TestTavrelPort::refusesHeldDevice_data() {
    QTest::addColumn<QString>("hold");
    QTest::newRow("flock") << "flock";
    QTest::newRow("TIOCEXCL") << "TIOCEXCL";
}

void TestTavrelPort::refusesHeldDevice() {
    QFETCH(QString, hold);
    Pty pty;
    const int holder = open(pty.path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(holder >= 0);
    if (hold == "flock")
        QCOMPARE(flock(holder, LOCK_EX | LOCK_NB), 0);
    else
        QCOMPARE(ioctl(holder, TIOCEXCL), 0);
    const short opened = OPENCOM(pty.settings());
    const int error = errno;
    if (hold != "flock") ioctl(holder, TIOCNXCL);
    close(holder);
    QCOMPARE(opened, short(0));
    QCOMPARE(error, EBUSY);

    QVERIFY(OPENCOM(pty.settings()) != 0); // free again once the holder is gone
}

void TestTavrelPort::reopeningSameDevice() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    QVERIFY(OPENCOM(pty.settings()) != 0); // the first is closed, or this would be refused
    QVERIFY(pty.send("r"));
    QCOMPARE(READBYTE(), short('r'));
}

void TestTavrelPort::openingAnotherClosesFirst() {
    Pty first;
    Pty second;
    QVERIFY(OPENCOM(first.settings()) != 0);
    QVERIFY(OPENCOM(second.settings()) != 0);
    QVERIFY(otherProcessOpens(first.settings())); // released

    QVERIFY(first.send("1"));
    QVERIFY(second.send("2"));
    QCOMPARE(READBYTE(), short('2'));
    TIMEOUTS(30);
    QCOMPARE(READBYTE(), short(-1));
}

void TestTavrelPort::failedOpenClosesFirst() {
    Pty pty;
    QVERIFY(OPENCOM(pty.settings()) != 0);
    QCOMPARE(openFailure("COM3:1000000,N,8"), EINVAL);
    QVERIFY(otherProcessOpens(pty.settings()));
    QVERIFY(pty.send("x"));
    QCOMPARE(READBYTE(), short(-1));
    QCOMPARE(INBUFFER(), short(0));
}

void TestTavrelPort::noPortReturnsAtOnce() {
    CLOSECOM();
    CLOSECOM();
    QCOMPARE(openFailure("/nonexistent/port:1000000,N,8,1"), ENOENT);
    QCOMPARE(openFailure("null:1000000,N,8,1"), ENOTTY); // a character device, not a terminal
    QCOMPARE(OPENCOM(nullptr), short(0));
    TIMEOUTS(2000);
    short read = 0;
    short pending = -1;
    const qint64 ms = msToRun([&] {
        TIMEINIT();
        read = READBYTE();
        pending = INBUFFER();
        SENDBYTE(0x41);
        CLEARBUFFER();
        DELAY(0);
        CLOSECOM();
    });
    QCOMPARE(read, short(-1));
    QCOMPARE(pending, short(0));
    QVERIFY2(ms < 1000, QByteArray::number(ms));
}

void TestTavrelPort::delayLastsItsTime_data() {
    QTest::addColumn<double>("milliseconds");
    QTest::newRow("console's 10") << 10.0;
    QTest::newRow("fraction") << 2.5;
    QTest::newRow("below one") << 0.5;
}

void TestTavrelPort::delayLastsItsTime() {
    QFETCH(double, milliseconds);
    QElapsedTimer clock;
    clock.start();
    DELAY(milliseconds);
    const qint64 ns = clock.nsecsElapsed();
    QVERIFY2(ns >= qint64(milliseconds * 1e6), QByteArray::number(ns));
    QVERIFY2(ns < qint64(milliseconds * 1e6) + 1000000000, QByteArray::number(ns));
}

void TestTavrelPort::delayOfNothing_data() {
    QTest::addColumn<double>("milliseconds");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -100.0;
    QTest::newRow("most negative") << -1e308;
    QTest::newRow("NaN") << std::nan("");
}

void TestTavrelPort::delayOfNothing() {
    QFETCH(double, milliseconds);
    const qint64 ms = msToRun([&] { DELAY(milliseconds); });
    QVERIFY2(ms < 1000, QByteArray::number(ms));
}

void TestTavrelPort::delaySurvivesSignals() {
    QElapsedTimer clock;
    qint64 ns = 0;
    {
        SignalStorm storm;
        clock.start();
        DELAY(50);
        ns = clock.nsecsElapsed();
    }
    QVERIFY(signalsCaught > 1);
    QVERIFY2(ns >= 50000000, QByteArray::number(ns));
}

QTEST_GUILESS_MAIN(TestTavrelPort)
#include "tst_tavrel_port.moc"
