/*
 * Turns one NAME=VALUE text into the bytes that set an output of the board, along with a line for
 * people and JSON fields. parseSetting splits the text and picks a helper by name; the helper
 * checks the value, fits it to a step the board can take and passes the results to made, which
 * adds the bytes to both texts. A refusal gives an empty result and a reason in error, which is
 * not cleared on success. Parsing sends nothing: the bytes go out through sendSetting.
 */
#include "set.h"

#include "number_text.h"
#include "output_controls.h"
#include "protocol.h"
#include "record_options.h"
#include "record_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace zelvo::record {

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The unit must be given in lower case, as only the end of the text is lowered for the comparison.
// The text changes only when the unit is found: "2kHz" less "khz" leaves "2".
bool strip(std::string& text, const std::string& unit) {
    if (text.size() < unit.size() || lower(text.substr(text.size() - unit.size())) != unit)
        return false;
    text.erase(text.size() - unit.size());
    return true;
}

// Two decimals at most, for what the board makes of a setting.
std::string shortDecimal(double value) {
    return decimalText(std::round(value * 100) / 100);
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) on "text" + temporary.
std::string bytesJson(const std::vector<int>& bytes) {
    std::string text = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(bytes[i]);
    }
    text += ']';
    return text;
}

// The list must not be empty: its first byte, the command, is shown as a character and the rest as
// numbers, so 65, 3, 232 reads "A" 3 232.
std::string bytesText(const std::vector<int>& bytes) {
    std::string text = "\"";
    text += char(bytes[0]);
    text += '"';
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        text += ' ';
        text += std::to_string(bytes[i]);
    }
    return text;
}

// The json passed in is only the middle part, without a comma at either end. Output and bytes are
// moved in the last line, once both texts have been built from them.
OutputSetting made(std::string output, std::vector<int> bytes, std::string text, std::string json) {
    text.append(" (sent ").append(bytesText(bytes)).append(")");
    std::string fields = "\"output\":";
    fields.append(jsonString(output)).append(",").append(json).append(",\"bytes\":");
    fields.append(bytesJson(bytes));
    json = std::move(fields);
    return {std::move(output), std::move(bytes), std::move(text), std::move(json)};
}

// Hertz with an optional "Hz" or "kHz".
std::optional<double> parseHertz(std::string text) {
    double scale = 1;
    // kHz is tried first because it also ends in "hz": "2kHz" would otherwise leave "2k", which is
    // not a number. With neither unit the number is taken as hertz.
    if (strip(text, "khz"))
        scale = 1000;
    else
        strip(text, "hz");
    const auto value = parseDecimal(text);
    if (!value) return std::nullopt;
    return *value * scale;
}

std::optional<OutputSetting> tuned(const std::string& output, protocol::Command command,
                                   const std::string& value, ConsoleEdition edition,
                                   std::string& error) {
    const auto hertz = parseHertz(value);
    // The range is checked before rounding, so 5000.4 is refused and not rounded down to 5000.
    if (!hertz || *hertz < 0 || *hertz > 5000) {
        error = output + " takes 0Hz to 5000Hz, not \"" + value + "\"";
        return std::nullopt;
    }
    // The slider moves in whole hertz.
    const int slider = int(roundHalfEven(*hertz));
    const double word = outputs::tuningWord(slider, edition);
    const std::vector<int> bytes{command, int(outputs::tuningHighByte(word)),
                                 int(outputs::tuningLowByte(word))};
    // Works back from the word to its frequency, which can differ from the slider's: word 1049
    // gives 1000.404... Hz, shown as 1000.4 in the text and unrounded in the JSON.
    const double onBoard = word * 62500 / 65536;
    return made(output, bytes,
                output + " " + std::to_string(slider) + " Hz: tuning word " +
                    std::to_string(int(word)) + ", " + shortDecimal(onBoard) + " Hz on the board",
                "\"hertz\":" + std::to_string(slider) + ",\"tuning_word\":" +
                    std::to_string(int(word)) + ",\"board_hertz\":" + decimalText(onBoard));
}

std::optional<OutputSetting> divided(const std::string& value, std::string& error) {
    const auto hertz = parseHertz(value);
    if (!hertz || *hertz < 0 || *hertz > 8000000) {
        error = "D6 takes 0Hz to 8000kHz, not \"" + value + "\"";
        return std::nullopt;
    }
    // The nearest of the slider's 1089 frequencies; a tie takes the lower.
    int best = 0;
    // Positions are compared by frequency, one after the other, so the search relies on no order
    // or even spacing among them.
    for (int v = 1; v <= 1088; ++v)
        if (std::abs(outputs::dividerSetting(v).hertz - *hertz) <
            std::abs(outputs::dividerSetting(best).hertz - *hertz))
            best = v;
    const outputs::DividerSetting setting = outputs::dividerSetting(best);
    // Indexed by the setting's code, which must be 0 to 5. Entry 0 only fills the place, since
    // code 0 takes the stopped branch.
    static const int prescales[] = {0, 1, 8, 64, 256, 1024};
    std::string text = "D6 " + shortDecimal(setting.hertz) + " Hz";
    if (setting.code)
        text += ": prescale " + std::to_string(prescales[setting.code]) + ", divisor " +
                std::to_string(setting.divisor);
    else
        text += ": stopped";
    return made("D6", {protocol::setD6Frequency, setting.code, setting.divisor},
                text + ", slider " + std::to_string(best),
                "\"hertz\":" + decimalText(setting.hertz) + ",\"slider\":" + std::to_string(best));
}

