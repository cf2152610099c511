#include "settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    // Windows editors begin a UTF-8 file with a byte order mark; it would
    // otherwise become part of a name that looks right but cannot open.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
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
    PortSetting port{defaultPortName, false, false};
    // Judged before it is opened: opening a serial device, even to read it,
    // raises DTR and resets many boards. The descriptor must then be the file
    // that was judged, or the name was swapped in between.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return port;
    // Non-blocking, so a FIFO swapped in cannot hang the start-up.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return port;
    struct stat opened {};
    std::string text;
    bool readable = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
                    opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
    while (readable && text.size() < readLimit) {
        char chunk[1024];
        const ssize_t got = ::read(fd, chunk, std::min(sizeof chunk, readLimit - text.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readable = false;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(fd);
    port.fileFound = readable;
    std::string item;
    if (readable && firstSettingsItem(text, item)) {
        port.name = item;
        port.fromFile = true;
    }
    return port;
}

std::string readPortName(const std::string& path) {
    return readPortSetting(path).name;
}

std::string devicePathFor(const std::string& portName) {
    if (portName.empty()) return {};
    for (const char c : portName)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) return {};
    if (portName.find('/') != std::string::npos) return portName;
    const bool com = portName.size() > 3 && (portName[0] | 0x20) == 'c' &&
                     (portName[1] | 0x20) == 'o' && (portName[2] | 0x20) == 'm' &&
                     std::isdigit(static_cast<unsigned char>(portName[3]));
    if (com) {
        const std::string digits = portName.substr(3);
        if (digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
            return {};
        const int number = std::stoi(digits);
        if (number < 1) return {};
        return "/dev/ttyS" + std::to_string(number - 1);
    }
    if (portName == "." || portName == "..") return {};
    return "/dev/" + portName;
}

std::string elideMiddle(const std::string& path, std::size_t limit) {
    // Counted in characters, cut only between them.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < path.size(); ++i)
        if ((static_cast<unsigned char>(path[i]) & 0xC0) != 0x80) starts.push_back(i);
    if (starts.size() <= limit || limit < 3) return path;
    const std::size_t head = (limit - 1) / 2;
    const std::size_t tail = limit - 1 - head;
    return path.substr(0, starts[head]) + "\u2026" + path.substr(starts[starts.size() - tail]);
}

std::string shownPath(const std::string& path) {
    return std::string(pathStart) + elideMiddle(path) + pathEnd;
}

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on a one-character
// literal put before a temporary string.
std::string inQuotes(const std::string& text) {
    std::string quoted(1, '"');
    quoted += text;
    quoted += '"';
    return quoted;
}

std::string quotedPort(const std::string& name) {
    const std::string device = devicePathFor(name);
    std::string text = inQuotes(shownPath(name));
    if (!device.empty() && device != name) text += " (" + shownPath(device) + ")";
    return text;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

const std::string listPorts =
    "zelvo-record ports lists the serial ports there are and whether you may open them";

// What became of the default port, as the end of a sentence that began with
// the settings file that named none: the file is the cause, so no advice for
// the port itself (adding oneself to dialout for COM2 is the wrong fix).
std::string defaultPortFate(const OpenFailure& failure) {
    switch (failure.error) {
    case ENOENT:
        return "which does not exist.";
    case ENOTTY:
        if (failure.terminalInUse) return "which is a terminal in use, not a serial port.";
        return "which is not a serial port.";
    case EBUSY:
        return "which another program holds.";
    case EACCES:
    case EPERM:
        return "which you may not open.";
    case EINVAL:
        return "which refused the line settings.";
    default:
        break;
    }
    std::string text = "which could not be opened";
    if (failure.error != 0) text += std::string(" (") + std::strerror(failure.error) + ")";
    return text + ".";
}

std::string causeText(const std::string& name, const OpenFailure& failure) {
    const std::string port = quotedPort(name);
    const std::string device = shownPath(devicePathFor(name));
    switch (failure.error) {
    case ENOENT:
        return "The port " + port +
               " does not exist: the board is not plugged in, or it came back under another "
               "name. ls " +
               shownPath("/dev/serial/by-id/") + " lists the boards plugged in, " + listPorts +
               ".";
    case ENOTTY:
        if (failure.terminalInUse)
            return port +
                   " is a terminal in use, not a serial port: a terminal window, a login or a "
                   "session has it. Zelvo.ini should name the board's port.";
        return port + " is not a serial port: it is a file, a folder or another kind of device.";
    case EBUSY:
        if (!failure.holders.empty())
            return "Another program holds the port " + port + ": " + joined(failure.holders) +
                   ". Close it, then start the console again.";
        return "Another program holds the port " + port +
               ", a second console or a serial terminal perhaps; fuser -v " + device + " names it.";
    case EACCES:
    case EPERM:
        return "You may not open the port " + port +
               ". Serial ports belong to the group dialout: add yourself to it "
               "(sudo adduser $USER dialout) and log in again; " +
               listPorts + ".";
    case EINVAL:
        if (devicePathFor(name).empty())
            return inQuotes(shownPath(name)) +
                   " is not a port name. Zelvo.ini should name one, for example " +
                   shownPath("/dev/ttyACM0") + " or " + shownPath("/dev/ttyUSB0") + ".";
        return "The port " + port +
               " refused the line settings (1,000,000 baud, 8 data bits, no parity, 1 stop bit): "
               "it is a serial port that cannot run at that speed.";
    default:
        break;
    }
    std::string text = "The serial port \"" + shownPath(name) + "\" could not be opened";
    if (failure.error != 0) text += std::string(" (") + std::strerror(failure.error) + ")";
    return text + ".";
}

} // namespace

std::string menuSettingsPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config == '/') return std::string(config) + "/zelvo/Zelvo.ini";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.config/zelvo/Zelvo.ini";
    return {};
}

