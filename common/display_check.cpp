#include "display_check.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zelvo {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// libxcb is what Qt's X platform uses; loaded here rather than linked, so a
// program that never reaches X carries no dependency on it. The connection
// also checks the server's authorisation, as Qt's would.
using Disconnect = void (*)(void*);
void* probe = nullptr;
Disconnect disconnectProbe = nullptr;

bool xServerAnswers() {
    if (environment("DISPLAY").empty()) return false;
    void* xcb = ::dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) return true; // Qt cannot use X either, and will say so itself
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
    const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
    const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
    if (!connect || !hasError || !disconnect) return true;
    void* connection = connect(nullptr, nullptr);
    const bool answers = connection && hasError(connection) == 0;
    if (answers) {
        // Kept until the program's own connection stands: an X server with no
        // other client (Xvfb) resets when its last one leaves, and refuses
        // connections meanwhile.
        probe = connection;
        disconnectProbe = disconnect;
    } else if (connection) {
        disconnect(connection);
    }
    return answers; // libxcb stays loaded; Qt loads it anyway
}

bool compositorAnswers() {
    if (!environment("WAYLAND_SOCKET").empty()) return true; // handed over already connected
    std::string name = environment("WAYLAND_DISPLAY");
    if (name.empty()) return false;
    if (name.front() != '/') {
        const std::string runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        name = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answers =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answers;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

void endDisplayProbe() {
    if (probe) disconnectProbe(probe);
    probe = nullptr;
}

bool displayReachable() {
    endDisplayProbe();
    const std::string platforms = environment("QT_QPA_PLATFORM");
    bool wantsX = platforms.empty(), wantsWayland = platforms.empty();
    // A list such as "wayland;xcb", each entry perhaps with ":options".
    std::size_t from = 0;
    while (!platforms.empty() && from <= platforms.size()) {
        const std::size_t end = std::min(platforms.find(';', from), platforms.size());
        const std::string entry = platforms.substr(from, end - from);
        const std::string name = entry.substr(0, entry.find(':'));
        if (name == "xcb")
            wantsX = true;
        else if (startsWith(name, "wayland"))
            wantsWayland = true;
        else if (!name.empty())
            return true; // a platform of another kind: Qt's own business
        from = end + 1;
    }
    const bool x = wantsX && xServerAnswers();
    const bool wayland = wantsWayland && compositorAnswers();
    if (platforms.empty() && x != wayland) {
        // Qt picks by XDG_SESSION_TYPE, which may name the one that is gone.
        ::setenv("QT_QPA_PLATFORM", x ? "xcb" : "wayland", 1);
    }
    return x || wayland;
}

bool requireDisplay(const char* programName) {
    if (displayReachable()) return true;
    std::fprintf(stderr, "%s: no display: set DISPLAY or WAYLAND_DISPLAY, or run it under Xvfb\n",
                 programName);
    return false;
}

} // namespace zelvo
