#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zelvo::board {

// Every received byte, one line each: microseconds since start, a blank, the byte
// in decimal ("123456 65"). Only a regular file of this user's is written, never
// through a symbolic link; an existing one is emptied first.
class ByteLog {
  public:
    ByteLog() = default;
    ~ByteLog();
    ByteLog(const ByteLog&) = delete;
    ByteLog& operator=(const ByteLog&) = delete;

    // At most maxBytes of records (0: no cap); past it logging stops with one line
    // that says so. A file that belongs to another user is refused.
    bool open(const std::string& path, std::string& error, int64_t maxBytes = defaultMaxBytes);
    void record(int64_t atUs, uint8_t byte);
    // Called after each batch of received bytes, so a reader sees every command whole.
    void flush();
    // True once the cap stopped the log.
    bool full() const { return full_; }

    static constexpr int64_t defaultMaxBytes = int64_t(64) << 20;

  private:
    std::FILE* file_ = nullptr;
    std::string path_;
    int64_t maxBytes_ = 0;
    int64_t written_ = 0;
    bool full_ = false;
};

} // namespace zelvo::board
