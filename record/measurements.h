#pragma once

#include "acquisition_cycle.h"
#include "canvas.h"
#include "edition.h"
#include "record_options.h"
#include "watched_link.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::record {

// What the board can send: its converter gives 0..1023, and D5's counter
// input, sampled by the 16 MHz chip, takes at most one edge per two clock
// cycles, 8,000,000 a second. A reply beyond that is no measurement.
inline constexpr double maxReading = 1023;
inline constexpr double maxCountHertz = 8000000;
inline bool possibleReading(double raw) {
    return raw >= 0 && raw <= maxReading;
}

// The meters a record holds, as bits of MeterRecord::invalid.
enum MeterField : unsigned { fieldA2 = 1, fieldA3 = 2, fieldD5 = 4, fieldA4C = 8, fieldA4R = 16, fieldA7 = 32 };

// One reading of the six meters, by the console's formulas. Empty optionals
// are what the console shows without a number ("A4 >1 M", "A7 >100 k").
// A field whose reply the board cannot give is marked in `invalid`.
struct MeterRecord {
    std::chrono::system_clock::time_point time;
    double a2Volts = 0;
    double a3Volts = 0;
    double d5Hertz = 0;
    std::optional<double> a4Picofarads;
    std::optional<double> a4Kilohms;
    std::optional<double> a7Ohms;
    unsigned invalid = 0; // MeterField bits
};

// The query whose reply did not come ("\"K\" 2"), empty when all came.
struct Missing {
    std::string query;
};

// The console's five queries in its order, each on an empty input buffer.
std::optional<MeterRecord> readMeterRecord(WatchedLink& link, ConsoleEdition edition,
                                           Missing& missing);

struct CaptureSettings {
    Channel channel = Channel::A0;
    int timeBase = 1;
    Trigger trigger = Trigger::Free;
    int triggerLevel = 127;
};

struct Sample {
    int index;
    long long timeUs; // from the capture's first byte
    const char* channel;
    int byte;
    double volts;
};

// Microseconds between two sample bytes: one display unit, 1/62.5 of a division.
inline long long sampleMicroseconds(int timeBase) {
    return 16LL * timeBase;
}

// Sets the time base and channel, sends the console's capture command and
// reads and draws exactly what the extended console reads and draws. In A0A1
// the stream's first byte, which the console drops, is left out, and times
// still count from it. Empty when a byte did not come.
std::optional<std::vector<Sample>> captureOnce(WatchedLink& link, const CaptureSettings& settings,
                                               Canvas& canvas);

struct CurveRow {
    int step;
    int level;           // the "S" argument
    double a0Raw, a1Raw; // the readings as they came
    CurvePoint point;    // smoothed as the console smooths them
    double a1Volts;
    double differenceVolts;
    double milliamps; // through the bench's 10 kOhm
    // A reading the board cannot give: the row is kept, without a point.
    bool valid = true;
};
CurveRow curveRow(int step, double a0Raw, double a1Raw, const CurvePoint& point);

enum class CurveEnd { Done, Stopped, TimedOut };

// The console's sweep, one row per step as it is measured, drawn as the console
// draws it. Asks shouldStop before each step; D11 is left at leaveLevel (the
// console leaves it at 0) in every case.
CurveEnd runCurve(WatchedLink& link, Canvas& canvas,
                  const std::function<bool(const CurveRow&)>& onRow,
                  const std::function<bool()>& shouldStop, int leaveLevel = 0);

} // namespace zelvo::record
