#include "byte_log.h"

#include <cerrno>
#include <cstring>

namespace zelvo::board {

ByteLog::~ByteLog() {
    if (file_) std::fclose(file_);
}

bool ByteLog::open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "we");
    if (!file_) {
        error = path + ": " + std::strerror(errno);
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
