#pragma once

#include <string>
#include <vector>

namespace zelvo {

// The other programs that have a device open, each as "NAME (pid N)", read from
// /proc: first those holding its flock() (the serial library's exclusive claim),
// then those that only have it open. For a pseudo-terminal, the program that
// holds its master side (the simulated board) is left out: it is the port.
// Empty when none does or /proc cannot tell (another user's processes are
// hidden from us). `devicePath` may be a symbolic link; its target is compared.
std::vector<std::string> portHolders(const std::string& devicePath);

// Whether the device is a terminal (a serial port, a virtual console, a
// pseudo-terminal's slave) rather than a file, another kind of device or a
// pseudo-terminal's master; looked at without opening it.
bool isTerminal(const std::string& devicePath);

} // namespace zelvo
