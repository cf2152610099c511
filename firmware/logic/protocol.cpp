#include "protocol.h"

namespace zelvo {
namespace fw {

int8_t argumentCount(uint8_t byte) {
    switch (byte) {
    case 'A': // captures, channel and waveform choices, the two meter queries
    case 'E':
    case 'F':
    case 'G':
    case 'H':
    case 'I':
    case 'L':
    case 'U':
    case 'V':
    case 'W':
    case 'X':
    case '[':
        return 0;
    case 'B': // trigger level, time base, input, phase, levels
    case 'C':
    case 'D':
    case 'K':
    case 'R':
    case 'S':
    case 'T':
        return 1;
    case 'P': // tuning words, the divider's prescaler and divisor
    case 'Q':
    case 'Z':
        return 2;
    default:
        return -1;
    }
}

bool CommandParser::feed(uint8_t byte) {
    if (needed_ < 0) {
        const int8_t count = argumentCount(byte);
        if (count < 0) return false;
        command_ = byte;
        needed_ = count;
        held_ = 0;
    } else {
        arguments_[held_++] = byte;
    }
    if (held_ < needed_) return false;
    needed_ = -1;
    return true;
}

} // namespace fw
} // namespace zelvo
