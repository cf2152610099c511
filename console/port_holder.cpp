#include "port_holder.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zelvo {

namespace {

std::string commandName(const std::string& pid) {
    std::ifstream comm("/proc/" + pid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "unknown" : name;
}

bool holds(const std::string& pid, dev_t device, ino_t inode) {
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (!fds) return false;
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        struct stat target {};
        // stat follows the descriptor's link to the open file itself, so a device
        // reached by another name still matches.
        if (stat((folder + "/" + entry->d_name).c_str(), &target) == 0 && target.st_ino == inode &&
            target.st_dev == device) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

// The pseudo-terminal index of a slave device, or -1 for any other device.
// Unix98 slaves have the majors 136 to 143, 256 minors each.
long ptyIndex(const struct stat& device) {
    if (!S_ISCHR(device.st_mode)) return -1;
    const unsigned major = major(device.st_rdev);
    if (major < 136 || major > 143) return -1;
    return long(major - 136) * 256 + long(minor(device.st_rdev));
}

// Whether the process holds the master side of pseudo-terminal `index`: the
// kernel tells a master's slave as "tty-index" in the descriptor's fdinfo.
bool holdsMaster(const std::string& pid, long index) {
    const std::string folder = "/proc/" + pid + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (!fds) return false;
    bool found = false;
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        char target[PATH_MAX];
        const ssize_t length =
            readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1);
        if (length <= 0) continue;
        target[length] = '\0';
        if (std::string_view(target) != "/dev/ptmx" && std::string_view(target) != "/dev/pts/ptmx")
            continue;
        std::ifstream info("/proc/" + pid + "/fdinfo/" + entry->d_name);
        std::string key;
        long value = -1;
        while (info >> key)
            if (key == "tty-index:" && info >> value) break;
        if (value == index) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

// The pids holding a flock() on the file, from /proc/locks. A line reads
// "1: FLOCK  ADVISORY  WRITE 1234 00:18:3 0 EOF": the pid, then the file
// system's device (major and minor in hex) and the inode.
std::vector<std::string> flockHolders(dev_t device, ino_t inode) {
    std::vector<std::string> pids;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, mode, pid, where;
        fields >> id >> kind;
        if (kind != "FLOCK") continue; // "->" marks a waiter, not a holder
        fields >> advisory >> mode >> pid >> where;
        unsigned major = 0, minor = 0;
        unsigned long long number = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &number) != 3) continue;
        if (major == major(device) && minor == minor(device) && number == inode &&
            std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    }
    return pids;
}

} // namespace

std::vector<std::string> portHolders(const std::string& devicePath) {
    std::vector<std::string> holders;
    struct stat wanted {};
    if (stat(devicePath.c_str(), &wanted) != 0) return holders;
    const std::string self = std::to_string(getpid());
    // The program at a pseudo-terminal's other end (the simulated board) is
    // the port itself: closing it is never the fix.
    const long index = ptyIndex(wanted);
    auto isPortItself = [&](const std::string& pid) {
        return index >= 0 && holdsMaster(pid, index);
    };
    // The lock's holder is the one that keeps the port from us; others may
    // only have it open (the simulated board keeps its own end open).
    std::vector<std::string> named;
    for (const std::string& pid : flockHolders(wanted.st_dev, wanted.st_ino)) {
        if (pid == self || ::access(("/proc/" + pid).c_str(), F_OK) != 0 || isPortItself(pid))
            continue;
        named.push_back(pid);
        holders.push_back(commandName(pid) + " (pid " + pid + ")");
    }
    DIR* proc = opendir("/proc");
    if (!proc) return holders;
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (pid == self || std::find(named.begin(), named.end(), pid) != named.end()) continue;
        if (holds(pid, wanted.st_dev, wanted.st_ino) && !isPortItself(pid))
            holders.push_back(commandName(pid) + " (pid " + pid + ")");
    }
    closedir(proc);
    return holders;
}

bool isTerminal(const std::string& devicePath) {
    struct stat device;
    if (::stat(devicePath.c_str(), &device) != 0 || !S_ISCHR(device.st_mode)) return false;
    if (device.st_rdev == makedev(5, 2)) return false; // /dev/ptmx: a master
    const unsigned int kind = major(device.st_rdev);
    if (kind >= 136 && kind < 144) return true; // pseudo-terminal slaves
    char link[64];
    snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", kind, minor(device.st_rdev));
    char target[256];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    const char* slash = std::strrchr(target, '/');
    return std::strcmp(slash ? slash + 1 : target, "tty") == 0;
}

} // namespace zelvo
