#pragma once

#include "bench_model.h"

#include <coroutine>
#include <cstdint>
#include <utility>

namespace zelvo::board {

// More than the longest read (631 bytes), so a surplus is left over as on the real board.
inline constexpr int singleCaptureLength = 640;
// A lead-in A1 sample, then 320 pairs A0, A1.
inline constexpr int dualCaptureLength = 641;
// A trigger that finds no crossing within ten divisions starts the capture anyway.
inline constexpr int triggerSearchSamples = 625;

enum class Trigger { FreeRun, Rising, Falling };

// A sample byte and the time it was taken, in microseconds since start.
struct TimedByte {
    uint8_t value;
    int64_t atUs;
};

// A capture's samples one at a time, each computed when asked for, so that the first
// can go out before the bench has worked out the last, as the chip streams them. The
// bench must not be used otherwise until the stream has ended.
class CaptureStream {
  public:
    struct promise_type {
        TimedByte current{};
        int64_t endUs = 0;
        CaptureStream get_return_object() {
            return CaptureStream(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        std::suspend_always yield_value(TimedByte byte) noexcept {
            current = byte;
            return {};
        }
        void return_value(int64_t end) noexcept { endUs = end; }
        void unhandled_exception() { throw; }
    };

    CaptureStream(CaptureStream&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    CaptureStream& operator=(CaptureStream&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;
    ~CaptureStream() {
        if (handle_) handle_.destroy();
    }

    // The next sample; false once the capture is complete.
    bool next(TimedByte& byte) {
        if (!handle_ || handle_.done()) return false;
        handle_.resume();
        if (handle_.done()) return false;
        byte = handle_.promise().current;
        return true;
    }
    // When the board is done with the capture; known once next() has given false.
    int64_t endUs() const { return handle_ ? handle_.promise().endUs : 0; }

  private:
    explicit CaptureStream(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
    std::coroutine_handle<promise_type> handle_;
};

// "A", "B", "C": the selected channel or channels, one sample a display unit.
CaptureStream captureChannels(BenchModel& bench, int64_t startUs, Trigger trigger, int level);

// "H": A0 while D11 plays one period of its waveform between 0 and its level, one
// level a sample, on its timer at 62.5 kHz.
CaptureStream captureA0OverD11(BenchModel& bench, int64_t startUs);

// "I": A0 while D11 plays a sine between 0 and its level whose frequency climbs
// logarithmically from 1 Hz to the D4 frequency over the capture.
CaptureStream captureA0OverFrequency(BenchModel& bench, int64_t startUs);

// The share of the period D11's timer keeps the pin high for a level of a waveform:
// (level + 1) / 256, as the chip's fast PWM does.
double fastPwmDuty(int level);

} // namespace zelvo::board
