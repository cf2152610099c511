/*
 * The nine routines over Linux termios. Everything the operating system does for
 * Tavrel lives here; the text and time arithmetic are in tavrel_settings.c and
 * tavrel_time.c.
 */
#define _GNU_SOURCE

#include "tavrel_proc.h"
#include "tavrel_settings.h"
#include "tavrel_sysfs.h"
#include "tavrel_time.h"

#pragma GCC visibility push(default)
#include "tavrel.h"
#pragma GCC visibility pop

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
    struct termios found; /* the device's settings before OPENCOM, given back at the close */
    size_t head;
    size_t tail;
    unsigned char input[INPUT_SIZE];
} port = {.fd = -1};

static int readTimeoutMs = DEFAULT_READ_TIMEOUT_MS;

/* Time-outs with nothing received, for telling a silent line. */
static TavrelQuiet quiet;

/* The process that serves a pseudo-terminal: holds its master. */
typedef struct PtyServer {
    int known;
    long pid;
    unsigned long long start; /* its start time, so that a reused pid differs */
    char program[TAVREL_PATH_SIZE];
} PtyServer;

/* What the port was, to tell whether a device found under its name later is
   the same one. */
typedef struct Identity {
    dev_t device;
    char usb[512];            /* "VID:PID serial or @port, interface"; empty off USB */
    PtyServer server;         /* for a pseudo-terminal */
    unsigned long long stamp; /* the links to a pseudo-terminal and what they lead to */
} Identity;

/* After a hang-up: what to open again, and when it was last tried. */
static struct {
    int lost;
    struct timespec lastTry;
    Identity identity; /* as opened */
    TavrelSettings settings;
} replug;

enum { REOPEN_INTERVAL_MS = 1000 };