std::optional<MenuSettings> otherMenuSettings(const std::string& settingsPath) {
    const std::string menuPath = menuSettingsPath();
    if (menuPath.empty()) return {};
    const PortSetting port = readPortSetting(menuPath);
    if (!port.fileFound) return {};
    std::error_code error;
    if (std::filesystem::equivalent(settingsPath, menuPath, error)) return {};
    std::filesystem::path shown = std::filesystem::weakly_canonical(menuPath, error);
    if (error) shown = menuPath;
    return MenuSettings{shown.string(), port};
}

std::string comErrorDetail(const PortSetting& port, const std::string& settingsPath,
                           const OpenFailure& failure, const std::optional<MenuSettings>& menu) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(settingsPath, error);
    if (error) absolute = settingsPath;
    const std::string where = shownPath(absolute.lexically_normal().string());
    std::string text;
    if (port.fromFile) {
        text = causeText(port.name, failure) + " It is named in " + where + ".";
    } else {
        text = (port.fileFound ? where + " names no port"
                               : "No settings file was found at " + where) +
               ", so the console tried the default port " + quotedPort(port.name) + ", " +
               defaultPortFate(failure);
    }
    if (menu) {
        text += " The menu entries read " + shownPath(menu->path) + ", which names ";
        text += menu->port.fromFile ? inQuotes(shownPath(menu->port.name)) : "no port";
        text += "; started from a terminal, the console reads Zelvo.ini in the folder it starts in.";
    }
    if (!port.fromFile) {
        text += "\n\nA Zelvo.ini must name the board's port in its first line, for example " +
                shownPath("/dev/ttyACM0") + " or " + shownPath("/dev/ttyUSB0") + "; " +
                listPorts + ".";
        text += "\n\nTo try the console without a board, choose \"Start on the simulated board\" "
                "among its menu entry's actions (right-click the entry), or start "
                "zelvo-board --link PATH and name that PATH in Zelvo.ini.";
    }
    // Without a known cause the user still needs the whole list to check.
    const int known[] = {ENOENT, ENOTTY, EBUSY, EACCES, EPERM, EINVAL};
    if (std::find(std::begin(known), std::end(known), failure.error) == std::end(known))
        text += "\n\nCheck that the board is plugged in, that Zelvo.ini names its port "
                "(for example " +
                shownPath("/dev/ttyACM0") + " or " + shownPath("/dev/ttyUSB0") +
                "), that no other program holds the port, and that you may open it: on "
                "Debian, as a member of the group dialout, after logging in again.";
    return text;
}

} // namespace zelvo
