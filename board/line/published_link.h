#pragma once

#include <string>

namespace zelvo::board {

// Makes linkPath a symbolic link to target. An existing symbolic link there is
// replaced, unless it points to the line of another board that still runs and
// takeOver is false; anything else is refused, so a typing error never deletes a file.
bool publishLink(const std::string& linkPath, const std::string& target, std::string& error,
                 bool takeOver = false);

// Whether the terminal at path is held open by a running zelvo-board other than this
// process. A board whose open files cannot be read (another user's) counts as holding it.
bool heldByAnotherBoard(const std::string& path);

// Removes linkPath if it is still a symbolic link to target (another board may have
// taken the name over since).
void withdrawLink(const std::string& linkPath, const std::string& target);

} // namespace zelvo::board
