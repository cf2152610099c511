/*
 * Turns meter readings, captured samples and curve steps into finished lines of CSV or JSON. Meter
 * and curve records first become a list of fields with name, value and invalid mark, from which
 * headers and rows are both drawn, so names and order are kept in one place. Capture rows spell
 * out their values by hand, in the order of a shared name list. Nothing carries over between
 * calls: a caller writes the CSV header once, then rows, with the same series choice for both.
 */
#include "record_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

namespace zelvo::record {

namespace {

// Name and value of one field, empty when over range; `invalid` when its
// reply was one the board cannot give.
struct Field {
    const char* name;
    std::optional<double> value;
    bool invalid = false;
};

std::vector<Field> meterFields(const MeterRecord& r) {
    auto bad = [&r](MeterField field) { return (r.invalid & field) != 0; };
    return {{"a2_v", r.a2Volts, bad(fieldA2)},          {"a3_v", r.a3Volts, bad(fieldA3)},
            {"d5_hz", r.d5Hertz, bad(fieldD5)},         {"a4_pf", r.a4Picofarads, bad(fieldA4C)},
            {"a4_kohm", r.a4Kilohms, bad(fieldA4R)},    {"a7_ohm", r.a7Ohms, bad(fieldA7)}};
}

// The two raw readings are judged one by one, while the volts and the current share the row's
// single valid flag. Step and level are never marked invalid.
std::vector<Field> curveFields(const CurveRow& row) {
    return {{"step", double(row.step)},
            {"d11_level", double(row.level)},
            {"a0", row.a0Raw, !possibleReading(row.a0Raw)},
            {"a1", row.a1Raw, !possibleReading(row.a1Raw)},
            {"a1_v", row.a1Volts, !row.valid},
            {"a0_minus_a1_v", row.differenceVolts, !row.valid},
            {"current_ma", row.milliamps, !row.valid}};
}

// Invalid is tested first: a bad reading may also lack a value, and would otherwise be written as
// "over".
std::string csvText(const Field& field) {
    if (field.invalid) return invalidText;
    return field.value ? decimalText(*field.value) : overRangeText;
}

// The JSON list of the fields that are invalid: ["a2_v","d5_hz"].
std::string invalidList(const std::vector<Field>& fields) {
    std::string list = "[";
    for (const Field& field : fields) {
        if (!field.invalid) continue;
        if (list.size() > 1) list += ',';
        list += jsonString(field.name);
    }
    return list + "]";
}

std::string csvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += csvField(fields[i]);
    }
    return line + "\r\n";
}

// Only the name is quoted here. The second string goes in as it is, so it must already be JSON: a
// number, null, true, a list or the output of jsonString.
std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string text = "{";
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) text += ',';
        text += jsonString(members[i].first) + ':' + members[i].second;
    }
    return text + "}\n";
}

std::string numberOrNull(const std::optional<double>& value) {
    return value ? decimalText(*value) : "null";
}

} // namespace

std::string decimalText(double value) {
    if (!std::isfinite(value)) return "";
    if (value == 0) value = 0; // no "-0"
    // The shortest text that reads back as the same double, in whichever of
    // plain or exponent notation is shorter.
    char buffer[64];
    // to_chars writes no terminating zero, so the string ends at the pointer it returns. It uses
    // an exponent where that is shorter: 0.000016 becomes "1.6e-05".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string isoLocalTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since = time.time_since_epoch();
    // floor goes down for times before 1970 too, where a plain cast would go towards zero. At
    // -0.25 s this gives second -1, and the line below gives -250 + 1000 = 750 ms, which together
    // still mean -0.25 s.
    const std::time_t seconds = std::time_t(floor<std::chrono::seconds>(since).count());
    const long long millis =
        (duration_cast<milliseconds>(since) % 1000 + milliseconds(1000)).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    // The sign is split off so that the divisions work on a positive number: -12600 s gives 3
    // hours and 210 % 60 = 30 minutes, written "-03:30".
    const long magnitude = offset < 0 ? -offset : offset;
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%03lld%c%02ld:%02ld", millis, offset < 0 ? '-' : '+',
                  magnitude / 3600, magnitude / 60 % 60);
    return std::string(text) + tail;
}

std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += char(c);
        }
    }
    return out + '"';
}

std::string clockText(double seconds) {
    // Held to what the text has room for: a --duration of 1e20 days is
    // valid, and too long for any integer.
    constexpr double largest = 99999 * 3600.0 + 3599;
    // Written as a negated test so that NaN, too, becomes 0.
    if (!(seconds > 0)) seconds = 0;
    // The limit comes before the cast because a double beyond long long's range has no defined
    // result. Fractions are cut: 3661.9 gives 1:01:01.
    const long long s = (long long)std::min(seconds, largest);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

std::string meterCsvHeader() {
    std::vector<std::string> names{"time"};
    for (const Field& field : meterFields({}))
        names.push_back(field.name);
    return csvLine(names);
}

std::string meterCsvLine(const MeterRecord& record) {
    std::vector<std::string> fields{isoLocalTime(record.time)};
    for (const Field& field : meterFields(record))
        fields.push_back(csvText(field));
    return csvLine(fields);
}

// Over-range and invalid readings are both null as values, and the two lists at the end tell them
// apart: with a2_v over range and d5_hz invalid, over_range is ["a2_v"] and invalid is ["d5_hz"].
// A field is never in both.
std::string meterJsonLine(const MeterRecord& record) {
    std::vector<std::pair<std::string, std::string>> members{
        {"time", jsonString(isoLocalTime(record.time))}};
    std::string over = "[";
    const std::vector<Field> fields = meterFields(record);
    for (const Field& field : fields) {
        members.emplace_back(field.name, field.invalid ? "null" : numberOrNull(field.value));
        if (field.value || field.invalid) continue;
        if (over.size() > 1) over += ',';
        over += jsonString(field.name);
    }
    members.emplace_back("over_range", over + "]");
    members.emplace_back("invalid", invalidList(fields));
    return jsonObject(members);
}

// Works in integers, since decimalText would turn 16 microseconds into "1.6e-05". -1500000 splits
// into 1 and 500000, whose trailing zeros are dropped, giving "-1.5".
std::string secondsText(long long microseconds) {
    const bool negative = microseconds < 0;
    // Negated as unsigned because the smallest long long has no positive counterpart.
    const unsigned long long magnitude =
        negative ? 0ULL - (unsigned long long)microseconds : (unsigned long long)microseconds;
    std::string text = std::to_string(magnitude / 1000000);
    if (const unsigned long long fraction = magnitude % 1000000) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%06llu", fraction);
        std::string tail = digits;
        tail.erase(tail.find_last_not_of('0') + 1);
        text += "." + tail;
    }
    return negative ? "-" + text : text;
}

