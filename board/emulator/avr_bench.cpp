#include "avr_bench.h"

#include "avr_machine.h"

#include <algorithm>
#include <cmath>

namespace zelvo::board {

namespace {

// ATmega328P data-space addresses.
constexpr uint16_t ddrB = 0x24, portB = 0x25, ddrC = 0x27, portC = 0x28, ddrD = 0x2A;
constexpr uint16_t tccr0a = 0x44, tccr0b = 0x45, ocr0a = 0x47;
constexpr uint16_t tccr2a = 0xB0, tccr2b = 0xB1, ocr2a = 0xB3, ocr2b = 0xB4;

constexpr int timer2Prescales[8] = {0, 1, 8, 32, 64, 128, 256, 1024};
// Any period will do for a pin that only holds a level; this one is the filter's step.
constexpr int64_t levelPeriodUs = 16;

// Where in its timer's period a compare output is high, as shares of the period.
struct Pulse {
    double start = 0.0;
    double length = 0.0;
};

int waveformMode(uint8_t tccrA, uint8_t tccrB) {
    return (tccrA & 3) | ((tccrB >> 1) & 4);
}

// What Timer2's compare output A (D11) or B (D3) makes of the registers, while it
// is connected (COM bits not 0).
Pulse comparePulse(uint8_t tccrA, uint8_t tccrB, uint8_t ocrA, uint8_t ocr, bool a) {
    const int com = (tccrA >> (a ? 6 : 4)) & 3;
    const int mode = waveformMode(tccrA, tccrB);
    switch (mode) {
    case 3:
    case 7: { // fast PWM, top 0xFF or OCRA: high from the bottom to the match
        if (com == 1) return Pulse{0.0, a && mode == 7 ? 0.5 : 0.0};
        const double ticks = mode == 3 ? 256.0 : ocrA + 1.0;
        const double high = std::min(double(ocr) + 1.0, ticks) / ticks;
        return com == 2 ? Pulse{0.0, high} : Pulse{high, 1.0 - high};
    }
    case 1:
    case 5: { // phase correct: high around the bottom while the count is below OCR
        if (com == 1) return Pulse{0.0, a && mode == 5 ? 0.5 : 0.0};
        const double top = mode == 1 ? 255.0 : std::max<double>(ocrA, 1);
        const double high = std::min(double(ocr), top) / top;
        return com == 2 ? Pulse{-high / 2.0, high} : Pulse{high / 2.0, 1.0 - high};
    }
    default: // normal and CTC: a toggling output is a square wave
        return Pulse{0.0, com == 1 ? 0.5 : 0.0};
    }
}

double timer2PeriodUs(uint8_t tccrA, uint8_t tccrB, uint8_t ocrA) {
    const int prescale = std::max(1, timer2Prescales[tccrB & 7]);
    double ticks = 256.0;
    switch (waveformMode(tccrA, tccrB)) {
    case 7:
        ticks = ocrA + 1.0;
        break;
    case 1:
        ticks = 510.0;
        break;
    case 5:
        ticks = 2.0 * std::max<int>(ocrA, 1);
        break;
    case 2:
        ticks = 2.0 * (ocrA + 1.0);
        break;
    case 0:
        ticks = 512.0;
        break;
    default:
        break;
    }
    return ticks * prescale / double(AvrMachine::cyclesPerUs);
}

double overlap(Pulse a, Pulse b) {
    double share = 0.0;
    for (int shift = -1; shift <= 1; ++shift) {
        const double start = std::max(a.start, b.start + shift);
        const double end = std::min(a.start + a.length, b.start + b.length + shift);
        share += std::max(0.0, end - start);
    }
    return std::clamp(share, 0.0, 1.0);
}

} // namespace

AvrBench::AvrBench(AvrMachine& machine, uint64_t seed, int noiseLsb, ForcedReadings forced)
    : machine_(machine), model_(seed, noiseLsb, forced), forced_(forced) {
    machine_.onConversion = [this](int input) { convert(input); };
    // The D7 -> D5 jumper: D7 is a plain port bit, so its IRQ is faithful.
    machine_.watchPin('D', 7, [this](bool high) { machine_.drivePin('D', 5, high); });
    machine_.watchPin('B', 3, [this](bool high) {
        d11Pin_ = high;
        updateD11AndA2(nowUs());
    });
    machine_.watchPin('D', 3, [this](bool high) {
        d3Pin_ = high;
        updateD11AndA2(nowUs());
    });
    // The socket needs each change of D8..D10 and A4 at its cycle: its time constants
    // are tens of microseconds.
    machine_.watchPortWrites('B', [this](uint8_t value) {
        port_[0] = value;
        updateSocket('B');
    });
    machine_.watchDirectionWrites('B', [this](uint8_t value) {
        direction_[0] = value;
        updateSocket('B');
    });
    machine_.watchPortWrites('C', [this](uint8_t value) {
        port_[1] = value;
        updateSocket('C');
    });
    machine_.watchDirectionWrites('C', [this](uint8_t value) {
        direction_[1] = value;
        updateSocket('C');
    });
    port_[0] = machine_.data(portB);
    direction_[0] = machine_.data(ddrB);
    port_[1] = machine_.data(portC);
    direction_[1] = machine_.data(ddrC);
}

int64_t AvrBench::nowUs() const {
    return int64_t(machine_.cycle() / AvrMachine::cyclesPerUs);
}

double AvrBench::nowUsExact() const {
    return double(machine_.cycle()) / double(AvrMachine::cyclesPerUs);
}

void AvrBench::updateSocket(char port) {
    const double at = nowUsExact();
    auto drive = [&](A4Pin pin, int index, int bit) {
        socket_.drive(pin, pinDrive(direction_[index] >> bit & 1, port_[index] >> bit & 1), at);
    };
    if (port == 'B') {
        drive(A4Pin::D8, 0, 0);
        drive(A4Pin::D9, 0, 1);
        drive(A4Pin::D10, 0, 2);
    } else {
        drive(A4Pin::A4, 1, 4);
    }
}

void AvrBench::updateD11AndA2(int64_t atUs) {
    const Timers& t = timers_;
    const bool d11Timer = (t.tccr2a >> 6) & 3;
    const bool d3Timer = (t.tccr2a >> 4) & 3;
    const Pulse d11 = d11Timer ? comparePulse(t.tccr2a, t.tccr2b, t.ocr2a, t.ocr2a, true)
                               : Pulse{0.0, d11Pin_ ? 1.0 : 0.0};
    const Pulse d3 = d3Timer ? comparePulse(t.tccr2a, t.tccr2b, t.ocr2a, t.ocr2b, false)
                             : Pulse{0.0, d3Pin_ ? 1.0 : 0.0};
    const int64_t period =
        d11Timer ? std::llround(timer2PeriodUs(t.tccr2a, t.tccr2b, t.ocr2a)) : levelPeriodUs;
    model_.setD11Pulses(atUs, d11.length, period);
    // A pin that holds a level overlaps a pulse train by the train's duty.
    const double share = d11Timer && d3Timer ? overlap(d11, d3) : d11.length * d3.length;
    model_.setPulseOverlap(atUs, share, d3.length);
}

void AvrBench::sync() {
    Timers now;
    now.tccr2a = machine_.data(tccr2a);
    now.tccr2b = machine_.data(tccr2b);
    now.ocr2a = machine_.data(ocr2a);
    now.ocr2b = machine_.data(ocr2b);
    now.tccr0a = machine_.data(tccr0a);
    now.tccr0b = machine_.data(tccr0b);
    now.ocr0a = machine_.data(ocr0a);
    now.d6Output = machine_.data(ddrD) & 0x40;
    if (!first_ && now == timers_) return;
    const bool timer2Changed = first_ || now.tccr2a != timers_.tccr2a ||
                               now.tccr2b != timers_.tccr2b || now.ocr2a != timers_.ocr2a ||
                               now.ocr2b != timers_.ocr2b;
    timers_ = now;
    first_ = false;
    if (timer2Changed) updateD11AndA2(nowUs());
    const int mode = waveformMode(now.tccr0a, now.tccr0b);
    const int com = (now.tccr0a >> 6) & 3;
    const int code = now.tccr0b & 7;
    // D6 feeds the charge pump only while Timer0 toggles it in CTC mode.
    const bool toggling = now.d6Output && com == 1 && mode == 2 && code >= 1 && code <= 5;
    model_.setDivider(toggling ? code : 0, now.ocr0a);
}

void AvrBench::convert(int input) {
    const int64_t at = nowUs();
    sync();
    int reading;
    if ((input & 7) == 4 && !forced_.analog[4])
        reading = model_.convertVolts(socket_.voltsAt(nowUsExact()));
    else
        reading = model_.convert(input, at);
    // simavr turns millivolts into a reading as mV * 1023 / 5000, rounding down.
    const auto millivolts = uint32_t(std::ceil(reading * 5000.0 / 1023.0));
    machine_.setAnalogMillivolts(input, millivolts);
}

} // namespace zelvo::board
