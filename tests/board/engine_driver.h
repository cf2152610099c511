#pragma once

#include "board_engine.h"

#include <cstdint>
#include <vector>

// Drives the engine as a line would, without one: bytes go in at chosen times, and
// every scheduled reply byte comes out with the time it is due.
class EngineDriver {
  public:
    static zelvo::board::EngineConfig quietConfig(int noise = 0) {
        zelvo::board::EngineConfig config;
        config.noiseLsb = noise;
        return config;
    }

    EngineDriver() : engine_(quietConfig()) {}
    explicit EngineDriver(zelvo::board::EngineConfig config) : engine_(std::move(config)) {}

    // Sends the bytes 10 us apart from atUs on, as the line would carry them.
    void send(std::vector<uint8_t> bytes, int64_t atUs) {
        for (uint8_t b : bytes) {
            engine_.receive(b, atUs);
            atUs += zelvo::board::BoardEngine::byteUs;
        }
    }

    // Everything scheduled so far, in order.
    std::vector<uint8_t> drain() {
        std::vector<uint8_t> out;
        times_.clear();
        while (const auto next = engine_.nextDueUs()) {
            const size_t before = out.size();
            engine_.takeDue(*next, out);
            times_.insert(times_.end(), out.size() - before, *next);
        }
        return out;
    }

    // Sends, then drains: the reply to what was sent.
    std::vector<uint8_t> exchange(std::vector<uint8_t> bytes, int64_t atUs) {
        send(std::move(bytes), atUs);
        return drain();
    }

    // When each byte of the last drain was due.
    const std::vector<int64_t>& times() const { return times_; }
    zelvo::board::BoardEngine& engine() { return engine_; }

  private:
    zelvo::board::BoardEngine engine_;
    std::vector<int64_t> times_;
};

inline int bigEndian(const std::vector<uint8_t>& bytes) {
    int value = 0;
    for (uint8_t b : bytes)
        value = value * 256 + b;
    return value;
}
