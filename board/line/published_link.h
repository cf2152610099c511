#pragma once

#include <string>

namespace zelvo::board {

// Makes linkPath a symbolic link to target. An existing symbolic link there is
// replaced; anything else is refused, so a typing error never deletes a file.
bool publishLink(const std::string& linkPath, const std::string& target, std::string& error);

// Removes linkPath if it is still a symbolic link to target (another board may have
// taken the name over since).
void withdrawLink(const std::string& linkPath, const std::string& target);

} // namespace zelvo::board
