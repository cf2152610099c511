/*
 * Turns the words of a command line into a checked options record, or into one error message.
 * Small text parsers at the top read whole numbers, decimals and durations and return nothing for
 * text that isn't wholly valid. parseOptions uses them while it walks the words, then runs the
 * checks that need the verb, the output name and the format together, so options may stand before
 * or after the verb. The first problem found ends the parse. indexedName builds the numbered file
 * names that a series of captures needs, and helpText holds the usage text, which repeats the
 * parser's limits in prose.
 */
#include "record_options.h"

#include "set.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

namespace zelvo::record {

namespace {

// The whole text has to be a number: "12abc" stops from_chars before the end and is refused, and a
// value too large for long long comes back as an error. A minus sign is accepted but a plus sign
// isn't, so callers check the range themselves.
std::optional<long long> parseWhole(const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// "-" is standard output and "-1" a number; "-o" and "--port" are options.
bool looksLikeOption(const std::string& word) {
    // Decides whether the word after an option can be its value. "--every -5" passes -5 on, so the
    // user gets the range message, while "-o --port" is reported as a missing value. The cast is
    // needed because isdigit is undefined for negative char values.
    return word.size() > 1 && word[0] == '-' &&
           !std::isdigit(static_cast<unsigned char>(word[1])) && word[1] != '.';
}

// The size test has to come first: the sizes are unsigned, so subtracting a longer tail would wrap
// round to a huge position and compare would throw.
bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Which options each verb takes, beyond those all of them take.
const std::set<std::string>& verbOptions(Verb verb) {
    // The sets are static because the function returns a reference to one of them. An option that
    // parseOptions accepts but that is neither here for the verb nor in its common set is refused
    // with "does not apply to".
    static const std::set<std::string> meters{"--edition",  "--every",      "--count",
                                              "--duration", "--keep-going", "--append"};
    static const std::set<std::string> capture{"--channel",  "--timebase",  "--trigger",
                                               "--size",     "--every",     "--count",
                                               "--duration", "--keep-going"};
    static const std::set<std::string> curve{"--size", "--leave-d11"};
    static const std::set<std::string> set{"--edition"};
    static const std::set<std::string> none;
    switch (verb) {
    case Verb::Meters:
        return meters;
    case Verb::Capture:
        return capture;
    case Verb::Curve:
        return curve;
    case Verb::Set:
        return set;
    case Verb::Info:
    case Verb::Ports:
    case Verb::Check:
        return none;
    }
    // Reached for a value outside the enumeration, which then takes just the common options.
    return none;
}

// Gives the word the user typed for the verb, for use in error messages. Keep it in step with the
// words parseOptions compares against.
const char* verbName(Verb verb) {
    switch (verb) {
    case Verb::Meters:
        return "meters";
    case Verb::Capture:
        return "capture";
    case Verb::Curve:
        return "curve";
    case Verb::Info:
        return "info";
    case Verb::Ports:
        return "ports";
    case Verb::Check:
        return "check";
    case Verb::Set:
        return "set";
    }
    return "";
}

} // namespace

// Reads a decimal with a period whatever the locale, since from_chars ignores it. The fixed format
// stops at an exponent, so "1e3" leaves text over and is refused. A minus sign passes, so callers
// set their own lower limit.
std::optional<double> parseDecimal(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const char* begin = text.data();
    // from_chars takes no leading plus, so it is skipped here. A lone "+" then leaves nothing to
    // read, which the begin == end test below refuses.
    if (!text.empty() && text[0] == '+') ++begin;
    const auto [ptr, error] = std::from_chars(begin, end, value, std::chars_format::fixed);
    // The isfinite test is needed because from_chars reads "inf" and "nan" as valid numbers, and a
    // NaN would slip through range checks written as "less than" or "greater than".
    if (begin == end || error != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A plain number is taken as seconds; anything else is read as number and unit pairs that are
// added up. Zero is a valid result here, and the --duration branch refuses it.
std::optional<double> parseDuration(const std::string& text) {
    if (const auto seconds = parseDecimal(text)) {
        if (*seconds < 0) return std::nullopt;
        return seconds;
    }
    double total = 0;
    std::size_t i = 0;
    // Holds the units still allowed. Each unit found removes itself and all larger ones, which
    // enforces both the falling order and the single use.
    std::string lastUnits = "dhms";
    while (i < text.size()) {
        std::size_t j = i;
        while (j < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.'))
            ++j;
        // Fails when no digits stand before the unit, or when the text ends without one: "1h30" is
        // refused because nothing says what the 30 counts.
        if (j == i || j == text.size()) return std::nullopt;
        const auto number = parseDecimal(text.substr(i, j - i));
        // Units in falling order, each at most once: "1h30m", not "30m1h".
        const std::size_t unit = lastUnits.find(text[j]);
        if (!number || unit == std::string::npos) return std::nullopt;
        static const double scale[] = {86400, 3600, 60, 1};
        // The first term turns a position in the shortened unit list back into one in the full
        // table. For "1h30m", h is at 1 of "dhms", so the index is 4 - 4 + 1 = 1 and adds 3600.
        // With "ms" left, m is at 0, the index is 4 - 2 + 0 = 2 and 30 * 60 brings the total to
        // 5400.
        total += *number * scale[4 - lastUnits.size() + unit];
        lastUnits.erase(0, unit + 1);
        i = j + 1;
    }
    if (text.empty()) return std::nullopt;
    return total;
}

// Works in two stages: the loop checks each word by itself, and the code after it checks how the
// choices fit together. On failure the returned options still hold whatever was stored before the
// error, so look at the error before using them.
ParseResult parseOptions(const std::vector<std::string>& arguments) {
    ParseResult result;
    RecordOptions& o = result.options;
    // Returns a copy of the result with the message set, so each failing check can be a single
    // return statement.
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };

    std::optional<Verb> verb;
    // Kept apart from the options until the end, so that "not given" can be told from a chosen
    // format: first the file name's ending and then the verb's default may fill the gap.
    std::optional<Format> format;
    // Names of the options seen, in their normalised spelling. It catches repeats, and later tells
    // an option that was typed from one that merely has its default value.
    std::set<std::string> given;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        // Parsing goes on after --help and --version, so a bad word elsewhere on the line still
        // gives an error. Repeating either one is harmless, as neither is recorded in given.
        if (name == "--help" || name == "-h") {
            o.help = true;
            continue;
        }
        if (name == "--version") {
            o.version = true;
            continue;
        }
        // The options without a value are handled before the "=" split below. "--append=yes"
        // therefore doesn't match here and ends as an unknown option, because the known set lists
        // just those that take a value.
        if (name == "--keep-going") {
            if (!given.insert(name).second) return fail(name + " is given twice");
            o.keepGoing = true;
            continue;
        }
        if (name == "--append") {
            if (!given.insert(name).second) return fail(name + " is given twice");
            o.append = true;
            continue;
        }
        if (name.empty() || name[0] != '-' || name == "-") {
            // After the verb set, bare words are collected as assignments, even ones that spell a
            // verb. They are checked after the loop, when the edition is settled.
            if (verb == Verb::Set) {
                o.assignments.push_back(name);
                continue;
            }
            if (verb) return fail("one verb only: \"" + name + "\" is not an option");
            if (name == "meters")
                verb = Verb::Meters;
            else if (name == "capture")
                verb = Verb::Capture;
            else if (name == "curve")
                verb = Verb::Curve;
            else if (name == "info")
                verb = Verb::Info;
            else if (name == "ports")
                verb = Verb::Ports;
            else if (name == "check")
                verb = Verb::Check;
            else if (name == "set")
                verb = Verb::Set;
            else
                return fail("unknown verb \"" + name +
                            "\" (meters, capture, curve, info, ports, check or set)");
            continue;
        }
        std::optional<std::string> value;
        // Splits at the first "=", so "--output=a=b" gives the value "a=b". The short form isn't
        // split: "-o=x" is an unknown option. An empty value as in "--port=" still counts as given
        // and is left to the option's own check.
        if (const std::size_t eq = name.find('=');
            eq != std::string::npos && name.rfind("--", 0) == 0) {
            value = name.substr(eq + 1);
            name.erase(eq);
        }
        // One spelling from here on, so "-o a --output b" is caught as a repeat and the later
        // checks need to look for "-o" alone.
        if (name == "--output") name = "-o";
        static const std::set<std::string> known{
            "--port",     "-o",        "--format",   "--size",     "--timeout",
            "--edition",  "--every",   "--count",    "--duration", "--channel",
            "--timebase", "--trigger", "--leave-d11"};
        if (!known.count(name)) return fail("unknown option " + name);
        if (!value) {
            // A value that itself starts like an option can be passed with "=", which skips this
            // test.
            if (i + 1 >= arguments.size() || looksLikeOption(arguments[i + 1]))
                return fail(name + " needs a value");
            // Moves the loop index past the value, so the next round doesn't read it as a word of
            // its own.
            value = arguments[++i];
        }
        if (!given.insert(name).second) return fail(name + " is given twice");
        const std::string& v = *value;

        if (name == "--port") {
            if (v.empty()) return fail("--port needs a port name");
            o.port = v;
        } else if (name == "-o") {
            if (v.empty()) return fail("-o needs a file name");
            // "-" leaves the output unset, which stands for standard output in the checks below.
            // That is why "--append -o -" is refused there.
            if (v != "-") o.output = v;
        } else if (name == "--format") {
            if (v == "csv")
                format = Format::Csv;
            else if (v == "jsonl")
                format = Format::Jsonl;
            else if (v == "svg")
                format = Format::Svg;
            else if (v == "png")
                format = Format::Png;
            else if (v == "sr")
                format = Format::Sr;
            else
                return fail("--format takes csv, jsonl, svg, png or sr, not \"" + v + "\"");
        } else if (name == "--size") {
            // The first "x" splits the size, and each half must be a whole number: "760x340" gives
            // 760 and 340, while "760x340x2" fails on "340x2". The limits also keep the
            // conversions to int below from overflowing.
            const std::size_t x = v.find('x');
            const auto w = x == std::string::npos ? std::nullopt : parseWhole(v.substr(0, x));
            const auto h = x == std::string::npos ? std::nullopt : parseWhole(v.substr(x + 1));
            if (!w || !h || *w < 200 || *h < 120 || *w > 10000 || *h > 10000)
                return fail("--size takes WIDTHxHEIGHT in pixels, 200x120 to 10000x10000, not \"" +
                            v + "\"");
            o.width = int(*w);
            o.height = int(*h);
        } else if (name == "--timeout") {
            const auto ms = parseWhole(v);
            if (!ms || *ms < 1 || *ms > 10000)
                return fail("--timeout takes milliseconds from 1 to 10000, not \"" + v + "\"");
            o.timeoutMs = int(*ms);
        } else if (name == "--edition") {
            if (v == "standard")
                o.edition = ConsoleEdition::Standard;
            else if (v == "extended")
                o.edition = ConsoleEdition::Extended;
            else
                return fail("--edition takes standard or extended, not \"" + v + "\"");
        } else if (name == "--every") {
            const auto seconds = parseDecimal(v);
            if (!seconds || *seconds < 0 || *seconds > 86400)
                return fail("--every takes seconds from 0 to 86400, not \"" + v + "\"");
            o.everySeconds = *seconds;
        } else if (name == "--count") {
            const auto n = parseWhole(v);
            if (!n || *n < 1) return fail("--count takes a whole number from 1, not \"" + v + "\"");
            o.count = *n;
        } else if (name == "--duration") {
            const auto seconds = parseDuration(v);
            // The parser lets zero through, but a run of no length is refused here.
            if (!seconds || *seconds <= 0)
                return fail("--duration takes a time such as 90, 45s, 30m, 2h or 1h30m, not \"" +
                            v + "\"");
            o.durationSeconds = *seconds;
        } else if (name == "--leave-d11") {
            const auto level = parseLevel(v);
            if (!level)
                return fail("--leave-d11 takes a level 0..255 or volts 0V..5V, not \"" + v + "\"");
            o.leaveD11 = *level;
        } else if (name == "--channel") {
            if (v == "A0")
                o.channel = Channel::A0;
            else if (v == "A1")
                o.channel = Channel::A1;
            else if (v == "A0A1")
                o.channel = Channel::A0A1;
            else
                return fail("--channel takes A0, A1 or A0A1, not \"" + v + "\"");
        } else if (name == "--timebase") {
            const auto ms = parseWhole(v);
            if (!ms || (*ms != 1 && *ms != 2 && *ms != 5 && *ms != 10 && *ms != 20))
                return fail("--timebase takes 1, 2, 5, 10 or 20 (ms per division), not \"" + v +
                            "\"");
            o.timeBase = int(*ms);
        } else if (name == "--trigger") {
            const std::size_t colon = v.find(':');
            // Without a colon, substr takes the whole value, so "free" matches as it stands.
            // "free:10" has a colon and falls through to the error, since a free trigger takes no
            // level.
            const std::string kind = v.substr(0, colon);
            if (kind == "free" && colon == std::string::npos) {
                o.trigger = Trigger::Free;
                continue;
            }
            if ((kind != "rising" && kind != "falling") || colon == std::string::npos)
                return fail("--trigger takes free, rising:LEVEL or falling:LEVEL, not \"" + v +
                            "\"");
            o.trigger = kind == "rising" ? Trigger::Rising : Trigger::Falling;
            std::string level = v.substr(colon + 1);
            // A level in volts ("2.5V") or as the sample byte (0..255).
            std::optional<double> byte;
            // The ending decides the meaning: "5" is the sample byte 5, while "5V" is full scale,
            // 255.
            if (endsWith(level, "V") || endsWith(level, "v")) {
                level.pop_back();
                const auto volts = parseDecimal(level);
                // Scales 0..5 V to 0..255 and rounds halves upwards: 2.5 V gives 127.5 and so 128.
                // The range is tested before scaling, so the result fits a byte.
                if (volts && *volts >= 0 && *volts <= 5) byte = std::round(*volts * 255 / 5);
            } else if (const auto whole = parseWhole(level);
                       whole && *whole >= 0 && *whole <= 255) {
                byte = double(*whole);
            }
            if (!byte)
                return fail("the trigger level is a byte 0..255 or volts 0V..5V, not \"" + level +
                            "\"");
            o.triggerLevel = int(*byte);
        }
    }
    // Help and version need no verb, so the checks below are skipped for them.
    if (o.help || o.version) return result;
    if (!verb) return fail("no verb given (meters, capture, curve, info, ports, check or set)");
    o.verb = *verb;

    // This has to wait until the verb is known, since "--every 5 meters" names it last. The set is
    // sorted, so with several misplaced options the message names the first in sort order, not the
    // first typed.
    for (const std::string& name : given) {
        static const std::set<std::string> common{"--port", "-o", "--format", "--timeout"};
        if (!common.count(name) && !verbOptions(o.verb).count(name))
            return fail(name + " does not apply to " + verbName(o.verb));
    }
    if (given.count("--count") && given.count("--duration"))
        return fail("--count and --duration exclude each other");
    if (o.append && !o.output) return fail("--append needs -o FILE");

    // Without --format, the file name's ending says it; else CSV (text for info).
    if (!format && o.output) {
        if (endsWith(*o.output, ".jsonl"))
            format = Format::Jsonl;
        else if (endsWith(*o.output, ".svg"))
            format = Format::Svg;
        else if (endsWith(*o.output, ".png"))
            format = Format::Png;
        else if (endsWith(*o.output, ".sr"))
            format = Format::Sr;
    }
    if (o.verb == Verb::Set) {
        if (o.assignments.empty()) return fail("set needs at least one NAME=VALUE");
        // Repeats are found by the output each assignment resolves to rather than by its text. The
        // parsed settings are dropped after this check; the options keep the assignment strings.
        std::set<std::string> outputs;
        for (const std::string& assignment : o.assignments) {
            std::string error;
            const auto setting = parseSetting(assignment, o.edition, error);
            if (!setting) return fail(error);
            if (!outputs.insert(setting->output).second)
                return fail(setting->output + " is set twice");
        }
    }
    if (o.verb == Verb::Info || o.verb == Verb::Ports || o.verb == Verb::Check ||
        o.verb == Verb::Set) {
        // A format taken from the file name counts too, so "info -o port.svg" is refused, while
        // "info -o port.csv" passes and writes text.
        if (format && *format != Format::Jsonl)
            return fail(std::string(verbName(o.verb)) + " writes text or --format jsonl");
        o.format = format.value_or(Format::Text);
        return result;
    }
    o.format = format.value_or(Format::Csv);
    if (o.verb == Verb::Meters && (o.format == Format::Svg || o.format == Format::Png))
        return fail("meters are written as csv or jsonl; pictures are for capture and curve");
    if (o.format == Format::Sr && o.verb != Verb::Capture)
        return fail("sigrok sessions (sr) are for captures; " + std::string(verbName(o.verb)) +
                    " writes csv or jsonl" + (o.verb == Verb::Curve ? ", svg or png" : ""));
    // A single capture has nothing to wait through or repeat, so this option and --every are
    // refused without a series. --every is tested through given because its default can't be told
    // from a typed value.
    if (o.verb == Verb::Capture && o.keepGoing && !o.series())
        return fail("--keep-going waits through a series: give --count or --duration too");
    if (o.verb == Verb::Capture && given.count("--every") && !o.series())
        return fail("--every repeats captures: give --count or --duration too");
    // One file per capture needs a name to number, which standard output doesn't have. The last
    // branch of the ending treats whatever is neither sr nor png as svg, so another format written
    // one file per capture needs a case of its own.
    if (o.verb == Verb::Capture && o.series() && onePerCapture(o.format) && !o.output) {
        const std::string ending = o.format == Format::Sr    ? "sr"
                                   : o.format == Format::Png ? "png"
                                                             : "svg";
        return fail("a series of " + std::string(o.format == Format::Sr ? "sessions" : "pictures") +
                    " is one file per capture: give -o NAME." + ending + " for NAME-0001." +
                    ending + ", NAME-0002." + ending + " and on");
    }
    // Tested last because the format may come from the file name: "curve --size 800x600 -o c.png"
    // is valid without --format.
    if (given.count("--size") && o.format != Format::Svg && o.format != Format::Png)
        return fail("--size applies to svg and png only");
    return result;
}

// Puts the index before the ending: "out/run.sr" with 1 gives "out/run-0001.sr". Four digits is
// the least width, not a limit, so 12345 gives "-12345" and names stop sorting in order from
// there.
std::string indexedName(const std::string& name, long long index) {
    const std::size_t slash = name.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t dot = name.rfind('.');
    // A dot in a folder name lies before base and is no ending either: "a.b/run" becomes
    // "a.b/run-0001".
    if (dot == std::string::npos || dot <= base) dot = name.size(); // no ending, or ".hidden"
    // Room for the dash, the longest long long and the terminator.
    char digits[32];
    std::snprintf(digits, sizeof digits, "-%04lld", index);
    return name.substr(0, dot) + digits + name.substr(dot);
}

std::string helpText() {
    // A raw string, printed with its line breaks as they stand; a closing parenthesis directly
    // followed by a double quote would end it early. Nothing ties it to the parser, so a new
    // option or a changed limit has to be entered here as well as in parseOptions and verbOptions.
    return R"(Usage: zelvo-record VERB [OPTIONS]

Measures with a Zelvo board and writes what it measured, one record as soon
as it is measured, to standard output or a file.

Bringing up a board of your own: plug it in; "zelvo-record ports" shows which
port it is and whether you may open it; flash the firmware; "zelvo-record
check --port PORT" tests every connection of the bench; then start the
console.

Verbs:
  ports     every serial port: its stable /dev/serial/by-id name, USB adapter,
            driver, whether you may open it (and why not), who holds it, an
            FTDI adapter's latency timer, and hints (brltty, ModemManager, no
            port at all). Opens no port
  check     a bring-up test of a board built from docs/wiring.md: sets what
            each connection of the bench needs, measures it and prints one
            row each: what was set, what was read, what a correct build reads,
            ok or FAULT and the parts to look at. About five seconds; leaves
            the board at its power-on settings, also when interrupted
  set       sets outputs as the console's sliders would, NAME=VALUE each:
            d7=, d4= Hz (0..5000); d6= Hz (0..8000kHz, the nearest the divider
            makes); d11=, d3= volts (2.5V) or a level 0..255; phase= degrees
            (90deg) or a step 0..255; wave=sine|half-sine|triangle|sawtooth;
            timebase=1|2|5|10|20 (ms per division). Prints what was set
  meters    the six meter readings, one record each --every seconds:
            local time, A2 V, A3 V, D5 Hz, A4 pF, A4 kOhm, A7 Ohm
  capture   one scope capture: for each sample its index, its time from the
            capture's start in seconds, the channel, the byte and its volts;
            with --count or --duration a series of them
  curve     the component curve of the D11 sweep (1024 steps, the extended
            console's smoothing): D11 level, A1 V, A0 - A1 in V and in mA
            through the bench's 10 kOhm
  info      the port, its line settings and whether the board answers

Options for every verb:
  --port NAME        a port as Zelvo.ini names one: a path, COMn or a bare
                     name (ttyACM0). Without it, the first item of Zelvo.ini
                     in the current folder, else in $XDG_CONFIG_HOME/zelvo
                     (~/.config/zelvo); without either, COM2
  -o, --output FILE  write there instead of standard output
  --format F         csv (the default; a header line, RFC 4180, period
                     decimals), jsonl, for capture and curve svg or png, and
                     for capture sr (a sigrok session, which PulseView opens);
                     without --format a FILE ending .jsonl, .svg, .png or .sr
                     says it
  --timeout MS       how long to wait for each reply byte (default 100)

meters, and a series of captures:
  --every SECONDS    time between records or captures (default 1)
  --count N          stop after N records or captures
  --duration TIME    stop after TIME: 90 (seconds), 45s, 30m, 2h, 1h30m
                     (meters: default until interrupted)
  --keep-going       when the board hangs up or falls silent, write a "gap"
                     row for each record due (null in jsonl) and take up the
                     log again as soon as it answers, through a replug
meters:
  --edition E        extended (default) or standard: the A4 resistance rule
  --append           add to the -o file in place (a CSV header only if it is
                     empty); without it the file is written anew
capture:
  --channel C        A0 (default), A1 or A0A1 (the two interleaved)
  --timebase MS      1 (default), 2, 5, 10 or 20 ms per division
  --trigger T        free (default), rising:LEVEL or falling:LEVEL, the level
                     as a byte 0..255 or in volts (rising:2.5V)
capture and curve:
  --size WxH         picture size in pixels (default 760x340)
curve:
  --leave-d11 LEVEL  the D11 level the sweep leaves, volts (2.5V) or 0..255
                     (default 0, as the console's sweep leaves it)
set:
  --edition E        extended (default) or standard: how D7 and D4 round

Unlike the console, zelvo-record sets what it needs on the board before it
measures: a capture sends the time base ("D") and the channel ("E", "F" or
"G"), and the curve steps the D11 level ("S") and leaves it at 0 afterwards
(or at --leave-d11), as the console's sweep leaves D11 at 0 until its slider
is moved. Meters and info change no setting. A script sets the outputs first:
  zelvo-record set d11=2.5V d7=1000Hz && zelvo-record capture -o a0.csv

A reading the console shows as "A4 >1 M" or "A7 >100 k", and a capacitance
with no reading to compute it from, is written as "over" (null in jsonl, and
named in the record's "over_range").
A reply no board can give (a reading above 1023, a D5 count above 8000000)
is written as "invalid" (null in jsonl, and named in the record's
"invalid"); the run goes on.

A series of captures writes CSV and jsonl to one file, each row with its
capture (from 1) and that capture's start; svg, png and sr one file per
capture, named with its index: -o run.sr gives run-0001.sr, run-0002.sr...

Ctrl-C, SIGTERM or SIGHUP ends after the current record or capture, every
file complete, also while a reader of the output has stopped reading; the
port is closed and the status is 0, except for a curve: an interrupted curve
says how many of its 1024 steps it kept and ends with status 4, as does an
interrupted check. While standard error is a terminal, --count and --duration
runs show their progress there.

Exit status: 0 done; 1 an output or library error; 2 the port could not be
opened (held by another program, missing, no permission); 3 the board did not
answer within the time-out (with --keep-going: it still did not when the
run ended); 4 a curve interrupted before its last step, or a check before
its last row; 64 bad options or a value set cannot take.
ports: 0 a serial port this user can open is there; 2 none is; 1, 64 as above.
check: 0 all connections hold; 1 one does not; 2, 3, 4 and 64 as above.

ZELVO_PORTS_ROOT=DIR (for tests) makes ports read sys/, dev/ and etc/ under
DIR instead of the machine's.
)";
}

} // namespace zelvo::record
