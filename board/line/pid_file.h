#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zelvo::board {

// The pid file, held with a lock for as long as the claim lives, so that of two boards
// started at once on one file only one runs. Made or opened without following a
// link, and only when it belongs to this user: a file someone else planted is refused.
// A file that nobody holds (left by a board that was killed) is taken over.
class PidFileClaim {
  public:
    // Nothing and the reason when the file is held, or is not this user's to use.
    static std::unique_ptr<PidFileClaim> claim(const std::string& path, std::string& error);
    // Removes the file, if it is still the one claimed, and lets go of it.
    ~PidFileClaim();
    PidFileClaim(const PidFileClaim&) = delete;
    PidFileClaim& operator=(const PidFileClaim&) = delete;

    // For the parent of a --daemon fork: lets go of its own descriptor without
    // removing the file; the child's copy of it keeps the lock.
    void leaveToChild() { owned_ = false; }

    // The process id, in place of what the file held.
    bool write(pid_t pid, std::string& error);
    const std::string& path() const { return path_; }

  private:
    PidFileClaim(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    std::string path_;
    int fd_;
    bool owned_ = true;
};

std::optional<pid_t> readPidFile(const std::string& path);

// True when pid is a live zelvo-board process (by its command name or executable).
bool isBoardProcess(pid_t pid);

// Ends the board named in the pid file with SIGTERM and waits for it to go. A board
// that has gone already counts as stopped. Returns the exit status for --stop.
int stopBoard(const std::string& pidFile);

} // namespace zelvo::board
