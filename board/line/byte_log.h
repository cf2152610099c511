#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zelvo::board {

// Every received byte, one line each: microseconds since start, a blank, the byte
// in decimal ("123456 65"). Only a regular file is written, never through a symbolic
// link; an existing one is emptied first.
class ByteLog {
  public:
    ByteLog() = default;
    ~ByteLog();
    ByteLog(const ByteLog&) = delete;
    ByteLog& operator=(const ByteLog&) = delete;

    bool open(const std::string& path, std::string& error);
    void record(int64_t atUs, uint8_t byte);
    // Called after each batch of received bytes, so a reader sees every command whole.
    void flush();

  private:
    std::FILE* file_ = nullptr;
};

} // namespace zelvo::board
