#include "ports.h"

#include "port_holder.h"
#include "record_text.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace zelvo::record {

namespace {

std::string firstLine(const fs::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

bool startsWith(const std::string& text, const std::string& head) {
    return text.rfind(head, 0) == 0;
}

// A path under the root, from one written as on the machine ("/dev/ttyS0").
fs::path under(const PortsScope& scope, const std::string& absolute) {
    return fs::path(scope.root) / absolute.substr(1);
}

// Back from a path under the root to the machine's name for it.
std::string machinePath(const PortsScope& scope, const fs::path& path) {
    const std::string root = fs::path(scope.root).lexically_normal().string();
    std::string text = path.lexically_normal().string();
    if (root != "/" && startsWith(text, root)) text = text.substr(root.size());
    if (text.empty() || text[0] != '/') text = "/" + text;
    return text;
}

bool isPortName(const std::string& name) {
    for (const char* head : {"ttyUSB", "ttyACM", "ttyS"})
        if (startsWith(name, head) && name.size() > std::string(head).size() &&
            name.find_first_not_of("0123456789", std::string(head).size()) == std::string::npos)
            return true;
    return false;
}

std::string modeText(mode_t mode) {
    std::string text = S_ISCHR(mode) ? "c" : S_ISREG(mode) ? "-" : "?";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

// /etc/group as name, gid and members; /etc/passwd for primary groups.
struct GroupEntry {
    std::string name;
    gid_t gid;
    std::vector<std::string> members;
};

// The fields of a line of /etc/group or /etc/passwd.
std::vector<std::string> colonFields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, ':')) fields.push_back(field);
    return fields;
}

std::vector<GroupEntry> readGroups(const PortsScope& scope) {
    std::vector<GroupEntry> groups;
    std::ifstream file(under(scope, "/etc/group"));
    std::string line;
    while (std::getline(file, line)) {
        std::vector<std::string> fields = colonFields(line);
        // A group without members ends in ':', and still has its members field.
        if (!line.empty() && line.back() == ':') fields.push_back("");
        if (fields.size() < 4) continue;
        GroupEntry entry{fields[0], gid_t(std::strtoul(fields[2].c_str(), nullptr, 10)), {}};
        std::stringstream members(fields[3]);
        std::string field;
        while (std::getline(members, field, ','))
            if (!field.empty()) entry.members.push_back(field);
        groups.push_back(entry);
    }
    return groups;
}

std::optional<gid_t> primaryGroup(const PortsScope& scope, const std::string& user) {
    std::ifstream file(under(scope, "/etc/passwd"));
    std::string line;
    while (std::getline(file, line)) {
        const std::vector<std::string> fields = colonFields(line);
        if (fields.size() >= 4 && fields[0] == user)
            return gid_t(std::strtoul(fields[3].c_str(), nullptr, 10));
    }
    return std::nullopt;
}

PortAccess judgeAccess(const PortsScope& scope, const struct stat& info,
                       const std::vector<GroupEntry>& groups) {
    const Identity& who = scope.identity;
    PortAccess access;
    access.mode = modeText(info.st_mode);
    access.group = std::to_string(info.st_gid);
    const GroupEntry* entry = nullptr;
    for (const GroupEntry& group : groups)
        if (group.gid == info.st_gid) entry = &group;
    if (entry) access.group = entry->name;
    access.inGroupNow = who.gid == info.st_gid ||
                        std::find(who.groups.begin(), who.groups.end(), info.st_gid) !=
                            who.groups.end();
    access.listedInGroup =
        (entry && std::find(entry->members.begin(), entry->members.end(), who.user) !=
                      entry->members.end()) ||
        primaryGroup(scope, who.user) == info.st_gid;
    mode_t bits = info.st_mode & 07;
    if (info.st_uid == who.uid)
        bits = (info.st_mode >> 6) & 07;
    else if (access.inGroupNow)
        bits = (info.st_mode >> 3) & 07;
    access.canOpen = who.uid == 0 || (bits & 06) == 06;
    if (access.canOpen) return access;

    const bool groupMayOpen = ((info.st_mode >> 3) & 06) == 06;
    const std::string user = who.user.empty() ? "$USER" : who.user;
    if (!groupMayOpen)
        access.why = "only its owner may open it (" + access.mode + ")";
    else if (access.inGroupNow)
        access.why = "the group " + access.group + " may open it and you are in it, but its " +
                     "owner's bits say no (" + access.mode + ")";
    else if (access.listedInGroup)
        access.why = "you were added to the group " + access.group +
                     " after you logged in; it counts from your next login (log out and in "
                     "again, or start a shell with: newgrp " + access.group + ")";
    else
        access.why = "you are not in the group " + access.group + ": sudo adduser " + user +
                     " " + access.group + ", then log out and in again";
    return access;
}

