#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace zelvo::board {

// Written under a fresh temporary name and renamed, so a reader never sees half of it
// and a link planted in the folder is never followed.
bool writePidFile(const std::string& path, pid_t pid, std::string& error);
std::optional<pid_t> readPidFile(const std::string& path);
// Removes the file if it still names pid.
void removePidFile(const std::string& path, pid_t pid);

// True when pid is a live zelvo-board process (by its command name or executable).
bool isBoardProcess(pid_t pid);

// Ends the board named in the pid file with SIGTERM and waits for it to go. A board
// that has gone already counts as stopped. Returns the exit status for --stop.
int stopBoard(const std::string& pidFile);

} // namespace zelvo::board
