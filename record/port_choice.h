#pragma once

#include <optional>
#include <string>

namespace zelvo::record {

// Which port to open and where its name came from.
struct PortChoice {
    std::string name;   // as Tavrel takes it
    std::string source; // "--port", a settings file's absolute path, or empty (default)
};

// --port when given; else the first item of the first Zelvo.ini that exists in
// the current folder, then $XDG_CONFIG_HOME/zelvo (only when absolute), then
// ~/.config/zelvo; else the console's default port.
PortChoice choosePort(const std::optional<std::string>& portOption);

// The device a port name stands for, by the serial library's rule; the name
// itself when it cannot be one.
std::string devicePath(const std::string& portName);

// "named by --port", "named in /x/Zelvo.ini", "the default, no Zelvo.ini found".
std::string describeSource(const PortChoice& port);

} // namespace zelvo::record