// The USB device above a tty's device in sysfs: the first folder with an idVendor.
std::optional<UsbAdapter> usbAbove(const PortsScope& scope, const fs::path& device) {
    const fs::path sys = fs::path(scope.root) / "sys";
    for (fs::path folder = device; folder.has_relative_path() && folder != sys &&
                                   startsWith(folder.string(), sys.string());
         folder = folder.parent_path()) {
        if (!fs::exists(folder / "idVendor")) continue;
        UsbAdapter usb;
        usb.vendorId = firstLine(folder / "idVendor");
        usb.productId = firstLine(folder / "idProduct");
        usb.manufacturer = firstLine(folder / "manufacturer");
        usb.product = firstLine(folder / "product");
        usb.serial = firstLine(folder / "serial");
        usb.name = adapterName(usb.vendorId, usb.productId);
        return usb;
    }
    return std::nullopt;
}

void describeSysfs(const PortsScope& scope, const std::string& name, PortRow& row) {
    const fs::path tty = fs::path(scope.root) / "sys/class/tty" / name;
    std::error_code error;
    const fs::path device = fs::canonical(tty / "device", error);
    if (error) return;
    // Newer kernels put a port and a controller of the serial-base bus between
    // a UART's tty and its driver: the driver that says something is above them.
    for (fs::path folder = device; row.driver.empty() && folder.has_relative_path() &&
                                   startsWith(folder.string(), scope.root);
         folder = folder.parent_path()) {
        std::error_code none;
        const fs::path driver = fs::read_symlink(folder / "driver", none);
        if (none) break;
        if (driver.string().find("/serial-base/") == std::string::npos)
            row.driver = driver.filename().string();
    }
    row.usb = usbAbove(scope, device);
    if (startsWith(name, "ttyS") && firstLine(tty / "type") == "0") row.noUart = true;
    if (fs::exists(device / "latency_timer")) {
        const std::string value = firstLine(device / "latency_timer");
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
            row.latencyMs = std::stoi(value);
    }
}

void fillAccessAndHolders(const PortsScope& scope, const fs::path& path, PortRow& row,
                          const std::vector<GroupEntry>& groups) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) row.access = judgeAccess(scope, info, groups);
    // A simulated board, the port itself, is no holder.
    row.holders = portHolders(path.string());
}

// The slave ends that running simulated boards hold, with the links they publish.
void addSimulatedBoards(const PortsScope& scope, std::vector<PortRow>& rows,
                        const std::vector<GroupEntry>& groups) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    const std::size_t first = rows.size();
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const fs::path folder = fs::path("/proc") / pid;
        if (firstLine(folder / "comm") != "zelvo-board") continue;
        std::error_code error;
        std::string slave;
        for (const auto& fd : fs::directory_iterator(folder / "fd", error)) {
            const std::string target = fs::read_symlink(fd.path(), error).string();
            if (!error && startsWith(target, "/dev/pts/")) slave = target;
        }
        if (slave.empty()) continue;
        PortRow row;
        row.device = slave;
        row.board = "zelvo-board (pid " + pid + ")";
        row.driver = "pseudo-terminal";
        // Its link, from its command line, if it still leads to the slave.
        std::ifstream cmdline(folder / "cmdline");
        std::vector<std::string> arguments;
        for (std::string argument; std::getline(cmdline, argument, '\0');)
            arguments.push_back(argument);
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            std::string link;
            if (arguments[i] == "--link" && i + 1 < arguments.size())
                link = arguments[i + 1];
            else if (startsWith(arguments[i], "--link="))
                link = arguments[i].substr(7);
            if (link.empty()) continue;
            if (link[0] != '/') link = (fs::read_symlink(folder / "cwd", error) / link).string();
            if (fs::canonical(link, error) == fs::path(slave)) row.link = link;
        }
        fillAccessAndHolders(scope, slave, row, groups);
        rows.push_back(row);
    }
    ::closedir(proc);
    std::sort(rows.begin() + std::ptrdiff_t(first), rows.end(),
              [](const PortRow& a, const PortRow& b) {
                  return std::stoul(a.device.substr(9)) < std::stoul(b.device.substr(9));
              });
}