std::string meterGapCsvLine(std::chrono::system_clock::time_point time) {
    std::vector<std::string> fields{isoLocalTime(time)};
    for (std::size_t i = 0; i < meterFields({}).size(); ++i)
        fields.push_back(gapText);
    return csvLine(fields);
}

// The added gap member, absent from ordinary rows, is what tells these nulls from over-range or
// invalid ones; both lists stay empty.
std::string meterGapJsonLine(std::chrono::system_clock::time_point time) {
    std::vector<std::pair<std::string, std::string>> members{
        {"time", jsonString(isoLocalTime(time))}};
    for (const Field& field : meterFields({}))
        members.emplace_back(field.name, "null");
    members.emplace_back("over_range", "[]");
    members.emplace_back("invalid", "[]");
    members.emplace_back(gapText, "true");
    return jsonObject(members);
}

namespace {

const std::vector<std::string>& sampleNames() {
    static const std::vector<std::string> names{"index", "time_s", "channel", "byte", "volts"};
    return names;
}

// A null pointer means a capture outside a series and adds no columns, which is what a header made
// with series false expects.
std::vector<std::string> seriesFields(const CaptureOfSeries* of) {
    if (!of) return {};
    return {std::to_string(of->index), isoLocalTime(of->start)};
}

std::vector<std::pair<std::string, std::string>> seriesMembers(const CaptureOfSeries* of) {
    if (!of) return {};
    return {{"capture", std::to_string(of->index)},
            {"capture_start", jsonString(isoLocalTime(of->start))}};
}

} // namespace

std::string captureCsvHeader(bool series) {
    std::vector<std::string> names;
    if (series) names = {"capture", "capture_start"};
    for (const std::string& name : sampleNames())
        names.push_back(name);
    return csvLine(names);
}

std::string captureCsvLine(const Sample& s, const CaptureOfSeries* of) {
    std::vector<std::string> fields = seriesFields(of);
    // The order must follow sampleNames, as nothing else ties a value to its column. The loop
    // copies each string because an initializer list's elements are const and cannot be moved
    // from.
    for (std::string field : {std::to_string(s.index), secondsText(s.timeUs),
                              std::string(s.channel), std::to_string(s.byte), decimalText(s.volts)})
        fields.push_back(std::move(field));
    return csvLine(fields);
}

// The member names repeat those in sampleNames, from which the gap line takes its own, so a
// renamed member has to change in both places.
std::string captureJsonLine(const Sample& s, const CaptureOfSeries* of) {
    auto members = seriesMembers(of);
    members.insert(members.end(), {{"index", std::to_string(s.index)},
                                   {"time_s", secondsText(s.timeUs)},
                                   {"channel", jsonString(s.channel)},
                                   {"byte", std::to_string(s.byte)},
                                   {"volts", decimalText(s.volts)}});
    return jsonObject(members);
}

std::string captureGapCsvLine(const CaptureOfSeries& of) {
    std::vector<std::string> fields = seriesFields(&of);
    for (std::size_t i = 0; i < sampleNames().size(); ++i)
        fields.push_back(gapText);
    return csvLine(fields);
}

std::string captureGapJsonLine(const CaptureOfSeries& of) {
    auto members = seriesMembers(&of);
    for (const std::string& name : sampleNames())
        members.emplace_back(name, "null");
    members.emplace_back(gapText, "true");
    return jsonObject(members);
}

std::string curveCsvHeader() {
    std::vector<std::string> names;
    for (const Field& field : curveFields({}))
        names.push_back(field.name);
    return csvLine(names);
}

std::string curveCsvLine(const CurveRow& row) {
    std::vector<std::string> fields;
    for (const Field& field : curveFields(row))
        fields.push_back(csvText(field));
    return csvLine(fields);
}

std::string curveJsonLine(const CurveRow& row) {
    std::vector<std::pair<std::string, std::string>> members;
    const std::vector<Field> fields = curveFields(row);
    // A field not marked invalid must hold a value here, as it is read without a check. Unlike a
    // meter line, this one has no over_range list.
    for (const Field& field : fields)
        members.emplace_back(field.name, field.invalid ? "null" : decimalText(*field.value));
    members.emplace_back("invalid", invalidList(fields));
    return jsonObject(members);
}

} // namespace zelvo::record
