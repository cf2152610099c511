#pragma once

#include "serial_link.h"

#include <cstdint>

// The board's command set: single-byte commands with argument bytes, big-endian
// replies. Nothing a reply holds is checked: a byte that did not come is the
// time-out value of readByte and goes into the numbers as it is.
namespace zelvo::protocol {

enum Command : std::uint8_t {
    captureFree = 65,      // "A"
    captureRising = 66,    // "B" level
    captureFalling = 67,   // "C" level
    setTimeBase = 68,      // "D" ms per division
    selectA0 = 69,         // "E"
    selectA0A1 = 70,       // "F"
    selectA1 = 71,         // "G"
    captureD11 = 72,       // "H"
    captureFrequency = 73, // "I"
    readAnalog = 75,       // "K" input
    readA4 = 76,           // "L"
    setD7Frequency = 80,   // "P" high, low
    setD4Frequency = 81,   // "Q" high, low
    setD3Phase = 82,       // "R" phase
    setD11Level = 83,      // "S" level
    setD3Level = 84,       // "T" level
    waveSine = 85,         // "U"
    waveHalfSine = 86,     // "V"
    waveTriangle = 87,     // "W"
    waveSawtooth = 88,     // "X"
    setD6Frequency = 90,   // "Z" code, divisor
    readD5Count = 91,      // "["
};

// Every value goes out as a 16-bit integer rounded half to even; what lies
// outside the 16-bit range is clamped rather than wrapped.
std::int16_t toInt16(double value);

void send(SerialLink& link, double value);
void send(SerialLink& link, Command command);
void send(SerialLink& link, Command command, double argument);
void send(SerialLink& link, Command command, double first, double second);

// Reply layouts. The arithmetic is done on the values as read, so a time-out
// value (-1) yields a negative number rather than a crash.
double readWord(SerialLink& link);  // "K": hi * 256 + lo
double readCount(SerialLink& link); // "[": (b1 * 256 + b2) * 256 + b3
struct A4Readings {
    double capacitance;
    double resistance;
};
A4Readings readA4Pair(SerialLink& link); // "L": two words

} // namespace zelvo::protocol
