#include "port_choice.h"

#include "settings.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

namespace zelvo::record {

namespace {

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string absolute(const std::string& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

} // namespace

PortChoice choosePort(const std::optional<std::string>& portOption) {
    if (portOption) return {*portOption, "--port"};
    std::string candidates[2] = {"Zelvo.ini"};
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (config && config[0] == '/')
        candidates[1] = std::string(config) + "/zelvo/Zelvo.ini";
    else if (home && home[0] == '/')
        candidates[1] = std::string(home) + "/.config/zelvo/Zelvo.ini";
    for (const std::string& path : candidates) {
        if (path.empty() || !isRegularFile(path)) continue;
        const PortSetting setting = readPortSetting(path);
        return {setting.name, absolute(path)};
    }
    return {defaultPortName, ""};
}

std::string devicePath(const std::string& portName) {
    const std::string device = devicePathFor(portName);
    return device.empty() ? portName : device;
}

std::string describeSource(const PortChoice& port) {
    if (port.source == "--port") return "named by --port";
    if (port.source.empty()) return "the default; no Zelvo.ini was found";
    return "named in " + port.source;
}

} // namespace zelvo::record
