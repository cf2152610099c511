#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::board {

// What answers the protocol behind the line: the C++ engine, or the firmware running
// in the emulator. The board's loop feeds it received bytes with their arrival times
// and takes the reply bytes it has ready, so the line, the log and the pacing are the
// same whichever brain answers.
class BoardBrain {
  public:
    virtual ~BoardBrain() = default;

    // Arrival times, in microseconds since the board started, must not go back.
    virtual void receive(uint8_t byte, int64_t atUs) = 0;
    // When the loop must next call takeDue; nothing while the brain has nothing to do.
    virtual std::optional<int64_t> nextDueUs() const = 0;
    // Moves every reply byte due at nowUs or earlier to the end of out.
    virtual void takeDue(int64_t nowUs, std::vector<uint8_t>& out) = 0;
    // Forgets the reply bytes not yet sent, for a line nobody listens on any more.
    virtual void discardPending() = 0;
    // Called every few milliseconds while a client is about and nothing is due: a brain
    // may bring its model up to nowUs, so that the next reply need not catch up first.
    virtual void keepUp(int64_t /*nowUs*/) {}
    // Why the brain can answer nothing more (the emulated chip stopped, say); empty
    // while it works. The board then sends what is left and ends with this message.
    virtual std::string failure() const { return {}; }
    // The board's exit status once its loop has ended well: 0, or a brain's own
    // non-zero status for a fault it saw on the way.
    virtual int exitStatus() const { return 0; }
};

} // namespace zelvo::board
