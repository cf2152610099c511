#include "byte_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::board {

ByteLog::~ByteLog() {
    if (file_) std::fclose(file_);
}

bool ByteLog::open(const std::string& path, std::string& error, int64_t maxBytes) {
    // Never through a link, and never a device or a pipe: only a regular file
    // is emptied and written. O_NONBLOCK keeps a pipe without a reader from hanging.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = path + ": " +
                (errno == ELOOP ? std::string("is a symbolic link; not writing there")
                                : std::strerror(errno));
        return false;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = path + ": not a regular file; not writing there";
        ::close(fd);
        return false;
    }
    // Someone else's file, however writable, would let them read the traffic.
    if (status.st_uid != geteuid()) {
        error = path + ": belongs to another user (uid " + std::to_string(status.st_uid) +
                "); not writing the log there";
        ::close(fd);
        return false;
    }
    // The times count from this board's start; an earlier run's lines would mislead.
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0 || !(file_ = fdopen(fd, "w"))) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    path_ = path;
    maxBytes_ = maxBytes;
    written_ = 0;
    full_ = false;
    return true;
}

void ByteLog::record(int64_t atUs, uint8_t byte) {
    if (!file_ || full_) return;
    char line[32];
    const int length =
        std::snprintf(line, sizeof line, "%lld %u\n", static_cast<long long>(atUs), unsigned(byte));
    if (maxBytes_ > 0 && written_ + length > maxBytes_) {
        // One line that says so, then nothing: a flood would fill the disk.
        full_ = true;
        std::fprintf(file_, "log full at %lld bytes (--log-max); the board logs no more\n",
                     static_cast<long long>(maxBytes_));
        std::fflush(file_);
        std::fprintf(stderr, "zelvo-board: %s: log full at %lld bytes (--log-max); logging stops\n",
                     path_.c_str(), static_cast<long long>(maxBytes_));
        return;
    }
    std::fwrite(line, 1, size_t(length), file_);
    written_ += length;
}

void ByteLog::flush() {
    if (file_) std::fflush(file_);
}

} // namespace zelvo::board
