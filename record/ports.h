#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

// `ports`: the serial ports there are, what is behind each, and why one may not
// open. Everything comes from sysfs, /dev and /etc under a root (normally "/";
// tests point it at a tree of their own) and from /proc, which is always the
// real one: holders are processes.
namespace zelvo::record {

// Who asks: what the kernel grants this process now.
struct Identity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups; // supplementary groups of this login
    std::string user;
};
Identity currentIdentity();

struct UsbAdapter {
    std::string vendorId, productId; // four hex digits each
    std::string name;                // "FT232R", "CH340/CH341", ...; empty when not known
    std::string manufacturer, product, serial;
};

struct PortAccess {
    bool canOpen = false;
    std::string group;          // the device's group by name (or number)
    bool inGroupNow = false;    // this login has it
    bool listedInGroup = false; // /etc/group or /etc/passwd puts the user in it
    std::string mode;           // "crw-rw----"
    std::string why;            // when it cannot open: the reason and its remedy
};

struct PortRow {
    std::string device;            // as the user names it: /dev/ttyUSB0, /dev/pts/3
    std::vector<std::string> byId; // /dev/serial/by-id names leading to it
    std::string board;             // a simulated board: "zelvo-board (pid N)"
    std::string link;              // its published link, when it names one
    std::optional<UsbAdapter> usb;
    std::string driver;
    bool noUart = false; // a ttyS with no UART behind it (sysfs type 0)
    PortAccess access;
    std::vector<std::string> holders; // "NAME (pid N)", the simulated board's own end left out
    std::optional<int> latencyMs;     // FTDI latency_timer
    bool chosen = false;              // the port the other verbs would use
};

struct Hint {
    std::string key; // "brltty", "modemmanager", "no-port", "chosen-missing", "adapter-without-port"
    std::string text;
};

struct PortsReport {
    std::vector<PortRow> ports;
    std::vector<Hint> hints;
};

struct PortsScope {
    std::string root = "/";                 // where sys/, dev/, etc/, lib/ and usr/ are
    Identity identity;                      // whose access is judged
    std::vector<std::string> runningNames;  // the command names of running processes
    std::string chosenDevice;               // the device the other verbs would open
    std::string chosenSource;               // where its name came from, as describeSource says
    bool simulatedBoards = true;            // look in /proc for zelvo-board lines
};

// The names that running processes have (from /proc/PID/comm).
std::vector<std::string> runningProcessNames();

// A plain name for the common USB serial chips, by vendor and product id.
std::string adapterName(const std::string& vendorId, const std::string& productId);

PortsReport listPorts(const PortsScope& scope);

std::string portsText(const PortsReport& report);
std::string portsJsonLines(const PortsReport& report);

} // namespace zelvo::record
