#pragma once

#include "logic/capture_plan.h"
#include "logic/protocol.h"

#include <cstdint>

namespace zelvo::board {

// What the firmware owes the line: follows the bytes given to it with the firmware's
// own command parser and counts the reply bytes each command asks for, less those the
// firmware has sent. So when a client leaves, the rest of its replies can be told from
// the next client's, however long the firmware takes over them.
class ReplyTracker {
  public:
    // A byte the firmware's receiver took.
    void given(uint8_t byte);
    // A byte the firmware sent.
    void sent() {
        if (owed_ > 0) --owed_;
    }
    uint64_t owed() const { return owed_; }
    // Forgets what is owed, when it evidently will not come.
    void forgive() { owed_ = 0; }
    // The longest the firmware may send nothing while it still owes bytes: a trigger's
    // search at the slowest time base chosen, with room for an "L" measurement.
    int64_t longestPauseUs() const;

  private:
    fw::CommandParser parser_;
    fw::Channels channels_ = fw::ChannelA0;
    uint8_t interval_ = 1;
    uint64_t owed_ = 0;
};

} // namespace zelvo::board
