/*
 * Keeps one board per pid file and lets a later call find and stop that board. The lock decides
 * who holds the file; the number in it only tells others which process to name or signal. A board
 * claims the file first and writes its id afterwards, so a locked file may have no usable id yet.
 * Since a killed board leaves its number behind, stopping checks that the process is a board
 * before it sends a signal.
 */
#include "pid_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zelvo::board {

namespace {

constexpr const char* programName = "zelvo-board";
constexpr int stopWaitMs = 5000;

std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool isZombie(pid_t pid) {
    // The state follows the command name in parentheses, which may hold blanks.
    const std::string stat = readFirstLine("/proc/" + std::to_string(pid) + "/stat");
    // The last parenthesis is sought because the name may hold one itself: in "7 (a) b) S 1" the
    // state is two places after the second.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

} // namespace

std::unique_ptr<PidFileClaim> PidFileClaim::claim(const std::string& path, std::string& error) {
    // Each retry follows a removed link or a file replaced under us; the limit keeps a name that
    // goes on changing from holding the start up forever.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                   0644);
        if (fd < 0) {
            // A link planted at the name is removed where the folder lets us, never followed.
            if (errno == ELOOP && unlink(path.c_str()) == 0) continue;
            error = path + ": " +
                    (errno == ELOOP ? std::string("is a symbolic link that is not ours; not using it")
                                    : std::strerror(errno));
            return nullptr;
        }
        struct stat status {};
        if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            close(fd);
            error = path + ": not a regular file; not using it as the pid file";
            return nullptr;
        }
        if (status.st_uid != geteuid()) {
            close(fd);
            error = path + ": belongs to another user (uid " + std::to_string(status.st_uid) +
                    "); not using it as the pid file";
            return nullptr;
        }
        // The lock belongs to the open file, not to the process, so it passes to a forked child
        // and ends when the last copy of the descriptor is closed.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved first, as close() may change errno.
            const int lockError = errno;
            close(fd);
            if (lockError != EWOULDBLOCK) {
                error = path + ": cannot lock: " + std::strerror(lockError);
                return nullptr;
            }
            // No number here means the holder has locked the file but not yet written its id.
            const auto holder = readPidFile(path);
            error = holder ? "a board already runs as " + std::to_string(*holder) + " (" + path + ")"
                           : "a board is starting with " + path;
            return nullptr;
        }
        // The holder before us may have removed the file between our open and our lock;
        // then the lock is on a file nobody sees, and the name is free to make anew.
        struct stat now {};
        // Device and inode together identify a file, so a mismatch shows that the name now leads
        // to another one.
        if (lstat(path.c_str(), &now) != 0 || now.st_dev != status.st_dev ||
            now.st_ino != status.st_ino) {
            close(fd);
            continue;
        }
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return std::unique_ptr<PidFileClaim>(new PidFileClaim(path, fd));
    }
    error = path + ": changes too fast to claim";
    return nullptr;
}

PidFileClaim::~PidFileClaim() {
    struct stat mine {};
    struct stat there {};
    // The name is removed while the lock is still held. Whoever opened the old file meanwhile gets
    // the lock only after the close, finds the name gone or changed, and tries again.
    if (owned_ && fstat(fd_, &mine) == 0 && lstat(path_.c_str(), &there) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
        unlink(path_.c_str());
    close(fd_);
}

bool PidFileClaim::write(pid_t pid, std::string& error) {
    // Over what is there, then cut to length: a reader sees digits, never an empty file.
    const std::string text = std::to_string(pid) + "\n";
    // Writing "678\n" over "12345\n" leaves "678\n5\n" until the cut, and readPidFile() takes 678
    // from either.
    if (pwrite(fd_, text.data(), text.size(), 0) != ssize_t(text.size()) ||
        ftruncate(fd_, off_t(text.size())) != 0) {
        error = path_ + ": cannot write: " + std::strerror(errno);
        return false;
    }
    return true;
}

std::optional<pid_t> readPidFile(const std::string& path) {
    // Only a regular file, never through a link, and never waiting on a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    char text[32] = {};
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const ssize_t got = regular ? pread(fd, text, sizeof text - 1, 0) : -1;
    close(fd);
    if (got <= 0) return std::nullopt;
    std::istringstream line(std::string(text, size_t(got)));
    long pid = 0;
    // Zero and negative numbers must not get through: kill() would take them as process groups.
    if (!(line >> pid) || pid <= 0 || pid > INT_MAX) return std::nullopt;
    return pid_t(pid);
}

bool isBoardProcess(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    // A dead process that its parent has not yet reaped still has its name in /proc, and
    // stopBoard() would wait for it in vain.
    if (isZombie(pid)) return false;
    if (readFirstLine(proc + "/comm") == programName) return true;
    char exe[PATH_MAX];
    const ssize_t length = readlink((proc + "/exe").c_str(), exe, sizeof exe);
    if (length <= 0) return false;
    // readlink() adds no terminating zero, so the length bounds the string.
    const std::string path(exe, size_t(length));
    const size_t slash = path.rfind('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1) == programName;
}

int stopBoard(const std::string& pidFile) {
    const auto pid = readPidFile(pidFile);
    if (!pid || !isBoardProcess(*pid)) {
        std::fprintf(stderr, "zelvo-board: no board running for %s\n", pidFile.c_str());
        return 0;
    }
    // ESRCH means the board ended after the check above; the loop below then finds it gone and
    // returns 0.
    if (kill(*pid, SIGTERM) != 0 && errno != ESRCH) {
        std::fprintf(stderr, "zelvo-board: cannot stop %d: %s\n", int(*pid), std::strerror(errno));
        return 1;
    }
    for (int waited = 0; waited < stopWaitMs; waited += 10) {
        if (!isBoardProcess(*pid)) return 0;
        timespec pause{0, 10 * 1000000L};
        nanosleep(&pause, nullptr);
    }
    std::fprintf(stderr, "zelvo-board: %d did not end within %d ms\n", int(*pid), stopWaitMs);
    return 1;
}

} // namespace zelvo::board
