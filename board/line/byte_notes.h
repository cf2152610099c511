#pragma once

#include <cstdint>

namespace zelvo::board {

// Diagnostics about received bytes, at most one line a second per kind: a flood
// must not turn into a flood on standard error.
class ByteNotes {
  public:
    explicit ByteNotes(const char* what) : what_(what) {}

    void note(uint8_t byte, int64_t atUs);
    // Tells what was held back, once a second has passed or when forced.
    void report(int64_t nowUs, bool force = false);

  private:
    static constexpr int64_t noteEveryUs = 1000000;
    const char* what_;
    int64_t shownUs_ = -noteEveryUs;
    uint64_t held_ = 0;
    uint8_t lastByte_ = 0;
    int64_t lastUs_ = 0;
};

// Bytes that are neither a command nor an argument, and bytes lost to a full receive
// buffer; the loop reports what these held back, whichever brain noted it.
ByteNotes& ignoredNotes();
ByteNotes& overrunNotes();

} // namespace zelvo::board
