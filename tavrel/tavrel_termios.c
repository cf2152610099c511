/*
 * The nine routines over Linux termios. Everything the operating system does for
 * Tavrel lives here; the text and time arithmetic are in tavrel_settings.c and
 * tavrel_time.c.
 */
#define _GNU_SOURCE

#include "tavrel_settings.h"
#include "tavrel_time.h"

#pragma GCC visibility push(default)
#include "tavrel.h"
#pragma GCC visibility pop

#include <errno.h>
#include <fcntl.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum {
    INPUT_SIZE = 4096,
    /* Until TIMEOUTS says otherwise; kept across OPENCOM and CLOSECOM. */
    DEFAULT_READ_TIMEOUT_MS = 1000,
    MAX_COUNT = 32767,
};

/* The one port. fd is -1 when none is open, and also once the line has hung up:
   the descriptor is closed at once so that the device is free again, while bytes
   already read stay in input for READBYTE. */
static struct {
    int fd;
    int writeLimitMs;
    size_t head;
    size_t tail;
    unsigned char input[INPUT_SIZE];
} port = {.fd = -1};

static int readTimeoutMs = DEFAULT_READ_TIMEOUT_MS;

static struct timespec monotonicNow(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

static void releaseDevice(void) {
    if (port.fd < 0) return;
    /* The exclusive mark belongs to the tty, not to this descriptor, and a
       pseudo-terminal's tty outlives our close while its master is open. */
    ioctl(port.fd, TIOCNXCL);
    close(port.fd);
    port.fd = -1;
}

/* A hang-up or an I/O error: nothing more can come until the next OPENCOM. */
static void lineLost(void) {
    releaseDevice();
}

static void closePort(void) {
    releaseDevice();
    port.head = port.tail = 0;
}

/* Refuses a character device that sysfs places in a class other than tty (a
   watchdog arms itself on open, a tape rewinds on close), without opening it.
   Where sysfs knows nothing of the device (pseudo-terminals) isatty() decides. */
static int mayBeTerminal(dev_t device) {
    char link[64];
    char target[256];
    snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major(device), minor(device));
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0) return 1;
    target[length] = '\0';
    const char* slash = strrchr(target, '/');
    return strcmp(slash ? slash + 1 : target, "tty") == 0;
}

/* Opens path only when it is a terminal device and not our own controlling
   terminal; a regular file, directory or FIFO is never opened at all. */
static int openTerminal(const char* path) {
    struct stat before;
    if (stat(path, &before) != 0) return -1;
    if (!S_ISCHR(before.st_mode) || !mayBeTerminal(before.st_rdev)) {
        errno = ENOTTY;
        return -1;
    }
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat after;
    /* The path may have changed since stat(); raw mode on the terminal we were
       started from would ruin the user's shell. */
    if (fstat(fd, &after) != 0 || !S_ISCHR(after.st_mode) || after.st_rdev != before.st_rdev ||
        !isatty(fd) || tcgetsid(fd) == getsid(0)) {
        close(fd);
        errno = ENOTTY;
        return -1;
    }
    return fd;
}

/* Takes the device for this process alone. TIOCEXCL does not stop a privileged
   opener, so TIOCGEXCL and flock() catch another holder that it let through. */
static int claimExclusive(int fd) {
    int held = 0;
    if (ioctl(fd, TIOCGEXCL, &held) == 0 && held) {
        errno = EBUSY;
        return 0;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        errno = EBUSY;
        return 0;
    }
    return ioctl(fd, TIOCEXCL) == 0;
}

/* A pseudo-terminal has no wire: Linux keeps it at CS8 without parity whatever
   is asked, and no frame can be wrong on it. */
static int isPseudoTerminal(int fd) {
    struct stat device;
    return fstat(fd, &device) == 0 && major(device.st_rdev) >= UNIX98_PTY_SLAVE_MAJOR &&
           major(device.st_rdev) < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

static int configureLine(int fd, const TavrelSettings* settings) {
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return 0;
    cfmakeraw(&line);
    line.c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY | INPCK);
    line.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    line.c_cflag |= CLOCAL | CREAD | tavrelFrameFlags(settings);
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (cfsetispeed(&line, settings->speed) != 0 || cfsetospeed(&line, settings->speed) != 0)
        return 0;
    if (tcsetattr(fd, TCSANOW, &line) != 0) return 0;

    /* tcsetattr() succeeds when any part was taken; a driver that cannot do the
       speed or the frame must fail the open rather than run wrong. */
    struct termios actual;
    const tcflag_t frame = CSIZE | PARENB | PARODD | CSTOPB;
    if (tcgetattr(fd, &actual) != 0 || cfgetospeed(&actual) != settings->speed ||
        ((actual.c_cflag & frame) != (line.c_cflag & frame) && !isPseudoTerminal(fd))) {
        errno = EINVAL;
        return 0;
    }
    return 1;
}

/* USB adapters otherwise hold received bytes back for milliseconds. Devices
   without the request (pseudo-terminals) simply go without. */
static void requestLowLatency(int fd) {
    struct serial_struct serial;
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY)) return;
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
}

