#include "published_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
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

bool publishLink(const std::string& linkPath, const std::string& target, std::string& error) {
    struct stat status {};
    if (lstat(linkPath.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
        error = linkPath + " exists and is not a symbolic link; not replacing it";
        return false;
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
