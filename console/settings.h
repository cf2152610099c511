#pragma once

#include <string>
#include <string_view>

namespace zelvo {

// The port named by the settings file when it names none.
inline constexpr const char* defaultPortName = "COM2";
inline constexpr const char* lineSettingsSuffix = ":1000000,N,8,1";

// The first item of a settings text: leading blank lines and blanks are
// skipped; the item ends at the first comma or line end and its surrounding
// blanks are dropped; an item in double quotes is taken without them and may
// hold commas (an unclosed quote runs to the line end). Returns false when the
// text holds no item at all (empty, or only blanks and line ends); an empty
// item (the text begins with a comma) is an item.
bool firstSettingsItem(std::string_view text, std::string& item);

// The port name from the settings file at path: its first item, or "COM2" when
// the file is missing, unreadable or holds no item. Reads at most a few
// kilobytes, so a huge or binary file costs nothing; its bytes are passed on
// as they are.
std::string readPortName(const std::string& path);

// The same, and whether the name came from the file rather than the default.
struct PortSetting {
    std::string name;
    bool fromFile = false;
};
PortSetting readPortSetting(const std::string& path);

// What the "COM Error" box says below its text: which port failed, where its
// name came from (the settings file's absolute path) and what to check.
std::string comErrorDetail(const PortSetting& port, const std::string& settingsPath);

} // namespace zelvo
