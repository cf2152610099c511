#include "line_state.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>

namespace zelvo::record {

std::optional<dev_t> terminalDevice(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return std::nullopt;
    return st.st_rdev;
}

bool deviceOpenHere(dev_t device) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return true; // cannot tell: no claim of a hang-up
    bool open = false;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder)) continue;
        struct stat st {};
        if (::fstat(int(fd), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) {
            open = true;
            break;
        }
    }
    ::closedir(folder);
    return open;
}

} // namespace zelvo::record
