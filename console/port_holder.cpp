#include "port_holder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <sstream>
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
    // The lock's holder is the one that keeps the port from us; others may
    // only have it open (the simulated board keeps its own end open).
    std::vector<std::string> named;
    for (const std::string& pid : flockHolders(wanted.st_dev, wanted.st_ino)) {
        if (pid == self || ::access(("/proc/" + pid).c_str(), F_OK) != 0) continue;
        named.push_back(pid);
        holders.push_back(commandName(pid) + " (pid " + pid + ")");
    }
    DIR* proc = opendir("/proc");
    if (!proc) return holders;
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (pid == self || std::find(named.begin(), named.end(), pid) != named.end()) continue;
        if (holds(pid, wanted.st_dev, wanted.st_ino))
            holders.push_back(commandName(pid) + " (pid " + pid + ")");
    }
    closedir(proc);
    return holders;
}

} // namespace zelvo
