#pragma once

#include <cstdint>

namespace zelvo::board {

// The wire at 1,000,000 baud, 8N1: a frame is a start bit, eight data bits and a
// stop bit. Both brains and the loop pace the line by these, whichever answers.
inline constexpr int64_t lineBaud = 1000000;
inline constexpr int64_t frameBits = 10;
// One frame on the wire, which is also the time from one received byte to the next.
inline constexpr int64_t frameUs = frameBits * 1000000 / lineBaud;
inline constexpr int64_t byteUs = frameUs;

} // namespace zelvo::board