bool brlttyRulesActive(const PortsScope& scope) {
    const bool installed = fs::exists(under(scope, "/usr/bin/brltty")) ||
                           fs::exists(under(scope, "/bin/brltty")) ||
                           fs::exists(under(scope, "/usr/sbin/brltty"));
    if (!installed) return false;
    for (const char* folder : {"/lib/udev/rules.d", "/usr/lib/udev/rules.d"}) {
        std::error_code error;
        for (const auto& file : fs::directory_iterator(under(scope, folder), error)) {
            const std::string name = file.path().filename().string();
            if (name.find("brltty") == std::string::npos || !file.path().has_extension()) continue;
            // A file of the same name in /etc/udev/rules.d, empty or a link to
            // /dev/null, masks the rule.
            const fs::path mask = under(scope, "/etc/udev/rules.d") / name;
            std::error_code none;
            if (fs::is_symlink(mask, none) && fs::read_symlink(mask, none) == "/dev/null") continue;
            if (fs::exists(mask, none) && fs::file_size(mask, none) == 0) continue;
            return true;
        }
    }
    return false;
}

bool isBrlttyPrey(const std::string& name) {
    return name == "CH340/CH341" || name == "FT232R";
}

// USB serial chips that are plugged in but have no tty: something took them.
std::vector<UsbAdapter> adaptersWithoutPort(const PortsScope& scope,
                                            const std::vector<PortRow>& rows) {
    std::vector<UsbAdapter> found;
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(fs::path(scope.root) / "sys/bus/usb/devices", error)) {
        const fs::path folder = fs::canonical(entry.path(), error);
        if (error || !fs::exists(folder / "idVendor")) continue;
        const std::string vendor = firstLine(folder / "idVendor");
        const std::string product = firstLine(folder / "idProduct");
        const std::string name = adapterName(vendor, product);
        if (name.empty()) continue;
        const bool hasPort = std::any_of(rows.begin(), rows.end(), [&](const PortRow& row) {
            return row.usb && row.usb->vendorId == vendor && row.usb->productId == product;
        });
        if (!hasPort) found.push_back({vendor, product, name, "", "", ""});
    }
    return found;
}

std::string adapterText(const UsbAdapter& usb) {
    std::string text = usb.name.empty() ? "USB" : usb.name;
    text += " (" + usb.vendorId + ":" + usb.productId;
    const std::string label = usb.manufacturer + (usb.manufacturer.empty() ? "" : " ") + usb.product;
    if (!label.empty()) text += ", " + label;
    return text + ")";
}

std::string latencyText(const PortRow& row) {
    if (!row.latencyMs) return "";
    std::string text = std::to_string(*row.latencyMs) + " ms";
    if (*row.latencyMs <= 1) return text;
    if (row.driver == "ftdi_sio")
        return text + "; the serial library asks for low latency when it opens the port, and " +
               "ftdi_sio then uses 1 ms";
    return text + "; this driver may not take the serial library's low-latency request";
}

} // namespace

Identity currentIdentity() {
    Identity who;
    who.uid = ::getuid();
    who.gid = ::getgid();
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        who.groups.resize(std::size_t(count));
        who.groups.resize(std::size_t(std::max(0, ::getgroups(count, who.groups.data()))));
    }
    if (const passwd* entry = ::getpwuid(who.uid)) who.user = entry->pw_name;
    return who;
}

std::vector<std::string> runningProcessNames() {
    std::vector<std::string> names;
    DIR* proc = ::opendir("/proc");
    if (!proc) return names;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string name = firstLine("/proc/" + pid + "/comm");
        if (!name.empty()) names.push_back(name);
    }
    ::closedir(proc);
    return names;
}

std::string adapterName(const std::string& vendorId, const std::string& productId) {
    static const std::map<std::string, std::string> names{
        {"0403:6001", "FT232R"},      {"0403:6015", "FT231X"},      {"0403:6010", "FT2232"},
        {"0403:6014", "FT232H"},      {"1a86:7523", "CH340/CH341"}, {"1a86:5523", "CH341"},
        {"1a86:55d4", "CH9102"},      {"10c4:ea60", "CP210x"},      {"10c4:ea70", "CP2105"},
        {"067b:2303", "PL2303"},      {"2341:0043", "ATmega16U2"},  {"2341:0042", "ATmega16U2"},
        {"2a03:0043", "ATmega16U2"},  {"2341:0001", "ATmega8U2"},   {"2341:0010", "ATmega8U2"},
        {"2341:8036", "ATmega32U4"},  {"2341:0036", "ATmega32U4"},
    };
    std::string key = vendorId + ":" + productId;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto found = names.find(key);
    return found == names.end() ? "" : found->second;
}

