#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

// Tells a board that hung up from one that is silent. The serial library
// closes a port the moment its line hangs up, so once no descriptor of this
// process is the port's device, the line is gone.
namespace zelvo::record {

// The device number of a terminal device (through links); empty otherwise.
std::optional<dev_t> terminalDevice(const std::string& path);

// Whether this process still has that device open.
bool deviceOpenHere(dev_t device);

} // namespace zelvo::record