static struct timespec monotonicNow(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

/* Bytes still queued for the wire would go out at the old settings' speed:
   they get a while to leave, as long as SENDBYTE would wait for room. */
static void restoreSettings(void) {
    struct timespec deadline = monotonicNow();
    tavrelDeadline(deadline, port.writeLimitMs, &deadline);
    int queued = 0;
    while (ioctl(port.fd, TIOCOUTQ, &queued) == 0 && queued > 0 &&
           !tavrelReached(monotonicNow(), deadline)) {
        const struct timespec pause = {0, 1000000};
        nanosleep(&pause, NULL);
    }
    tcsetattr(port.fd, TCSANOW, &port.found);
}

static void releaseDevice(void) {
    if (port.fd < 0) return;
    /* The exclusive mark belongs to the tty, not to this descriptor, and a
       pseudo-terminal's tty outlives our close while its master is open. */
    ioctl(port.fd, TIOCNXCL);
    close(port.fd);
    port.fd = -1;
}

/* A hang-up or an I/O error: the device is freed at once, and opened again by
   name later (the adapter replugged, the board reset, the simulator restarted). */
static void lineLost(void) {
    releaseDevice();
    replug.lost = 1;
    replug.lastTry = monotonicNow();
}

static int isPseudoTerminalDevice(dev_t device) {
    return major(device) >= UNIX98_PTY_SLAVE_MAJOR &&
           major(device) < UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT;
}

/* A small text file of /proc or sysfs, zero-terminated; its length, or -1. */
static ssize_t readText(int folder, const char* path, char* text, size_t size) {
    const int fd = openat(folder, path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    ssize_t length;
    do
        length = read(fd, text, size - 1);
    while (length < 0 && errno == EINTR);
    const int error = errno;
    close(fd);
    errno = error;
    if (length < 0) return -1;
    text[length] = '\0';
    return length;
}

/* Calls visit for each process directory of /proc until it returns nonzero;
   0 when it never did, 1 when it did, -1 when /proc cannot be listed. A
   process whose directory exists but may not be entered is visited with
   folder -1. */
static int eachProcess(int (*visit)(int folder, long pid, void* context), void* context) {
    DIR* processes = opendir("/proc");
    if (!processes) return -1;
    int result = 0;
    struct dirent* process;
    while (result == 0 && (process = readdir(processes)) != NULL) {
        char* end;
        const long pid = strtol(process->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        const int folder = openat(dirfd(processes), process->d_name,
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0 && (errno == ENOENT || errno == ESRCH)) continue; /* gone meanwhile */
        result = visit(folder, pid, context) ? 1 : 0;
        if (folder >= 0) close(folder);
    }
    closedir(processes);
    return result;
}

/* Whether a process has the terminal as its controlling one; yes also when
   its entry cannot be read while it still exists. */
static int controlledBy(int folder, long pid, void* context) {
    (void)pid;
    char text[1024];
    unsigned int ttyNr = 0;
    unsigned long long start = 0;
    if (folder < 0) return 1;
    if (readText(folder, "stat", text, sizeof text) < 0) return errno != ENOENT && errno != ESRCH;
    if (!tavrelStatFields(text, &ttyNr, &start)) return 1;
    return ttyNr != 0 && ttyNr == *(const unsigned int*)context;
}

/* 1 when device is some process's controlling terminal, as the terminal of
   every terminal window, login and script session is: another user's too,
   since /proc/PID/stat shows it to all. Also 1 when /proc cannot tell. */
static int someonesTerminal(dev_t device) {
    unsigned int ttyNr = tavrelTtyNr(major(device), minor(device));
    return eachProcess(controlledBy, &ttyNr) != 0;
}

struct ServerSearch {
    unsigned int index;
    PtyServer* server;
};

/* Whether the process holds the master of the pseudo-terminal sought, and who
   it is then. Another user's process keeps its descriptors to itself. */
static int servesPty(int folder, long pid, void* context) {
    const struct ServerSearch* search = context;
    if (folder < 0) return 0;
    const int fds = openat(folder, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) return 0;
    DIR* descriptors = fdopendir(fds);
    if (!descriptors) {
        close(fds);
        return 0;
    }
    int found = 0;
    struct dirent* entry;
    while (!found && (entry = readdir(descriptors)) != NULL) {
        if (entry->d_name[0] == '.') continue;
        char target[64];
        const ssize_t length = readlinkat(fds, entry->d_name, target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        const char* base = strrchr(target, '/');
        if (!base || strcmp(base, "/ptmx") != 0) continue;
        char name[sizeof entry->d_name + 8];
        char text[512];
        unsigned int index = 0;
        snprintf(name, sizeof name, "fdinfo/%s", entry->d_name);
        found = readText(folder, name, text, sizeof text) > 0 &&
                tavrelFdinfoTtyIndex(text, &index) && index == search->index;
    }
    closedir(descriptors);
    if (!found) return 0;

    PtyServer* server = search->server;
    char text[1024];
    unsigned int ttyNr = 0;
    server->start = 0;
    if (readText(folder, "stat", text, sizeof text) > 0) tavrelStatFields(text, &ttyNr, &server->start);
    const ssize_t length = readlinkat(folder, "exe", server->program, sizeof server->program - 1);
    if (length < 0) return 0;
    server->program[length] = '\0';
    /* A program rebuilt while it runs is the same program. */
    static const char deleted[] = " (deleted)";
    const size_t size = (size_t)length;
    if (size > sizeof deleted - 1 && strcmp(server->program + size - (sizeof deleted - 1), deleted) == 0)
        server->program[size - (sizeof deleted - 1)] = '\0';
    server->pid = pid;
    server->known = 1;
    return 1;
}

/* The process that serves a pseudo-terminal, where /proc shows it. */
static PtyServer ptyServer(dev_t device) {
    PtyServer server;
    memset(&server, 0, sizeof server);
    struct ServerSearch search = {
        (major(device) - UNIX98_PTY_SLAVE_MAJOR) * 256U + minor(device), &server};
    if (eachProcess(servesPty, &search) != 1) server.known = 0;
    return server;
}

static unsigned long long mix(unsigned long long stamp, unsigned long long part) {
    return (stamp ^ part) * 1099511628211ULL + 1;
}

/* When a link was made, where the file system keeps it (statx's birth time);
   0 otherwise. */
static unsigned long long linkBirth(const char* path) {
    struct statx link;
    if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_BTIME, &link) != 0 ||
        !(link.stx_mask & STATX_BTIME))
        return 0;
    return (unsigned long long)link.stx_btime.tv_sec * 1000000000ULL + link.stx_btime.tv_nsec;
}

/* A stamp of the symbolic links that lead from path to a pseudo-terminal, 0
   when the path is no link: each link's inode, birth time and target, and the
   device it leads to. A server that starts again publishes its link anew, and
   the stamp changes; a link left over keeps it, also when its number now leads
   to another pseudo-terminal, and so does a link whose times were touched,
   which anyone who may touch it can do. */
static unsigned long long linkStamp(const char* path, dev_t device) {
    unsigned long long stamp = 0;
    char at[TAVREL_PATH_SIZE];
    char target[TAVREL_PATH_SIZE];
    snprintf(at, sizeof at, "%s", path);
    int hops = 0;
    for (; hops < 40; ++hops) {
        struct stat link;
        if (lstat(at, &link) != 0 || !S_ISLNK(link.st_mode)) break;
        const ssize_t length = readlink(at, target, sizeof target - 1);
        if (length < 0) break;
        target[length] = '\0';
        stamp = mix(mix(mix(stamp, link.st_dev), link.st_ino), linkBirth(at));
        for (ssize_t i = 0; i < length; ++i)
            stamp = mix(stamp, (unsigned char)target[i]);
        if (target[0] == '/') {
            memcpy(at, target, (size_t)length + 1);
        } else {
            char* slash = strrchr(at, '/');
            const size_t folder = slash ? (size_t)(slash - at) + 1 : 0;
            if (folder + (size_t)length + 1 > sizeof at) break;
            memcpy(at + folder, target, (size_t)length + 1);
        }
    }
    if (hops == 0) return 0;
    stamp = mix(stamp, device);
    return stamp == 0 ? 1 : stamp;
}

/* For a device on USB, its adapter as sysfs names it; empty otherwise. */
static void usbIdentity(dev_t device, char* identity, size_t size) {
    identity[0] = '\0';
    char link[64];
    char at[TAVREL_PATH_SIZE];
    snprintf(link, sizeof link, "/sys/dev/char/%u:%u", major(device), minor(device));
    if (realpath(link, at)) tavrelUsbIdentity(at, identity, size);
}

/* What the device at path is now, as far as it can be told without opening it. */
static int identify(const char* path, Identity* identity) {
    struct stat device;
    memset(identity, 0, sizeof *identity);
    if (stat(path, &device) != 0 || !S_ISCHR(device.st_mode)) return 0;
    identity->device = device.st_rdev;
    if (isPseudoTerminalDevice(device.st_rdev)) {
        /* Without a link it is never opened again: no server to look for. */
        identity->stamp = linkStamp(path, device.st_rdev);
        if (identity->stamp != 0) identity->server = ptyServer(device.st_rdev);
    } else {
        usbIdentity(device.st_rdev, identity->usb, sizeof identity->usb);
    }
    return 1;
}

/* Whether the device now under the port's name may be opened again as the
   port. A USB adapter is the same when sysfs names the same adapter (its
   device number may change with the order of plugging); another device when
   its number is the same. A pseudo-terminal's number goes to the next one made,
   often a terminal window's: one is opened again only through a link
   published anew, served by the same program as before where that could be
   seen; openTerminal then refuses anyone's controlling terminal. */
static int mayReopen(const TavrelSettings* settings) {
    Identity now;
    if (!identify(settings->path, &now)) return 0;
    const Identity* was = &replug.identity;
    if (isPseudoTerminalDevice(now.device)) {
        if (!isPseudoTerminalDevice(was->device) || now.stamp == 0 || now.stamp == was->stamp)
            return 0;
        return !was->server.known ||
               (now.server.known && strcmp(now.server.program, was->server.program) == 0);
    }
    if (was->usb[0]) return strcmp(now.usb, was->usb) == 0;
    return !now.usb[0] && now.device == was->device;
}

static void closePort(void) {
    if (port.fd >= 0) restoreSettings();
    releaseDevice();
    replug.lost = 0;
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
    /* /dev/ptmx (also reached as a master's /proc/self/fd/N) would make a new
       pseudo-terminal master: a terminal to isatty(), but nobody's port. */
    if (!S_ISCHR(before.st_mode) || !mayBeTerminal(before.st_rdev) ||
        before.st_rdev == makedev(TTYAUX_MAJOR, 2)) {
        errno = ENOTTY;
        return -1;
    }
    /* Someone's terminal, where raw mode and our reads would take their typing;
       checked before the open, which alone may reset a board. */
    if (someonesTerminal(before.st_rdev)) {
        errno = ENOTTY;
        return -1;
    }
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat after;
    unsigned int ptyNumber;
    /* The path may have changed since stat(); raw mode on the terminal we were
       started from would ruin the user's shell. */
    if (fstat(fd, &after) != 0 || !S_ISCHR(after.st_mode) || after.st_rdev != before.st_rdev ||
        !isatty(fd) || tcgetsid(fd) == getsid(0) || ioctl(fd, TIOCGPTN, &ptyNumber) == 0) {
        close(fd);
        errno = ENOTTY;
        return -1;
    }
    return fd;
}

/* The kernel's fixed inode number of the first PID namespace's entry in
   /proc/PID/ns: a process in another one sees only part of the system. */
enum { FIRST_PID_NAMESPACE_INODE = 0xEFFFFFFCU };

static int inFirstPidNamespace(void) {
    struct stat space;
    return stat("/proc/self/ns/pid", &space) == 0 && space.st_ino == FIRST_PID_NAMESPACE_INODE;
}

static int mayTraceAll(void) {
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2];
    memset(data, 0, sizeof data);
    return syscall(SYS_capget, &header, data) == 0 &&
           (data[0].effective & (1U << CAP_SYS_PTRACE)) != 0;
}

/* 1 when the /proc mounted on /proc hides other users' processes (hidepid)
   from a prober without CAP_SYS_PTRACE, or when its mount cannot be read. */
static int procHidesProcesses(void) {
    FILE* mounts = fopen("/proc/self/mountinfo", "re");
    if (!mounts) return 1;
    int hides = 0;
    char line[1024];
    while (fgets(line, sizeof line, mounts)) {
        char point[256];
        char type[32];
        const char* tail = strstr(line, " - ");
        if (!tail || sscanf(line, "%*s %*s %*s %*s %255s", point) != 1 ||
            sscanf(tail, " - %31s", type) != 1 || strcmp(point, "/proc") != 0 ||
            strcmp(type, "proc") != 0)
            continue;
        /* The last mount on /proc is the one seen. */
        const char* hidepid = strstr(tail, "hidepid=");
        hides = hidepid && strncmp(hidepid + 8, "0", 1) != 0 && strncmp(hidepid + 8, "off", 3) != 0;
    }
    fclose(mounts);
    return hides && !mayTraceAll();
}

/* 1 when a descriptor other than ours, in any process, has device open; also
   when we cannot see them all: /proc missing, a process whose descriptors we
   may not read, processes that /proc hides, or a PID namespace of our own,
   where processes outside are out of sight. */
static int openElsewhere(int ours, dev_t device) {
    if (!inFirstPidNamespace() || procHidesProcesses()) return 1;
    DIR* processes = opendir("/proc");
    if (!processes) return 1;
    const long self = (long)getpid();
    int found = 0;
    struct dirent* process;
    while (!found && (process = readdir(processes)) != NULL) {
        char* end;
        const long pid = strtol(process->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        char folder[64];
        snprintf(folder, sizeof folder, "/proc/%ld/fd", pid);
        DIR* descriptors = opendir(folder);
        if (!descriptors) {
            /* Gone meanwhile is nobody; unreadable may be anybody. */
            if (errno != ENOENT && errno != ESRCH) found = 1;
            continue;
        }
        struct dirent* entry;
        while (!found && (entry = readdir(descriptors)) != NULL) {
            const long number = strtol(entry->d_name, &end, 10);
            if (*end != '\0' || entry->d_name[0] == '\0') continue;
            if (pid == self && (number == ours || number == dirfd(descriptors))) continue;
            struct stat target;
            if (fstatat(dirfd(descriptors), entry->d_name, &target, 0) == 0) {
                if (S_ISCHR(target.st_mode) && target.st_rdev == device) found = 1;
            } else if (errno == EACCES || errno == EPERM) {
                found = 1;
            }
        }
        closedir(descriptors);
    }
    closedir(processes);
    return found;
}

/* Takes the device for this process alone. The lock says whether another
   program holds it: the kernel drops it when its holder ends, however it ends.
   The tty's TIOCEXCL mark outlives a holder that dies while the tty lives on (a
   pseudo-terminal's server keeps it); we get past a mark only when privileged,
   and then a mark that no lock and no other open descriptor backs is stale. */
static int claimExclusive(int fd) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        errno = EBUSY;
        return 0;
    }
    int marked = 0;
    if (ioctl(fd, TIOCGEXCL, &marked) == 0 && marked) {
        struct stat device;
        if (fstat(fd, &device) != 0 || openElsewhere(fd, device.st_rdev)) {
            errno = EBUSY;
            return 0;
        }
    }
    return ioctl(fd, TIOCEXCL) == 0;
}

