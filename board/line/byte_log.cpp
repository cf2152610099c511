#include "byte_log.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::board {

ByteLog::~ByteLog() {
    if (file_) std::fclose(file_);
}

bool ByteLog::open(const std::string& path, std::string& error) {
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
    // The times count from this board's start; an earlier run's lines would mislead.
    if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0 || !(file_ = fdopen(fd, "w"))) {
        error = path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    return true;
}

void ByteLog::record(int64_t atUs, uint8_t byte) {
    if (file_) std::fprintf(file_, "%lld %u\n", static_cast<long long>(atUs), unsigned(byte));
}

void ByteLog::flush() {
    if (file_) std::fflush(file_);
}

} // namespace zelvo::board
