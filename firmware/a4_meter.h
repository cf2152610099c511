#pragma once

// The A4 test socket: a capacitance and a resistance reading for "L".
//
//   D8  --||-- A4            reference, 1 nF + 33 pF
//   D9  --[31.6k]-- A4       pull-up
//   A4  --||-- GND           capacitor position
//   A4  --[Rx]--[470R]-- D10 resistor position
//
// Capacitance: with every node drained and A4 floating, D8 steps from 0 to 5 V; the
// reference shares that step with what hangs on A4, so A4 rises to
// 5 V x Cref / (Cref + Cx + stray). Resistance: D9 high through the pull-up against
// Rx + 470 R to D10 low; A4 settles at the divider's voltage. docs/wiring.md tells the
// whole story and the calibration.

#include <stdint.h>

// Both readings 0..1023. Runs with interrupts enabled: 2.8 ms of delays and
// conversions (2 ms more for a socket that must bleed first), which the 62.5 kHz tick
// stretches to 5..8 ms. Leaves ADMUX, ADCSRA
// and ADCSRB as it found them, the converter idle, and the pins as a4Idle() sets them.
void a4Measure(uint16_t& capacitanceReading, uint16_t& resistanceReading);

// D8, D9 and D10 low, A4 an input without pull-up: A4 reads 0 V between measurements.
// Once at start-up.
void a4Idle();

namespace a4 {

enum Line { d8, d9, d10, a4Pin };

// 10 nF in socket C drains through R12 and the pin in 40 time constants; more than
// that reads 0 pF anyway.
const uint16_t drainUs = 100;
const uint16_t shareUs = 4;     // lets D9's and D10's pins follow A4 through their resistors
const uint16_t settleUs = 2000; // 40 time constants with 470 pF, 10 with 4.7 nF in the socket
const uint8_t resistanceSamples = 4;
// 0.3 V: what A4 may short at once, a few mA through R12; above it the socket only
// bleeds through R7, which takes 10 nF below it within bleedUs.
const uint16_t chargedReading = 61;
const uint16_t bleedUs = 2000;

// The measurement itself, against any pins: Io provides low(line), high(line),
// input(line) (no pull-up), waitUs<N>() and convert() (one 10-bit conversion of A4).
// The firmware binds it to the chip's registers, the host tests to a model of the socket.
// A part that still holds 0.3 V or more after the bleed is not measured: the first
// reading is 0 and the second the voltage found on A4, and D9 goes on bleeding it.
template <class Io>
void measure(Io& io, uint16_t& capacitanceReading, uint16_t& resistanceReading) {
    io.input(a4Pin);
    io.low(d8);
    io.low(d9);
    io.low(d10);
    uint16_t left = io.convert();
    if (left >= chargedReading) {
        io.template waitUs<bleedUs>();
        left = io.convert();
        if (left >= chargedReading) {
            capacitanceReading = 0;
            resistanceReading = left;
            return;
        }
    }

    io.input(d9);
    io.input(d10);
    io.low(a4Pin);
    io.template waitUs<drainUs>();
    io.input(a4Pin);
    io.high(d8);
    io.template waitUs<shareUs>();
    capacitanceReading = io.convert();
    io.low(d8);
    io.low(a4Pin);
    io.template waitUs<drainUs>();
    io.input(a4Pin);

    io.low(d10);
    io.high(d9);
    io.template waitUs<settleUs>();
    uint16_t sum = 0;
    for (uint8_t i = 0; i < resistanceSamples; ++i)
        sum += io.convert();
    resistanceReading = uint16_t((sum + resistanceSamples / 2) / resistanceSamples);
    io.low(d9);
}

} // namespace a4
