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
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() &&
           (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

} // namespace

bool writePidFile(const std::string& path, pid_t pid, std::string& error) {
    // A fresh name made exclusively in the same folder: nothing planted there can
    // redirect the write, and the rename swaps a planted link, never its target.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    const std::string text = std::to_string(pid) + "\n";
    const bool written =
        fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    if (close(fd) != 0 || !written) {
        error = temporary + ": cannot write";
        unlink(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::optional<pid_t> readPidFile(const std::string& path) {
    std::istringstream line(readFirstLine(path));
    long pid = 0;
    if (!(line >> pid) || pid <= 0 || pid > INT_MAX) return std::nullopt;
    return pid_t(pid);
}

void removePidFile(const std::string& path, pid_t pid) {
    if (!path.empty() && readPidFile(path) == pid) std::remove(path.c_str());
}

bool isBoardProcess(pid_t pid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (isZombie(pid)) return false;
    if (readFirstLine(proc + "/comm") == programName) return true;
    char exe[PATH_MAX];
    const ssize_t length = readlink((proc + "/exe").c_str(), exe, sizeof exe);
    if (length <= 0) return false;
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
