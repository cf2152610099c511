/*
 * The first byte of a kind is printed at once; later ones are only counted until a second has
 * passed since the last line, and then one summary line covers them.
 */
#include "byte_notes.h"

#include <cstdio>

namespace zelvo::board {

void ByteNotes::note(uint8_t byte, int64_t atUs) {
    if (atUs - shownUs_ >= noteEveryUs && held_ == 0) {
        std::fprintf(stderr, "zelvo-board: %s byte %u at %lld us\n", what_, unsigned(byte),
                     static_cast<long long>(atUs));
        shownUs_ = atUs;
        return;
    }
    // Bytes at 0, 0.4 and 1.2 s print the first, hold the second, and let report() print "2 more
    // bytes" on the third.
    ++held_;
    lastByte_ = byte;
    lastUs_ = atUs;
    report(atUs);
}

void ByteNotes::report(int64_t nowUs, bool force) {
    if (held_ == 0 || (!force && nowUs - shownUs_ < noteEveryUs)) return;
    std::fprintf(stderr, "zelvo-board: %s %llu more bytes, the last %u at %lld us\n", what_,
                 static_cast<unsigned long long>(held_), unsigned(lastByte_),
                 static_cast<long long>(lastUs_));
    held_ = 0;
    shownUs_ = nowUs;
}

ByteNotes& ignoredNotes() {
    static ByteNotes notes("ignored");
    return notes;
}

ByteNotes& overrunNotes() {
    static ByteNotes notes("receive buffer full, lost");
    return notes;
}

} // namespace zelvo::board
