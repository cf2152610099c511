#pragma once

#include "edition.h"

#include <optional>
#include <string>
#include <vector>

namespace zelvo::record {

enum class Verb { Meters, Capture, Curve, Info, Ports, Check, Set };
enum class Format { Csv, Jsonl, Svg, Png, Sr, Text };
enum class Channel { A0, A1, A0A1 };
enum class Trigger { Free, Rising, Falling };

struct RecordOptions {
    Verb verb = Verb::Meters;
    std::optional<std::string> port;   // as the settings file names ports
    std::optional<std::string> output; // empty: standard output
    bool append = false;               // add to the log in place
    Format format = Format::Csv;
    int width = 760, height = 340; // pictures, in pixels
    int timeoutMs = 100;           // per reply byte
    // meters, and a series of captures
    ConsoleEdition edition = ConsoleEdition::Extended;
    double everySeconds = 1;
    std::optional<long long> count;
    std::optional<double> durationSeconds;
    bool keepGoing = false; // wait for a board that went away
    // capture
    Channel channel = Channel::A0;
    int timeBase = 1; // ms per division
    Trigger trigger = Trigger::Free;
    int triggerLevel = 127; // 0..255, the sample byte's scale
    // curve
    int leaveD11 = 0; // the level D11 is left at
    // set: NAME=VALUE, in the order given
    std::vector<std::string> assignments;
    bool series() const { return count || durationSeconds; }
    bool help = false;
    bool version = false;
};

// The parsed command line, or the reason it is not one (said in one line).
struct ParseResult {
    RecordOptions options;
    std::string error; // empty: fine
};
ParseResult parseOptions(const std::vector<std::string>& arguments);

// "2h", "90m", "1h30m", "45s", "1.5h" or plain seconds; empty when malformed.
std::optional<double> parseDuration(const std::string& text);

// A decimal number with a period, whatever the locale; empty when malformed.
std::optional<double> parseDecimal(const std::string& text);

inline constexpr const char* usageLine =
    "Usage: zelvo-record meters|capture|curve|info|ports|check|set [--port NAME] [-o FILE] "
    "[--format csv|jsonl|svg|png|sr] [options]; zelvo-record --help for more";
inline constexpr const char* setUsageLine =
    "Usage: zelvo-record set NAME=VALUE... (d7=1000Hz d4=2000Hz d6=31250Hz d11=2.5V d3=127 "
    "phase=90deg wave=sine timebase=5ms)";

// A capture of a series writes one file of its own unless it writes rows.
inline bool onePerCapture(Format format) {
    return format == Format::Svg || format == Format::Png || format == Format::Sr;
}

// "trace.png", 3 -> "trace-0003.png": the index before the name's ending.
std::string indexedName(const std::string& name, long long index);

std::string helpText();

} // namespace zelvo::record
