#pragma once

#include <cstdint>

// The parts of the simulated bench; board/README.md draws the wiring.
namespace zelvo::board::parts {

inline constexpr double supplyVolts = 5.0;

// D11 and D3 are pulsed by the firmware's 62.5 kHz tick in one frame of 255 ticks
// (245 Hz), so a level of n keeps the pin high for n ticks of 16 us.
inline constexpr int64_t pwmStepUs = 16;
inline constexpr int64_t pwmPeriodUs = 255 * pwmStepUs;
// While D11 plays a waveform it is its timer's output at 62.5 kHz, so the filter
// passes the shape and not the pulses.
inline constexpr int64_t fastPwmPeriodUs = 16;

// A pin driven high or low: its output resistance, typical at 5 V.
inline constexpr double pinOhms = 25.0;

// D11 -> r1 -> A0 (c1 to ground) -> r2 -> A1 -> diode -> ground.
inline constexpr double r1Ohms = 1000.0;
inline constexpr double c1Farads = 4.7e-6;
inline constexpr double r2Ohms = 10000.0;
inline constexpr double diodeSaturationAmps = 2.52e-9; // small-signal silicon diode
inline constexpr double diodeEmission = 1.752;
inline constexpr double thermalVolts = 0.025852;

// D3 and D11 into a diode AND gate (BAT85 each, r3 up to 5 V), then r4 / 10 uF to A2.
// A pin that is low sinks r3's current, so the gate's low is a diode drop and the pin's
// own above ground, and D11's low carries it too.
inline constexpr double c2Farads = 10e-6;
inline constexpr double r3Ohms = 1000.0;
inline constexpr double r4Ohms = 10000.0;
// BAT85, fitted to the datasheet's maximum forward voltages (0.24 V at 0.1 mA to 0.8 V
// at 100 mA).
inline constexpr double schottkySaturationAmps = 97e-9;
inline constexpr double schottkyEmission = 1.34;
inline constexpr double schottkyOhms = 2.5;

// A3: 20 kOhm from 5 V, 10 kOhm to ground; D6 lifts it through a diode charge pump.
inline constexpr double a3TopOhms = 20000.0;
inline constexpr double a3BottomOhms = 10000.0;
// D6 drives C3 through r11; two BAT85 clamp the pump node and pass its charge to A3,
// where C4 holds it.
inline constexpr double pumpFarads = 22e-9;
inline constexpr double r11Ohms = 100.0;

// A4: the capacitor and resistor that the "L" measurement reports.
inline constexpr double a4Picofarads = 470.0;
inline constexpr double a4Ohms = 10000.0;

// A7: the resistor under test against the 1 kOhm pull-up the meter formula assumes.
inline constexpr double a7Ohms = 2200.0;
inline constexpr double a7PullUpOhms = 1000.0;

} // namespace zelvo::board::parts