PortsReport listPorts(const PortsScope& scope) {
    PortsReport report;
    const std::vector<GroupEntry> groups = readGroups(scope);
    const fs::path dev = fs::path(scope.root) / "dev";
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dev, error)) {
        const std::string name = entry.path().filename().string();
        if (isPortName(name)) names.push_back(name);
    }
    // USB adapters first, then ttyACM, then ttyS; ttyS2 before ttyS10.
    auto order = [](const std::string& name) {
        const std::size_t digits = name.find_first_of("0123456789");
        const std::string head = name.substr(0, digits);
        return std::make_pair(head == "ttyUSB" ? 0 : head == "ttyACM" ? 1 : 2,
                              std::stoul(name.substr(digits)));
    };
    std::sort(names.begin(), names.end(),
              [&](const std::string& a, const std::string& b) { return order(a) < order(b); });
    for (const std::string& name : names) {
        PortRow row;
        row.device = "/dev/" + name;
        describeSysfs(scope, name, row);
        fillAccessAndHolders(scope, dev / name, row, groups);
        // Nobody can use a ttyS without a UART; a desktop has dozens of them.
        if (row.noUart) row.holders.clear();
        report.ports.push_back(row);
    }
    for (const auto& entry : fs::directory_iterator(dev / "serial/by-id", error)) {
        const fs::path target = fs::canonical(entry.path(), error);
        if (error) continue;
        for (PortRow& row : report.ports)
            if (under(scope, row.device) == target)
                row.byId.push_back(machinePath(scope, entry.path()));
    }
    if (scope.simulatedBoards) addSimulatedBoards(scope, report.ports, groups);
    bool chosenFound = false;
    for (PortRow& row : report.ports) {
        std::sort(row.byId.begin(), row.byId.end());
        const bool named = row.device == scope.chosenDevice || row.link == scope.chosenDevice ||
                           std::find(row.byId.begin(), row.byId.end(), scope.chosenDevice) !=
                               row.byId.end();
        row.chosen = named;
        chosenFound = chosenFound || named;
    }

    std::vector<Hint>& hints = report.hints;
    if (!scope.chosenDevice.empty() && !chosenFound) {
        const bool exists = fs::exists(under(scope, scope.chosenDevice), error);
        hints.push_back({"chosen-missing",
                         "the port the other verbs would open, " + scope.chosenDevice + " (" +
                             scope.chosenSource + "), " +
                             (exists ? "is not a serial port listed here"
                                     : "does not exist") +
                             "; give --port, or put one of the ports above into Zelvo.ini"});
    }
    const std::vector<UsbAdapter> orphans = adaptersWithoutPort(scope, report.ports);
    for (const UsbAdapter& usb : orphans)
        hints.push_back({"adapter-without-port",
                         "a " + adapterText(usb) +
                             " is plugged in but has no serial port: a program took it from "
                             "its driver"});
    const bool preyPresent =
        std::any_of(report.ports.begin(), report.ports.end(),
                    [](const PortRow& row) { return row.usb && isBrlttyPrey(row.usb->name); }) ||
        std::any_of(orphans.begin(), orphans.end(),
                    [](const UsbAdapter& usb) { return isBrlttyPrey(usb.name); });
    const bool anyUsb = std::any_of(report.ports.begin(), report.ports.end(),
                                    [](const PortRow& row) { return row.usb.has_value(); });
    if (brlttyRulesActive(scope) && (preyPresent || !anyUsb))
        hints.push_back({"brltty",
                         "brltty is installed and its udev rules are active: they claim CH340 "
                         "and FT232R adapters for braille displays, so such a port appears for "
                         "a second and vanishes. Without a braille display: sudo apt remove "
                         "brltty; else mask its rule (sudo ln -s /dev/null "
                         "/etc/udev/rules.d/<its file name>). Then plug the adapter in again."});
    const bool acm = std::any_of(report.ports.begin(), report.ports.end(), [](const PortRow& row) {
        return startsWith(row.device, "/dev/ttyACM");
    });
    if (acm && std::find(scope.runningNames.begin(), scope.runningNames.end(), "ModemManager") !=
                   scope.runningNames.end())
        hints.push_back({"modemmanager",
                         "ModemManager runs: it probes a new ttyACM port for about 10 s after "
                         "plug-in, and the port is busy meanwhile. Wait that long, or keep it "
                         "off the board with the package's udev rule "
                         "(70-zelvo-modemmanager.rules)."});
    const bool noRealPort = std::none_of(report.ports.begin(), report.ports.end(), [](const PortRow& row) {
        return row.usb.has_value() || startsWith(row.device, "/dev/ttyACM") ||
               startsWith(row.device, "/dev/ttyUSB");
    });
    if (noRealPort)
        hints.push_back({"no-port",
                         "no USB serial port is here. Plug the board in, then see what the "
                         "kernel said about it: journalctl -k -n 30 (or: sudo dmesg | tail -n 30)"});
    return report;
}

