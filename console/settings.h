#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

// The port named by the settings file when it names none.
inline constexpr const char* defaultPortName = "COM2";
inline constexpr const char* lineSettingsSuffix = ":1000000,N,8,1";

// The first item of a settings text: a UTF-8 byte order mark (Windows editors
// write one), then leading blank lines and blanks are skipped; the item ends
// at the first comma or line end and its surrounding blanks are dropped; an
// item in double quotes is taken without them and may hold commas (an
// unclosed quote runs to the line end). Returns false when the text holds no
// item at all (empty, or only blanks and line ends); an empty item (the text
// begins with a comma) is an item.
bool firstSettingsItem(std::string_view text, std::string& item);

// The port name from the settings file at path: its first item, or "COM2" when
// the file is missing, unreadable or holds no item. Reads at most a few
// kilobytes, so a huge or binary file costs nothing; its bytes are passed on
// as they are.
std::string readPortName(const std::string& path);

// The same, and where the name came from: the file, or the default because
// there was no file (or nothing readable in its place) or it named no port.
struct PortSetting {
    std::string name;
    bool fromFile = false;
    bool fileFound = false; // a regular file was there and could be read
};
PortSetting readPortSetting(const std::string& path);

// The device a port name means, by the serial library's rule: a name with "/"
// as it stands, COMn as /dev/ttyS<n-1>, any other bare name under /dev/.
// Empty when the name cannot be a device (empty, blanks, COM0).
std::string devicePathFor(const std::string& portName);

// Why OPENCOM failed: the errno it left, and for a port another program holds,
// those programs as "NAME (pid N)".
struct OpenFailure {
    int error = 0;
    std::vector<std::string> holders;
    // ENOTTY for a terminal, which the library refuses as someone's terminal.
    bool terminalInUse = false;
};

// The settings file the menu entries read (they start the console in its
// folder): $XDG_CONFIG_HOME/zelvo/Zelvo.ini, else ~/.config/zelvo/Zelvo.ini.
// Empty when neither variable names a folder.
std::string menuSettingsPath();

// The menu's settings file, when it exists and the console read another one
// (started from a terminal in some other folder): where it is, what it names.
struct MenuSettings {
    std::string path;
    PortSetting port;
};
std::optional<MenuSettings> otherMenuSettings(const std::string& settingsPath);

// What the "COM Error" box says below its text: why the port failed, cause
// first (a settings file that names no port before the default port it led
// to), where the name came from (the settings file's absolute path), what the
// menu's own settings file names when it is another, and what to do. Each
// path stands between pathStart and pathEnd (Unicode's isolates for an
// embedded name), so a window can keep it on one line; long paths are
// shortened in the middle.
std::string comErrorDetail(const PortSetting& port, const std::string& settingsPath,
                           const OpenFailure& failure = {},
                           const std::optional<MenuSettings>& menu = {});

inline constexpr const char* pathStart = "\u2068";
inline constexpr const char* pathEnd = "\u2069";
// elideMiddle(path) between pathStart and pathEnd.
std::string shownPath(const std::string& path);

// A path of at most `limit` characters (UTF-8 aware): the start and the end
// kept, the middle replaced by "…".
std::string elideMiddle(const std::string& path, std::size_t limit = 60);

} // namespace zelvo
