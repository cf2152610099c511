#include "check.h"

#include "bench_model.h"
#include "bench_parts.h"
#include "figure.h"
#include "filter_network.h"
#include "measurements.h"
#include "meters.h"
#include "protocol.h"
#include "record_text.h"
#include "set.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zelvo::record {

using namespace protocol;

namespace {

std::string fixed(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return decimalText(std::round(value * scale) / scale);
}

std::string volts(double value) {
    return fixed(value, 2) + " V";
}

std::string rangeText(const Range& range, int decimals, const std::string& unit) {
    return fixed(range.low, decimals) + " to " + fixed(range.high, decimals) + " " + unit;
}

// The nearest value of the E12 series, as parts are sold: what "about" means
// for a part in the socket.
double roughly(double value) {
    if (value <= 0) return 0;
    static const double series[] = {10, 12, 15, 18, 22, 27, 33, 39, 47, 56, 68, 82, 100};
    const double decade = std::pow(10.0, std::floor(std::log10(value)) - 1);
    const double mantissa = value / decade;
    double best = series[0];
    for (const double step : series)
        if (std::fabs(std::log(step / mantissa)) < std::fabs(std::log(best / mantissa)))
            best = step;
    return best * decade;
}

double analogVolts(double reading) {
    return reading * 5.0 / 1023.0;
}

OutputSetting setting(const std::string& assignment) {
    std::string error;
    return *parseSetting(assignment, ConsoleEdition::Extended, error);
}

// The mean of a few "K" readings of one input, in volts; empty on a time-out.
std::optional<double> readVolts(WatchedLink& link, int input, int count = 8) {
    double sum = 0;
    for (int i = 0; i < count; ++i) {
        link.clearBuffer();
        send(link, readAnalog, input);
        sum += readWord(link);
        if (link.timedOut()) return std::nullopt;
    }
    link.takeBytes();
    return analogVolts(sum / count);
}

// A0's mean over a capture of 12 PWM periods, so the ripple averages out.
std::optional<double> captureMeanVolts(WatchedLink& link) {
    RecordingCanvas canvas;
    const auto samples = captureOnce(link, {Channel::A0, 5, Trigger::Free, 127}, canvas);
    if (!samples || samples->empty()) return std::nullopt;
    double sum = 0;
    for (const Sample& sample : *samples) sum += sample.volts;
    return sum / double(samples->size());
}

// The time from a command to its reply's last byte, best of three, in ms.
std::optional<double> replyMs(WatchedLink& link, Command command, std::optional<int> argument,
                              int replyBytes) {
    using Clock = std::chrono::steady_clock;
    double best = 1e9;
    for (int attempt = 0; attempt < 3; ++attempt) {
        link.clearBuffer();
        const Clock::time_point start = Clock::now();
        if (argument)
            send(link, command, *argument);
        else
            send(link, command);
        for (int i = 0; i < replyBytes; ++i) link.readByte();
        if (link.timedOut()) return std::nullopt;
        best = std::min(best,
                        std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    link.takeBytes();
    return best;
}

CheckRow row(std::string connection, std::string set, std::string read, std::string range,
             bool ok, std::string parts, std::string json) {
    return {std::move(connection), std::move(set), std::move(read), std::move(range), ok,
            ok ? std::string() : std::move(parts), std::move(json)};
}

std::string voltsJson(double value, const Range& range) {
    return "\"value\":" + decimalText(value) + ",\"unit\":\"V\",\"low\":" + decimalText(range.low) +
           ",\"high\":" + decimalText(range.high);
}

} // namespace

Range a0Range(int d11Level) {
    // R1 and R2 at 5 %, the diode's spread, what is left of the ripple.
    const double mean = board::FilterNetwork::restingA0(d11Level / 255.0);
    return {mean - 0.12, mean + 0.12};
}

Range a1DiodeRange(int d11Level) {
    // A small silicon diode's forward voltage at half a milliamp varies by about 0.1 V.
    const double a0 = board::FilterNetwork::restingA0(d11Level / 255.0);
    const double diode = board::FilterNetwork::diodeVolts(a0);
    return {diode - 0.12, diode + 0.12};
}

Range a2Range(int d11Level, int d3Level, int phase) {
    // Two Schottky drops in the gate and R3 / R4 leave a few tenths either way.
    const double mean = board::BenchModel::a2Volts(
        board::BenchModel::pulseOverlap(d11Level, d3Level, phase), d11Level / 255.0,
        d3Level / 255.0);
    return {std::max(0.0, mean - 0.25), mean + 0.25};
}

Range a3Range(int d6Code, int d6Divisor) {
    board::BenchModel bench(1, 0);
    bench.setDivider(d6Code, d6Divisor);
    const double mean = bench.volts(3, 0);
    // The divider alone: R5 and R6 at 5 %. The pump: C3 and the Schottky drops too.
    const double spread = d6Code == 0 ? 0.12 : 0.35;
    return {mean - spread, mean + spread};
}

Range d5Range(double tuningWord) {
    const double hertz = tuningWord * 62500.0 / 65536.0;
    // One count either way at each end of the gate, and the crystal's 0.1 %.
    const double spread = 2 + hertz * 0.001;
    return {std::round(hertz) - spread, std::round(hertz) + spread};
}

Range a7Range() {
    board::BenchModel bench(1, 0);
    const double reading = board::toReading(bench.volts(7, 0));
    const double ohms = *a7ResistanceOhms(reading);
    // R10 at 5 % against R9 at 1 %, and two counts of the converter.
    return {ohms * 0.94 - 20, ohms * 1.06 + 20};
}

A4View describeA4(int c, int r) {
    A4View view{"", "", true, ""};
    if (c <= 0 || c >= 1023) {
        view.ok = false;
        view.capacitor = "no reading";
        view.parts = c <= 0 ? "A4 does not rise with D8: check C5, C6 and the D8 wire"
                            : "A4 stays at 5 V: check the socket and the A4 wire";
    } else {
        const auto picofarads = capacitancePicofarads(c);
        if (!picofarads || *picofarads < 10)
            view.capacitor = "no part";
        else if (const double about = roughly(*picofarads); about >= 1000)
            view.capacitor = "about " + decimalText(about / 1000) + " nF";
        else
            view.capacitor = "about " + decimalText(about) + " pF";
    }
    if (r < 5) {
        view.ok = false;
        view.resistor = "no reading";
        view.parts += std::string(view.parts.empty() ? "" : "; ") +
                      "A4 does not rise with D9: check R7, R8 and the D9 and D10 wires";
        return view;
    }
    const auto kilohms = a4ResistanceKilohms(r, ConsoleEdition::Extended);
    if (!kilohms || r >= 1020)
        view.resistor = "no part";
    else if (*kilohms < 0.1)
        view.resistor = "short";
    else
        view.resistor = "about " + decimalText(roughly(*kilohms)) + " kOhm";
    return view;
}

std::string checkRowText(const CheckRow& row) {
    std::string connection = row.connection;
    connection.resize(std::max<std::size_t>(connection.size(), 14), ' ');
    std::string text = std::string(row.ok ? "ok     " : "FAULT  ") + connection + "  set " +
                       row.set + "; read " + row.read;
    if (!row.range.empty()) text += "; a correct build reads " + row.range;
    text += "\n";
    if (!row.ok) text += "       " + row.parts + "\n";
    return text;
}

std::string checkRowJson(const CheckRow& row) {
    return "{\"connection\":" + jsonString(row.connection) + ",\"set\":" + jsonString(row.set) +
           ",\"read\":" + jsonString(row.read) + ",\"range\":" +
           (row.range.empty() ? std::string("null") : jsonString(row.range)) + "," + row.json +
           ",\"ok\":" + (row.ok ? "true" : "false") + ",\"parts\":" +
           (row.parts.empty() ? std::string("null") : jsonString(row.parts)) + "}\n";
}

void restorePowerOn(SerialLink& link) {
    send(link, setD7Frequency, 4, 25); // tuning word 1049
    send(link, setD4Frequency, 8, 49); // 2097
    send(link, setD6Frequency, 0, 0);
    send(link, setD11Level, 127);
    send(link, setD3Level, 127);
    send(link, setD3Phase, 0);
    send(link, waveSine);
    send(link, setTimeBase, 1);
    send(link, selectA0);
}

CheckEnd runCheck(WatchedLink& link, const std::function<void(const CheckRow&)>& onRow,
                  const std::function<bool(double)>& wait) {
    CheckEnd end = CheckEnd::Done;
    auto apply = [&](const std::vector<std::string>& assignments) {
        std::string said;
        for (const std::string& assignment : assignments) {
            const OutputSetting output = setting(assignment);
            sendSetting(link, output);
            said += (said.empty() ? "" : " + ") + output.text.substr(0, output.text.find(" (sent"));
        }
        return said;
    };
    auto stopped = [&](double seconds) {
        if (wait(seconds)) end = CheckEnd::Stopped;
        return end == CheckEnd::Stopped;
    };
    using Clock = std::chrono::steady_clock;

    [&] {
        // The counter gates for a second: D7 is set first and read at the end.
        const OutputSetting d7Low = setting("d7=1000Hz");
        const std::string d7LowSaid = apply({"d7=1000Hz"});
        const Clock::time_point d7Since = Clock::now();
        auto d5Row = [&](const OutputSetting& d7, const std::string& said,
                         Clock::time_point since) {
            const double waited = std::chrono::duration<double>(Clock::now() - since).count();
            if (stopped(std::max(0.0, 2.2 - waited))) return false;
            link.clearBuffer();
            send(link, readD5Count);
            const double count = readCount(link);
            if (link.timedOut()) return false;
            link.takeBytes();
            const Range range = d5Range(d7.bytes[1] * 256 + d7.bytes[2]);
            onRow(row("D7 -> D5", said, "D5 " + fixed(count, 0) + " Hz", rangeText(range, 0, "Hz"),
                      range.holds(count),
                      count == 0 ? "D5 counts nothing: check J1, the wire from D7 to D5"
                                 : "D5 counts another frequency than D7's: check J1 and that "
                                   "nothing else drives D5",
                      "\"value\":" + decimalText(count) + ",\"unit\":\"Hz\",\"low\":" +
                          decimalText(range.low) + ",\"high\":" + decimalText(range.high)));
            return true;
        };

        // D11 -> A0 at two levels.
        for (const int level : {51, 204}) {
            const std::string said = apply({"d11=" + std::to_string(level)});
            if (stopped(0.05)) return;
            const auto a0 = captureMeanVolts(link);
            if (!a0) return;
            const Range range = a0Range(level);
            onRow(row("D11 -> A0", said, "A0 mean " + volts(*a0), rangeText(range, 2, "V"),
                      range.holds(*a0),
                      *a0 < range.low ? "A0 stays below D11's level: check R1 and C1 (and that "
                                        "R2 is 10 kOhm, not less)"
                                      : "A0 rises above D11's level: check R1, C1 and R2",
                      voltsJson(*a0, range)));
        }

        // A1's diode, with D11 fully on.
        {
            const std::string said = apply({"d11=255"});
            if (stopped(0.05)) return;
            const auto a1 = readVolts(link, 1);
            if (!a1) return;
            const Range range = a1DiodeRange(255);
            onRow(row("A0 -> A1", said, "A1 " + volts(*a1), rangeText(range, 2, "V"),
                      range.holds(*a1),
                      *a1 > range.high ? "A1 is not held at a diode's drop: check VD1 (missing or "
                                         "reversed: anode to A1, cathode to GND) and R2"
                                       : "A1 is held too low: check VD1 (shorted, or the wrong "
                                         "kind) and R2 (open)",
                      voltsJson(*a1, range)));
        }

        // D3 and D11 -> A2: half an overlap in phase, none half a turn later.
        for (const int phase : {0, 128}) {
            const std::string said =
                apply({"d11=127", "d3=127", "phase=" + std::to_string(phase)});
            if (stopped(0.6)) return; // C2 and R4: 100 ms a time constant
            const auto a2 = readVolts(link, 2);
            if (!a2) return;
            const Range range = a2Range(127, 127, phase);
            onRow(row("D3, D11 -> A2", said, "A2 " + volts(*a2), rangeText(range, 2, "V"),
                      range.holds(*a2),
                      phase == 0 ? "A2 does not show both pulses high: check VD2, VD3, R3, R4 and C2"
                                 : "A2 does not fall when D3's phase moves: check VD2 and VD3 "
                                   "(cathodes to D3 and D11) and R3",
                      voltsJson(*a2, range)));
        }

        // D6 -> A3: stopped, then two frequencies through the pump.
        for (const char* d6 : {"d6=0Hz", "d6=3906.25Hz", "d6=31250Hz"}) {
            const OutputSetting output = setting(d6);
            const std::string said = apply({d6});
            if (stopped(0.05)) return;
            const auto a3 = readVolts(link, 3);
            if (!a3) return;
            const Range range = a3Range(output.bytes[1], output.bytes[2]);
            const bool stoppedD6 = output.bytes[1] == 0;
            onRow(row(stoppedD6 ? "A3 divider" : "D6 -> A3", said, "A3 " + volts(*a3),
                      rangeText(range, 2, "V"), range.holds(*a3),
                      stoppedD6 ? "A3 is not at the divider's 1.667 V: check R5 and R6"
                                : "A3 does not rise with D6: check R11, C3, VD4, VD5 and C4",
                      voltsJson(*a3, range)));
        }

        // The A4 socket: whatever is in it.
        {
            link.clearBuffer();
            send(link, readA4);
            const A4Readings readings = readA4Pair(link);
            if (link.timedOut()) return;
            link.takeBytes();
            const int c = int(readings.capacitance), r = int(readings.resistance);
            const A4View view = describeA4(c, r);
            onRow(row("A4 socket", "nothing (\"L\")",
                      "C " + view.capacitor + ", R " + view.resistor + " (readings " +
                          std::to_string(c) + ", " + std::to_string(r) + ")",
                      "", view.ok, view.parts,
                      "\"capacitance_reading\":" + std::to_string(c) + ",\"resistance_reading\":" +
                          std::to_string(r) + ",\"capacitor\":" + jsonString(view.capacitor) +
                          ",\"resistor\":" + jsonString(view.resistor)));
        }

        // A7 against its pull-up.
        {
            const auto a7 = readVolts(link, 7);
            if (!a7) return;
            const double reading = std::round(*a7 * 1023.0 / 5.0);
            const auto ohms = a7ResistanceOhms(reading);
            const Range range = a7Range();
            const bool ok = ohms && range.holds(*ohms);
            onRow(row("A7", "nothing (\"K\" 7)",
                      ohms ? "A7 " + fixed(*ohms, 0) + " Ohm" : "A7 over 100 kOhm",
                      rangeText(range, 0, "Ohm"), ok,
                      "A7 does not read R10 against R9: check R10 (2.2 kOhm, A7 to GND) and R9 "
                      "(1 kOhm, 5 V to A7)",
                      "\"value\":" + (ohms ? decimalText(*ohms) : std::string("null")) +
                          ",\"unit\":\"Ohm\",\"low\":" + decimalText(range.low) +
                          ",\"high\":" + decimalText(range.high)));
        }

        // The reply timing, well inside the console's 30 ms.
        for (const bool a4 : {false, true}) {
            const auto ms = a4 ? replyMs(link, readA4, std::nullopt, 4)
                               : replyMs(link, readAnalog, 2, 2);
            if (!ms) return;
            const double limit = a4 ? lReplyLimitMs : kReplyLimitMs;
            onRow(row(a4 ? "reply to \"L\"" : "reply to \"K\"", "nothing",
                      "last byte after " + fixed(*ms, 1) + " ms (best of 3)",
                      "up to " + fixed(limit, 0) + " ms", *ms <= limit,
                      "the replies come late: check the USB adapter's latency timer "
                      "(zelvo-record ports), a hub between, or a firmware built without "
                      "optimisation",
                      "\"value\":" + decimalText(*ms) + ",\"unit\":\"ms\",\"low\":0,\"high\":" +
                          decimalText(limit)));
        }

        // The counter, at the D7 frequency set first and at a second one.
        if (!d5Row(d7Low, d7LowSaid, d7Since)) return;
        const OutputSetting d7High = setting("d7=4000Hz");
        const std::string d7HighSaid = apply({"d7=4000Hz"});
        d5Row(d7High, d7HighSaid, Clock::now());
    }();

    // Power-on settings whatever happened, a silent board included.
    restorePowerOn(link);
    if (link.timedOut()) return CheckEnd::TimedOut;
    return end;
}

} // namespace zelvo::record