std::string portsText(const PortsReport& report) {
    std::string text;
    for (const PortRow& row : report.ports) {
        text += row.device;
        if (row.usb) text += "  " + adapterText(*row.usb);
        if (!row.board.empty()) text += "  simulated board, " + row.board;
        if (row.noUart) text += "  no UART behind it";
        if (!row.driver.empty()) text += "  driver " + row.driver;
        if (row.chosen) text += "  <- the port the other verbs use";
        text += "\n";
        for (const std::string& name : row.byId) text += "  by-id: " + name + "\n";
        if (!row.link.empty()) text += "  link: " + row.link + "\n";
        if (row.usb && !row.usb->serial.empty()) text += "  serial number: " + row.usb->serial + "\n";
        const PortAccess& access = row.access;
        text += "  access: ";
        text += access.canOpen ? "you can open it (" + access.mode + ", group " + access.group + ")"
                               : "you cannot open it: " + access.why;
        text += "\n";
        text += "  held by: " +
                (row.holders.empty() ? std::string("nobody") : row.holders[0]);
        for (std::size_t i = 1; i < row.holders.size(); ++i) text += ", " + row.holders[i];
        text += "\n";
        if (row.latencyMs) text += "  latency timer: " + latencyText(row) + "\n";
    }
    for (const Hint& hint : report.hints) text += "hint: " + hint.text + "\n";
    return text;
}

std::string portsJsonLines(const PortsReport& report) {
    auto optionalString = [](const std::string& value) {
        return value.empty() ? std::string("null") : jsonString(value);
    };
    std::string text;
    for (const PortRow& row : report.ports) {
        std::string byId = "[";
        for (std::size_t i = 0; i < row.byId.size(); ++i)
            byId += (i ? "," : "") + jsonString(row.byId[i]);
        byId += "]";
        std::string holders = "[";
        for (std::size_t i = 0; i < row.holders.size(); ++i)
            holders += (i ? "," : "") + jsonString(row.holders[i]);
        holders += "]";
        std::string usb = "null";
        if (row.usb)
            usb = "{\"vendor_id\":" + jsonString(row.usb->vendorId) +
                  ",\"product_id\":" + jsonString(row.usb->productId) +
                  ",\"name\":" + optionalString(row.usb->name) +
                  ",\"manufacturer\":" + optionalString(row.usb->manufacturer) +
                  ",\"product\":" + optionalString(row.usb->product) +
                  ",\"serial\":" + optionalString(row.usb->serial) + "}";
        const PortAccess& a = row.access;
        text += "{\"port\":" + jsonString(row.device) + ",\"by_id\":" + byId +
                ",\"simulated_board\":" + optionalString(row.board) +
                ",\"link\":" + optionalString(row.link) + ",\"usb\":" + usb +
                ",\"driver\":" + optionalString(row.driver) +
                ",\"uart\":" + (row.noUart ? "false" : "true") +
                ",\"can_open\":" + (a.canOpen ? "true" : "false") +
                ",\"mode\":" + jsonString(a.mode) + ",\"group\":" + jsonString(a.group) +
                ",\"in_group_now\":" + (a.inGroupNow ? "true" : "false") +
                ",\"listed_in_group\":" + (a.listedInGroup ? "true" : "false") +
                ",\"why\":" + optionalString(a.why) + ",\"holders\":" + holders +
                ",\"latency_timer_ms\":" +
                (row.latencyMs ? std::to_string(*row.latencyMs) : std::string("null")) +
                ",\"chosen\":" + (row.chosen ? "true" : "false") + "}\n";
    }
    for (const Hint& hint : report.hints)
        text += "{\"hint\":" + jsonString(hint.key) + ",\"text\":" + jsonString(hint.text) + "}\n";
    return text;
}

} // namespace zelvo::record