/* A pseudo-terminal has no wire: Linux keeps it at CS8 without parity whatever
   is asked, and no frame can be wrong on it. */
static int isPseudoTerminal(int fd) {
    struct stat device;
    return fstat(fd, &device) == 0 && isPseudoTerminalDevice(device.st_rdev);
}

/* On failure after the device took new settings, it gets its old ones back;
   on success *before holds them for the close. */
static int configureLine(int fd, const TavrelSettings* settings, struct termios* before) {
    struct termios line;
    if (tcgetattr(fd, &line) != 0) return 0;
    const struct termios found = line;
    *before = found;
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
        tcsetattr(fd, TCSANOW, &found);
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

/* Opens, claims and sets up the device; the port's descriptor, or -1 with errno.
   *found gets the settings the device had. */
static int openLine(const TavrelSettings* settings, struct termios* found) {
    int fd = openTerminal(settings->path);
    if (fd < 0) return -1;
    if (!claimExclusive(fd)) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    if (!configureLine(fd, settings, found)) {
        int error = errno;
        ioctl(fd, TIOCNXCL);
        close(fd);
        errno = error;
        return -1;
    }
    requestLowLatency(fd);
    /* Bytes that arrived before the port was ours belong to no one. */
    tcflush(fd, TCIOFLUSH);
    return fd;
}

static void usePort(int fd, const TavrelSettings* settings, const struct termios* found) {
    port.fd = fd;
    port.found = *found;
    port.writeLimitMs = tavrelWriteLimitMs(settings->baud, settings->dataBits, settings->parity,
                                           settings->stopBits);
    memset(&quiet, 0, sizeof quiet);
}

/* The identity of the device just opened as the port, for a reopen to match. */
static void remember(int fd, const TavrelSettings* settings) {
    const PtyServer server = replug.identity.server;
    identify(settings->path, &replug.identity);
    struct stat device;
    if (fstat(fd, &device) == 0) replug.identity.device = device.st_rdev;
    /* A server seen once stays the one to match when it hides later. */
    if (!replug.identity.server.known && server.known && replug.lost) replug.identity.server = server;
}

/* 1 when a port is open; after a hang-up, tries the same name again now and
   then, so a device that comes back is taken up without a new OPENCOM. */
static int portOpen(void) {
    if (port.fd >= 0) return 1;
    if (!replug.lost) return 0;
    const struct timespec now = monotonicNow();
    if (!tavrelElapsed(replug.lastTry, now, REOPEN_INTERVAL_MS)) return 0;
    replug.lastTry = now;
    const int error = errno;
    struct termios found;
    const int fd = mayReopen(&replug.settings) ? openLine(&replug.settings, &found) : -1;
    errno = error;
    if (fd < 0) return 0;
    remember(fd, &replug.settings);
    replug.lost = 0;
    usePort(fd, &replug.settings, &found);
    return 1;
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
    struct termios found;
    const int fd = openLine(&parsed, &found);
    if (fd < 0) return 0;
    usePort(fd, &parsed, &found);
    replug.settings = parsed;
    remember(fd, &parsed);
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
    if (!portOpen()) return;
    unsigned char byte = (unsigned char)(value & 0xFF);
    struct timespec deadline = monotonicNow();
    tavrelDeadline(deadline, port.writeLimitMs, &deadline);
    int hungUp = 0;
    for (;;) {
        ssize_t written = write(port.fd, &byte, 1);
        if (written == 1) {
            tavrelQuietSent(&quiet);
            return;
        }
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
    if (!portOpen()) return -1;

    const struct timespec started = monotonicNow();
    struct timespec deadline = started;
    /* A silent line mostly gives what is there and waits for nothing. */
    if (tavrelQuietWaits(&quiet, started)) tavrelDeadline(started, readTimeoutMs, &deadline);
    int hungUp = 0;
    for (;;) {
        int arrived = readArrived(hungUp);
        if (arrived > 0) {
            tavrelQuietHeard(&quiet);
            return port.input[port.head++];
        }
        if (arrived < 0) return -1;
        int ready = waitReady(POLLIN, deadline, &hungUp);
        if (ready < 0) {
            lineLost();
            return -1;
        }
        if (ready == 0) {
            tavrelQuietTimedOut(&quiet, started, monotonicNow());
            return -1;
        }
    }
}

short INBUFFER(void) {
    size_t count = port.tail - port.head;
    if (portOpen()) {
        int pending = 0;
        /* A hung-up tty answers EIO. */
        if (ioctl(port.fd, FIONREAD, &pending) != 0)
            lineLost();
        else if (pending > 0)
            count += (size_t)pending;
    }
    if (count > 0) tavrelQuietHeard(&quiet);
    return (short)(count > MAX_COUNT ? MAX_COUNT : count);
}

void CLEARBUFFER(void) {
    int dropped = port.head < port.tail;
    port.head = port.tail = 0;
    if (!portOpen()) return;
    int pending = 0;
    /* Only a line that is timing out needs to know whether bytes came. */
    if (quiet.timeOuts && !dropped && ioctl(port.fd, FIONREAD, &pending) == 0 && pending > 0)
        dropped = 1;
    if (dropped) tavrelQuietHeard(&quiet);
    if (tcflush(port.fd, TCIFLUSH) != 0 && errno == EIO) lineLost();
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
