#pragma once

#include <stdint.h>

// Plain C++ for the chip and for the host: no library beyond <stdint.h>.
namespace zelvo {
namespace fw {

// The argument bytes that follow a command byte; -1 for a byte that is no command.
int8_t argumentCount(uint8_t byte);

// Collects a command and its argument bytes from the line, one byte at a time.
class CommandParser {
  public:
    // True once the byte completes a command; command() and argument() then hold it
    // until the next call. Bytes that are no command are dropped.
    bool feed(uint8_t byte);

    uint8_t command() const { return command_; }
    uint8_t argument(uint8_t i) const { return arguments_[i]; }
    // Both argument bytes as one big-endian number.
    uint16_t word() const { return uint16_t(arguments_[0]) << 8 | arguments_[1]; }

  private:
    uint8_t command_ = 0;
    uint8_t arguments_[2] = {0, 0};
    int8_t needed_ = -1; // -1: waiting for a command byte
    int8_t held_ = 0;
};

} // namespace fw
} // namespace zelvo
