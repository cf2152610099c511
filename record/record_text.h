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

inline constexpr const char* overRangeText = "over";

std::string meterCsvHeader();
std::string meterCsvLine(const MeterRecord& record);
std::string meterJsonLine(const MeterRecord& record);

std::string captureCsvHeader();
std::string captureCsvLine(const Sample& sample);
std::string captureJsonLine(const Sample& sample);

std::string curveCsvHeader();
std::string curveCsvLine(const CurveRow& row);
std::string curveJsonLine(const CurveRow& row);

} // namespace zelvo::record
