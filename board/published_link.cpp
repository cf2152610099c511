#include "published_link.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::board {

namespace {

bool linksTo(const std::string& linkPath, const std::string& target) {
    char buffer[PATH_MAX];
    const ssize_t length = readlink(linkPath.c_str(), buffer, sizeof buffer);
    return length >= 0 && std::string(buffer, size_t(length)) == target;
}

} // namespace

bool publishLink(const std::string& linkPath, const std::string& target, std::string& error) {
    struct stat status {};
    if (lstat(linkPath.c_str(), &status) == 0 && !S_ISLNK(status.st_mode)) {
        error = linkPath + " exists and is not a symbolic link; not replacing it";
        return false;
    }
    // A new link under a temporary name, renamed over the old one: no moment without.
    const std::string temporary = linkPath + ".new-" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) {
        error = temporary + ": " + std::strerror(errno);
        return false;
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
