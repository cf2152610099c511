/*
 * Adds the reply length of each completed command to the owed count and keeps the interval and
 * channels that later estimates use.
 */
#include "reply_tracker.h"

namespace zelvo::board {

void ReplyTracker::given(uint8_t byte) {
    if (!parser_.feed(byte)) return;
    switch (parser_.command()) {
    case 'A':
    case 'B':
    case 'C':
        // Uses the channels selected so far; a later 'E', 'F' or 'G' leaves bytes already counted
        // unchanged.
        owed_ += fw::captureLength(channels_);
        break;
    case 'H':
    case 'I':
        owed_ += fw::singleCaptureLength;
        break;
    case 'K':
        owed_ += 2;
        break;
    case 'L':
        owed_ += 4;
        break;
    case '[':
        owed_ += 3;
        break;
    case 'D':
        interval_ = fw::sampleIntervalTicks(parser_.argument(0));
        break;
    case 'E':
        channels_ = fw::ChannelA0;
        break;
    case 'F':
        channels_ = fw::ChannelBoth;
        break;
    case 'G':
        channels_ = fw::ChannelA1;
        break;
    default:
        break;
    }
}

int64_t ReplyTracker::longestPauseUs() const {
    constexpr int64_t tickUs = 16;
    constexpr int64_t measureRoomUs = 250000;
    // An interval_ of 10 adds 160 us per sample searched.
    return int64_t(fw::triggerSearchSamples) * interval_ * tickUs + measureRoomUs;
}

} // namespace zelvo::board
