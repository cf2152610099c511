#pragma once

#include <string>
#include <vector>

namespace zelvo {

// The other programs that have a device open, each as "NAME (pid N)", read from
// /proc. Empty when none does or /proc cannot tell (another user's processes are
// hidden from us). `devicePath` may be a symbolic link; its target is compared.
std::vector<std::string> portHolders(const std::string& devicePath);

} // namespace zelvo
