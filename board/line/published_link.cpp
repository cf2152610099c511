#include "published_link.h"

#include "pid_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <limits.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::board {

namespace {

bool linksTo(const std::string& linkPath, const std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t length = readlink(linkPath.c_str(), buffer, sizeof buffer);
    return length >= 0 && std::string(buffer, size_t(length)) == target;
}

std::string randomSuffix() {
    static std::random_device source;
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 10; ++i)
        suffix += letters[source() % (sizeof letters - 1)];
    return suffix;
}

} // namespace

bool heldByAnotherBoard(const std::string& path) {
    struct stat line {};
    if (stat(path.c_str(), &line) != 0 || !S_ISCHR(line.st_mode)) return false;
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    bool held = false;
    const pid_t self = getpid();
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != 0 || pid <= 0 || pid == self || !isBoardProcess(pid_t(pid))) continue;
        const std::string fds = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* open = opendir(fds.c_str());
        if (!open) {
            held = held || errno == EACCES || errno == EPERM;
            continue;
        }
        while (const dirent* fd = readdir(open)) {
            struct stat file {};
            if (fd->d_name[0] != '.' && stat((fds + "/" + fd->d_name).c_str(), &file) == 0 &&
                S_ISCHR(file.st_mode) && file.st_rdev == line.st_rdev) {
                held = true;
                break;
            }
        }
        closedir(open);
        if (held) break;
    }
    closedir(proc);
    return held;
}

bool publishLink(const std::string& linkPath, const std::string& target, std::string& error,
                 bool takeOver) {
    struct stat status {};
    if (lstat(linkPath.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
        error = linkPath + " exists and is not a symbolic link; not replacing it";
        return false;
    }
    if (!takeOver && S_ISLNK(status.st_mode)) {
        char buffer[PATH_MAX];
        const ssize_t length = readlink(linkPath.c_str(), buffer, sizeof buffer);
        const std::string old = length > 0 ? std::string(buffer, size_t(length)) : "";
        if (!old.empty() && old != target && heldByAnotherBoard(old)) {
            error = linkPath + " is the link of a board that still runs (on " + old +
                    "); not taking it over (--force does)";
            return false;
        }
    }
    // A new link under a fresh temporary name, renamed over the old one: no moment
    // without. symlink() never replaces what is there, so a name taken by someone
    // else is skipped, not removed.
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        temporary = linkPath + ".new-" + randomSuffix();
        if (symlink(target.c_str(), temporary.c_str()) == 0) break;
        if (errno != EEXIST || attempt == 100) {
            error = temporary + ": " + std::strerror(errno);
            return false;
        }
    }
    if (lstat(linkPath.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
        unlink(temporary.c_str());
        error = linkPath + " exists and is not a symbolic link; not replacing it";
        return false;
    }
    if (std::rename(temporary.c_str(), linkPath.c_str()) != 0) {
        error = linkPath + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

void withdrawLink(const std::string& linkPath, const std::string& target) {
    if (!linkPath.empty() && linksTo(linkPath, target)) unlink(linkPath.c_str());
}

} // namespace zelvo::board
