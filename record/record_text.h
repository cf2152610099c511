#pragma once

#include "measurements.h"

#include <chrono>
#include <string>

// The text of records: CSV (RFC 4180: CRLF line ends, fields quoted only when
// they must be) and JSON lines. Numbers always take a period, whatever the
// locale, and the fewest digits that read back as the same double.
namespace zelvo::record {

std::string decimalText(double value);
// Local time with its offset: 2026-12-23T21:50:00.125+01:00.
std::string isoLocalTime(std::chrono::system_clock::time_point time);
std::string csvField(const std::string& text);
std::string jsonString(const std::string& text);
// A span of time as hours:minutes:seconds, 1:01:01.
std::string clockText(double seconds);

inline constexpr const char* overRangeText = "over";
// A reply the board cannot give (a "K" reading above 1023): no measurement.
inline constexpr const char* invalidText = "invalid";

std::string meterCsvHeader();
std::string meterCsvLine(const MeterRecord& record);
std::string meterJsonLine(const MeterRecord& record);

// Whole microseconds as seconds, exactly: 16 -> "0.000016".
std::string secondsText(long long microseconds);

// A row that was due and has no reading: the board did not answer.
inline constexpr const char* gapText = "gap";
std::string meterGapCsvLine(std::chrono::system_clock::time_point time);
std::string meterGapJsonLine(std::chrono::system_clock::time_point time);

// One capture: its samples. Of a series: each row also names its capture
// (from 1) and the local time that capture started.
struct CaptureOfSeries {
    long long index;
    std::chrono::system_clock::time_point start;
};
std::string captureCsvHeader(bool series = false);
std::string captureCsvLine(const Sample& sample, const CaptureOfSeries* of = nullptr);
std::string captureJsonLine(const Sample& sample, const CaptureOfSeries* of = nullptr);
std::string captureGapCsvLine(const CaptureOfSeries& of);
std::string captureGapJsonLine(const CaptureOfSeries& of);

std::string curveCsvHeader();
std::string curveCsvLine(const CurveRow& row);
std::string curveJsonLine(const CurveRow& row);

} // namespace zelvo::record