short OPENCOM(const char* settings) {
    /* Also when the new text turns out malformed: after OPENCOM either the new
       port is open or none is. */
    closePort();

    TavrelSettings parsed;
    if (!tavrelParseSettings(settings, &parsed)) {
        errno = EINVAL;
        return 0;
    }
    int fd = openTerminal(parsed.path);
    if (fd < 0) return 0;
    if (!claimExclusive(fd)) {
        int error = errno;
        close(fd);
        errno = error;
        return 0;
    }
    if (!configureLine(fd, &parsed)) {
        int error = errno;
        ioctl(fd, TIOCNXCL);
        close(fd);
        errno = error;
        return 0;
    }
    requestLowLatency(fd);
    /* Bytes that arrived before the port was ours belong to no one. */
    tcflush(fd, TCIOFLUSH);

    port.fd = fd;
    port.writeLimitMs =
        tavrelWriteLimitMs(parsed.baud, parsed.dataBits, parsed.parity, parsed.stopBits);
    return 1;
}

void CLOSECOM(void) {
    closePort();
}

/* Waits until fd is ready for events or the deadline passes. Returns 1 when the
   next read or write should be tried, 0 on time-out, -1 when the line is gone. */
static int waitReady(short events, struct timespec deadline, int* hungUp) {
    int waitMs = tavrelRemainingMs(monotonicNow(), deadline);
    if (waitMs == 0) return 0;
    struct pollfd ready = {.fd = port.fd, .events = events, .revents = 0};
    int result = poll(&ready, 1, waitMs);
    if (result < 0) return errno == EINTR ? 1 : -1;
    if (ready.revents & POLLNVAL) return -1;
    *hungUp = (ready.revents & (POLLHUP | POLLERR)) != 0;
    return 1;
}

void SENDBYTE(short value) {
    if (port.fd < 0) return;
    unsigned char byte = (unsigned char)(value & 0xFF);
    struct timespec deadline = monotonicNow();
    tavrelDeadline(deadline, port.writeLimitMs, &deadline);
    int hungUp = 0;
    for (;;) {
        ssize_t written = write(port.fd, &byte, 1);
        if (written == 1) return;
        if (written < 0 && errno == EINTR) continue;
        /* A tty that has hung up answers EIO here, never SIGPIPE. */
        if ((written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || hungUp) {
            lineLost();
            return;
        }
        int ready = waitReady(POLLOUT, deadline, &hungUp);
        if (ready < 0) {
            lineLost();
            return;
        }
        if (ready == 0) return; /* the line is stalled: the byte is dropped, the caller goes on */
    }
}

/* Reads whatever has arrived into the empty input buffer. Returns 1 when bytes
   came, 0 when none are there yet, -1 when the line is gone. */
static int readArrived(int hungUp) {
    for (;;) {
        ssize_t count = read(port.fd, port.input, sizeof port.input);
        if (count > 0) {
            port.head = 0;
            port.tail = (size_t)count;
            return 1;
        }
        if (count < 0 && errno == EINTR) continue;
        /* 0 is the end of file of a hung-up tty; EIO a failed or vanished one. A
           hang-up reported by poll() that still reads nothing is final too. */
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || hungUp) {
            lineLost();
            return -1;
        }
        return 0;
    }
}

short READBYTE(void) {
    if (port.head < port.tail) return port.input[port.head++];
    if (port.fd < 0) return -1;

    struct timespec deadline = monotonicNow();
    tavrelDeadline(deadline, readTimeoutMs, &deadline);
    int hungUp = 0;
    for (;;) {
        int arrived = readArrived(hungUp);
        if (arrived > 0) return port.input[port.head++];
        if (arrived < 0) return -1;
        int ready = waitReady(POLLIN, deadline, &hungUp);
        if (ready < 0) {
            lineLost();
            return -1;
        }
        if (ready == 0) return -1;
    }
}

short INBUFFER(void) {
    size_t count = port.tail - port.head;
    if (port.fd >= 0) {
        int pending = 0;
        /* A hung-up tty answers EIO. */
        if (ioctl(port.fd, FIONREAD, &pending) != 0)
            lineLost();
        else if (pending > 0)
            count += (size_t)pending;
    }
    return (short)(count > MAX_COUNT ? MAX_COUNT : count);
}

void CLEARBUFFER(void) {
    port.head = port.tail = 0;
    if (port.fd >= 0 && tcflush(port.fd, TCIFLUSH) != 0 && errno == EIO) lineLost();
}

/* Nothing to prepare: every routine reads CLOCK_MONOTONIC when it needs the time. */
void TIMEINIT(void) {}

void TIMEOUTS(short milliseconds) {
    readTimeoutMs = milliseconds < 0 ? 0 : milliseconds;
}

void DELAY(double milliseconds) {
    struct timespec deadline;
    if (!tavrelDeadline(monotonicNow(), milliseconds, &deadline)) return;
    /* An absolute deadline makes a sleep cut short by a signal resume where it was. */
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, NULL) == EINTR) {
    }
}
