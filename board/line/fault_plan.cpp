/*
 * Turns one mode, a bare name or name=value, into a setting of the plan. Calls add up on the same
 * plan, and a repeated mode replaces its earlier value. A value that is malformed or out of range
 * matches no branch and so ends in the same error as an unknown name, leaving the plan untouched.
 */
#include "fault_plan.h"

#include <charconv>
#include <cmath>

namespace zelvo::board {

namespace {

bool parseCount(std::string_view text, int64_t& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // The end check refuses "12x", which from_chars would take as 12; empty text already fails in
    // ec.
    return result.ec == std::errc() && result.ptr == end && value >= 0;
}

bool parseNumber(std::string_view text, double& value) {
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    // from_chars also reads "inf" and "nan", hence the finite check.
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value) && value >= 0;
}

} // namespace

bool addFault(std::string_view mode, FaultPlan& plan, std::string& error) {
    const size_t equals = mode.find('=');
    const std::string_view name = mode.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? "" : mode.substr(equals + 1);
    // Tells "silent" from "silent=", whose value is empty too; only the first is accepted.
    const bool hasValue = equals != std::string_view::npos;

    if (!hasValue && name == "silent") {
        plan.silent = true;
        return true;
    }
    if (!hasValue && name == "garbage") {
        plan.garbage = true;
        return true;
    }
    int64_t count = 0;
    double number = 0;
    if (name == "hangup-after" && parseCount(value, count)) {
        plan.hangupAfter = count;
        return true;
    }
    if (name == "garbage-after" && parseCount(value, count) && count <= 65536) {
        plan.garbageAfter = int(count);
        return true;
    }
    if (name == "late" && parseNumber(value, number) && number <= 60000) {
        // Fractions of a millisecond count: "late=1.5" gives 1500.
        plan.lateUs = int64_t(std::llround(number * 1000.0));
        return true;
    }
    if (name == "drop" && parseNumber(value, number) && number <= 100) {
        plan.dropPercent = number;
        return true;
    }
    error = "unknown fault mode \"" + std::string(mode) +
            "\" (silent, garbage, garbage-after=N, hangup-after=N, late=MS, drop=PERCENT)";
    return false;
}

} // namespace zelvo::board
