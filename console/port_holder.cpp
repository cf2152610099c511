#include "port_holder.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <sys/stat.h>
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
        if (stat((folder + "/" + entry->d_name).c_str(), &target) == 0 &&
            target.st_ino == inode && target.st_dev == device) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

} // namespace

std::vector<std::string> portHolders(const std::string& devicePath) {
    std::vector<std::string> holders;
    struct stat wanted {};
    if (stat(devicePath.c_str(), &wanted) != 0) return holders;
    DIR* proc = opendir("/proc");
    if (!proc) return holders;
    const std::string self = std::to_string(getpid());
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        if (pid == self) continue;
        if (holds(pid, wanted.st_dev, wanted.st_ino))
            holders.push_back(commandName(pid) + " (pid " + pid + ")");
    }
    closedir(proc);
    return holders;
}

} // namespace zelvo
