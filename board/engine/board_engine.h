#pragma once

#include "bench_model.h"
#include "board_brain.h"
#include "capture.h"
#include "fault_plan.h"
#include "forced_readings.h"
#include "noise_source.h"
#include "wire_timing.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace zelvo::board {

struct EngineConfig {
    bool paced = true;     // line and capture timing; off, every reply is due at once
    int64_t latencyUs = 0; // before each reply, as a USB adapter adds
    uint64_t seed = 1;
    int noiseLsb = 1;
    FaultPlan faults; // hangupAfter is the line's business, not the engine's
    ForcedReadings forced;
    // Told of every byte that is neither a command nor an argument.
    std::function<void(uint8_t byte, int64_t atUs)> onIgnored;
    // Told of every byte lost because the receive buffer was full.
    std::function<void(uint8_t byte, int64_t atUs)> onOverrun;
};

// The board's firmware without its line: takes received bytes with their arrival
// times and schedules reply bytes with the times they are due. One command is
// handled after the other; a command that arrives while a reply is going out waits
// in the receive buffer and is handled after that reply's last byte. As on the chip,
// that buffer is small: what arrives while it is full is lost (an overrun), so a flood
// costs neither memory nor time.
class BoardEngine final : public BoardBrain {
  public:
    static constexpr int64_t byteUs = board::byteUs;
    static constexpr size_t receiveBufferBytes = 64;

    explicit BoardEngine(EngineConfig config);

    // Arrival times must not go back.
    void receive(uint8_t byte, int64_t atUs) override;

    std::optional<int64_t> nextDueUs() const override;
    // Moves every reply byte due at nowUs or earlier to the end of out.
    void takeDue(int64_t nowUs, std::vector<uint8_t>& out) override;
    // For a line nobody listens on any more: forgets the reply bytes not yet due and
    // the half of a command, and takes the settings still in the receive buffer
    // without answering the requests there, so the next client finds an idle board.
    void discardPending() override;
    // Runs the bench up to nowUs while idle, without a conversion (no noise drawn).
    void keepUp(int64_t nowUs) override;

    const BoardSettings& settings() const { return bench_.settings(); }
    uint64_t overruns() const { return overruns_; }

  private:
    struct Received {
        uint8_t value;
        int64_t atUs;
    };
    // Handles what the buffer holds, for as long as the line is free by nowUs.
    void takeReceived(int64_t nowUs);
    void handle(uint8_t byte, int64_t atUs);
    void execute(int64_t arrivalUs);
    void reply(const std::vector<TimedByte>& bytes, int64_t startUs);
    // A capture goes out as its samples are taken: each is worked out shortly before
    // it is due, not the whole capture before the first byte.
    void replyStream(CaptureStream stream, int64_t startUs);
    // Works the stream out until a byte lies beyond untilUs (and at least one waits).
    void pullStream(int64_t untilUs);
    void pushReplyByte(uint8_t value, int64_t readyUs);
    void endReply();
    void replyNumber(uint32_t value, int bytes, int64_t atUs);

    EngineConfig config_;
    BenchModel bench_;
    NoiseSource faultNoise_;
    std::deque<TimedByte> pending_;
    std::optional<CaptureStream> stream_;
    int64_t replyDueUs_ = 0; // the last reply byte's time on the line
    std::deque<Received> received_; // at most receiveBufferBytes
    uint64_t overruns_ = 0;
    bool answering_ = true; // false while the buffer of a departed client is emptied
    int64_t lastSeenUs_ = 0;

    uint8_t command_ = 0;
    uint8_t arguments_[2] = {};
    int argumentsNeeded_ = -1; // -1: waiting for a command byte
    int argumentsHeld_ = 0;

    int64_t lineFreeUs_ = 0; // the last scheduled byte has left the line
    int64_t modelUs_ = 0;    // the bench's clock, ahead of the line's while unpaced
};

} // namespace zelvo::board
