#pragma once

#include "a4_socket.h"
#include "bench_model.h"
#include "forced_readings.h"

#include <cstdint>

namespace zelvo::board {

class AvrMachine;

// The bench wired to the emulated chip's pins: it reads the outputs, supplies each
// conversion's voltage when the conversion starts, carries D7 to D5 (the jumper) and
// holds the A4 test socket on D8..D10 and A4. Plain port bits come from the pin IRQs;
// timer outputs from the timer registers, because the pin IRQs lose them whenever the
// firmware writes the same port.
class AvrBench {
  public:
    AvrBench(AvrMachine& machine, uint64_t seed, int noiseLsb, ForcedReadings forced);

    // Brings the bench up to date with the timer registers at the machine's time.
    void sync();

    const BenchModel& model() const { return model_; }

  private:
    struct Timers {
        uint8_t tccr2a = 0, tccr2b = 0, ocr2a = 0, ocr2b = 0;
        uint8_t tccr0a = 0, tccr0b = 0, ocr0a = 0, d6Output = 0;
        bool operator==(const Timers&) const = default;
    };

    void convert(int input);
    void updateD11AndA2(int64_t atUs);
    void updateSocket(char port);
    int64_t nowUs() const;
    double nowUsExact() const;

    AvrMachine& machine_;
    BenchModel model_;
    A4Socket socket_;
    ForcedReadings forced_;
    Timers timers_;
    bool first_ = true;
    bool d11Pin_ = false;
    bool d3Pin_ = false;
    uint8_t port_[2] = {};      // PORTB, PORTC as last written
    uint8_t direction_[2] = {}; // DDRB, DDRC as last written
};

} // namespace zelvo::board