std::optional<OutputSetting> levelled(const std::string& output, protocol::Command command,
                                      const std::string& value, std::string& error) {
    const auto level = parseLevel(value);
    if (!level) {
        error = output + " takes volts 0V to 5V or a level 0 to 255, not \"" + value + "\"";
        return std::nullopt;
    }
    const double volts = outputs::levelVolts(*level);
    return made(output, {command, *level},
                output + " level " + std::to_string(*level) + ", " + decimalText(volts) + " V",
                "\"level\":" + std::to_string(*level) + ",\"volts\":" + decimalText(volts));
}

std::optional<OutputSetting> phased(std::string value, std::string& error) {
    const std::string given = value;
    std::optional<int> step;
    // The unit decides the meaning: 90deg is 90 * 256 / 360 = step 64, while a bare 90 is step 90.
    // Once a degree unit is found, a bad number is refused and not tried as a step.
    if (strip(value, "deg") || strip(value, "\u00B0")) {
        const auto degrees = parseDecimal(value);
        // A full turn is 256 steps; 359.9 degrees rounds to the turn's start.
        if (degrees && *degrees >= 0 && *degrees < 360)
            step = int(roundHalfEven(*degrees * 256 / 360)) % 256;
    } else if (const auto whole = parseDecimal(value);
               whole && *whole == std::floor(*whole) && *whole >= 0 && *whole <= 255) {
        step = int(*whole);
    }
    if (!step) {
        error = "phase takes degrees 0deg to 359deg or a step 0 to 255, not \"" + given + "\"";
        return std::nullopt;
    }
    const double degrees = outputs::phaseDegrees(*step);
    return made("D3 phase", {protocol::setD3Phase, *step},
                "D3 phase step " + std::to_string(*step) + " of 256, " + decimalText(degrees) +
                    " degrees",
                "\"step\":" + std::to_string(*step) + ",\"degrees\":" + decimalText(degrees));
}

std::optional<OutputSetting> waveform(const std::string& value, std::string& error) {
    static const char* names[] = {"sine", "half-sine", "triangle", "sawtooth"};
    const std::string wanted = lower(value);
    for (int i = 0; i < 4; ++i) {
        if (wanted != names[i]) continue;
        // The same index picks the name and the row, so the order of names must match that of
        // waveformRow. The command byte alone chooses the waveform; no argument follows.
        const outputs::WaveformRow row = outputs::waveformRow(i);
        return made("D11 waveform", {row.command},
                    std::string("D11 waveform ") + names[i] + " (the console's \"" +
                        row.caption + "\")",
                    std::string("\"waveform\":\"") + names[i] + "\"");
    }
    error = "wave takes sine, half-sine, triangle or sawtooth, not \"" + value + "\"";
    return std::nullopt;
}

std::optional<OutputSetting> timeBase(std::string value, std::string& error) {
    const std::string given = value;
    strip(value, "ms");
    const auto ms = parseDecimal(value);
    static const int allowed[] = {1, 2, 5, 10, 20};
    // The number is compared as a double with the whole values, so 5.5 matches none and the cast
    // below loses nothing.
    if (!ms || std::find(std::begin(allowed), std::end(allowed), *ms) == std::end(allowed)) {
        error = "timebase takes 1, 2, 5, 10 or 20 (ms per division), not \"" + given + "\"";
        return std::nullopt;
    }
    const int base = int(*ms);
    return made("time base", {protocol::setTimeBase, base},
                "time base " + std::to_string(base) + " ms per division",
                "\"ms_per_division\":" + std::to_string(base));
}

} // namespace

std::optional<int> parseLevel(const std::string& text) {
    std::string value = text;
    // The unit changes the scale: "5V" is 5 * 255 / 5 = level 255, a bare "5" is level 5. "2.5V"
    // gives 127.5, which rounds to 128, but "2.5" is refused, as a level must be whole.
    if (strip(value, "v")) {
        const auto volts = parseDecimal(value);
        if (!volts || *volts < 0 || *volts > 5) return std::nullopt;
        return int(roundHalfEven(*volts * 255 / 5));
    }
    const auto whole = parseDecimal(value);
    if (!whole || *whole != std::floor(*whole) || *whole < 0 || *whole > 255) return std::nullopt;
    return int(*whole);
}

std::optional<OutputSetting> parseSetting(const std::string& assignment, ConsoleEdition edition,
                                          std::string& error) {
    const std::size_t eq = assignment.find('=');
    // The first equals sign splits the text, so later ones stay in the value. An empty value gets
    // past this test and is left to the helper.
    if (eq == std::string::npos || eq == 0) {
        error = "\"" + assignment + "\" is not NAME=VALUE (d11=2.5V, d7=1000Hz, ...)";
        return std::nullopt;
    }
    const std::string name = lower(assignment.substr(0, eq));
    const std::string value = assignment.substr(eq + 1);
    // D7 and D4 differ only in name and command. The edition is passed to these two alone, for
    // their tuning word.
    if (name == "d7") return tuned("D7", protocol::setD7Frequency, value, edition, error);
    if (name == "d4") return tuned("D4", protocol::setD4Frequency, value, edition, error);
    if (name == "d6") return divided(value, error);
    if (name == "d11") return levelled("D11", protocol::setD11Level, value, error);
    if (name == "d3") return levelled("D3", protocol::setD3Level, value, error);
    if (name == "phase") return phased(value, error);
    if (name == "wave") return waveform(value, error);
    if (name == "timebase") return timeBase(value, error);
    error = "no output \"" + assignment.substr(0, eq) +
            "\": d7, d4, d6, d11, d3, phase, wave or timebase";
    return std::nullopt;
}

// The order matters: the command goes first, then its arguments, each byte sent by itself.
void sendSetting(SerialLink& link, const OutputSetting& setting) {
    for (const int byte : setting.bytes)
        protocol::send(link, double(byte));
}

} // namespace zelvo::record
