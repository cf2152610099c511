#pragma once

#include "watched_link.h"

#include <functional>
#include <optional>
#include <string>

// `check`: a bring-up test of a board built from the wiring page. It sets what
// each connection of the bench needs, measures it, and holds the reading to the
// range a correct build gives: the bench model's value widened by the parts'
// tolerances.
namespace zelvo::record {

struct CheckRow {
    std::string connection; // "D11 -> A0"
    std::string set;        // what was set for it
    std::string read;       // what was read
    std::string range;      // what a correct build reads; empty where any reading is fine
    bool ok = true;
    std::string parts; // for a FAULT: what to look at
    std::string json;  // the reading's own JSON fields, without braces
};

// The range a reading must fall in.
struct Range {
    double low, high;
    bool holds(double value) const { return value >= low && value <= high; }
};

// Each connection's range for its settings, from the bench model.
Range a0Range(int d11Level);         // volts
Range a1DiodeRange(int d11Level);    // volts
Range a2Range(int d11Level, int d3Level, int phase); // volts
Range a3Range(int d6Code, int d6Divisor);            // volts
Range d5Range(double tuningWord);    // hertz
Range a7Range();                     // ohms
inline constexpr double kReplyLimitMs = 10; // "K": two bytes and the conversion
inline constexpr double lReplyLimitMs = 20; // "L": the A4 measurement's delays

// What the A4 socket holds, from the "L" readings, in words: "no part",
// "about 470 pF", "short", "about 10 kOhm"; a FAULT when the readings say the
// measuring parts themselves are wrong.
struct A4View {
    std::string capacitor, resistor;
    bool ok;
    std::string parts;
};
A4View describeA4(int capacitanceReading, int resistanceReading);

enum class CheckEnd { Done, Stopped, TimedOut };

// Runs every row, handing each to onRow as it is measured. wait(seconds) sleeps
// and returns true when the run is to stop. The board is left at its power-on
// settings in every case.
CheckEnd runCheck(WatchedLink& link, const std::function<void(const CheckRow&)>& onRow,
                  const std::function<bool(double)>& wait);

// A row for people: "ok     D11 -> A0  set ...; read ...; ..." and, for a
// FAULT, the parts on a line of their own. And as one JSON line.
std::string checkRowText(const CheckRow& row);
std::string checkRowJson(const CheckRow& row);

// What a board holds at power-on: D7 1000 Hz, D4 2000 Hz, D6 stopped, D11 and
// D3 at 127, phase 0, sine, 1 ms per division, channel A0.
void restorePowerOn(SerialLink& link);

} // namespace zelvo::record
