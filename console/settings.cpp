#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace zelvo {

namespace {

// Longer than any device path (PATH_MAX is 4096), so a real name always fits.
constexpr std::size_t readLimit = 8192;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isLineEnd(char c) {
    return c == '\n' || c == '\r';
}

} // namespace

bool firstSettingsItem(std::string_view text, std::string& item) {
    std::size_t i = 0;
    while (i < text.size() && (isBlank(text[i]) || isLineEnd(text[i])))
        ++i;
    if (i == text.size()) return false;

    item.clear();
    if (text[i] == '"') {
        ++i;
        while (i < text.size() && text[i] != '"' && !isLineEnd(text[i]))
            item += text[i++];
        return true;
    }
    while (i < text.size() && text[i] != ',' && !isLineEnd(text[i]))
        item += text[i++];
    while (!item.empty() && isBlank(item.back()))
        item.pop_back();
    return true;
}

PortSetting readPortSetting(const std::string& path) {
    PortSetting port{defaultPortName, false};
    // Non-blocking, so a FIFO in the file's place cannot hang the start-up;
    // anything but a regular file counts as unreadable.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return port;
    struct stat info {};
    std::string text;
    bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    while (readable && text.size() < readLimit) {
        char chunk[1024];
        const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, readLimit - text.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readable = false;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::string item;
    if (readable && firstSettingsItem(text, item)) port = {item, true};
    return port;
}

std::string readPortName(const std::string& path) {
    return readPortSetting(path).name;
}

std::string comErrorDetail(const PortSetting& port, const std::string& settingsPath) {
    std::error_code error;
    std::filesystem::path where = std::filesystem::absolute(settingsPath, error);
    if (error) where = settingsPath;
    std::string text = "The serial port \"" + port.name + "\" could not be opened. ";
    if (port.fromFile)
        text += "It is named in " + where.string() + ".";
    else
        text += "No port is named in " + where.string() + ", so the console tried " +
                defaultPortName + ".";
    text += "\n\nCheck that the board is plugged in, that Zelvo.ini names its port "
            "(for example /dev/ttyACM0 or /dev/ttyUSB0), that no other program holds the "
            "port, and that you may open it: on Debian, as a member of the group dialout, "
            "after logging in again.";
    return text;
}

} // namespace zelvo
