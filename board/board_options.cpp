#include "board_options.h"

#include "byte_notes.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <optional>
#include <string_view>

namespace zelvo::board {

namespace {

template <typename Number>
std::optional<Number> parse(std::string_view text, Number lo, Number hi) {
    Number value{};
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    if constexpr (std::is_floating_point_v<Number>) {
        if (!std::isfinite(value)) return std::nullopt;
    }
    if (value < lo || value > hi) return std::nullopt;
    return value;
}

std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(std::toupper(c)); });
    return out;
}

bool addForced(std::string_view assignment, ForcedReadings& forced) {
    const size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string name = upper(assignment.substr(0, equals));
    const std::string_view value = assignment.substr(equals + 1);
    if (name == "A1" && upper(value) == "A0") {
        forced.analog[1].reset();
        forced.a1FollowsA0 = true;
        return true;
    }
    if (name == "D5") {
        const auto count = parse<uint32_t>(value, 0, 0xFFFFFF);
        forced.d5Count = count;
        return count.has_value();
    }
    const auto reading =
        parse<int>(value, 0, name.starts_with("A4") && name.size() == 3 ? 0xFFFF : 1023);
    if (!reading) return false;
    if (name == "A4C")
        forced.a4Capacitance = reading;
    else if (name == "A4R")
        forced.a4Resistance = reading;
    else if (name.size() == 2 && name[0] == 'A' && name[1] >= '0' && name[1] <= '7')
        forced.analog[name[1] - '0'] = reading;
    else
        return false;
    return true;
}

// A byte count with an optional binary suffix: 4096, 512K, 64M, 1G.
std::optional<int64_t> parseSize(std::string_view text) {
    int shift = 0;
    if (!text.empty()) {
        switch (text.back()) {
        case 'k':
        case 'K':
            shift = 10;
            break;
        case 'm':
        case 'M':
            shift = 20;
            break;
        case 'g':
        case 'G':
            shift = 30;
            break;
        default:
            break;
        }
        if (shift) text.remove_suffix(1);
    }
    const auto number = parse<int64_t>(text, 0, (int64_t(1) << 50) >> shift);
    if (!number) return std::nullopt;
    return *number << shift;
}

} // namespace

std::string usageText() {
    return "usage: zelvo-board [options]\n"
           "  --link PATH          publish the line as a symbolic link at PATH\n"
           "  --log FILE           record every received byte: microseconds, byte\n"
           "  --log-max SIZE       stop logging past SIZE bytes (K, M, G: binary units;\n"
           "                       default 64M, 0 for no cap)\n"
           "  --daemon             run in the background (needs --pid-file)\n"
           "  --pid-file FILE      where --daemon writes its process id\n"
           "  --stop               end the board named by --pid-file\n"
           "  --replace            stop the board named by --pid-file first, if one runs\n"
           "  --seed N             seed of the noise and the faults (default 1)\n"
           "  --noise LSB          noise on every reading, +-LSB (default 1, 0 for none)\n"
           "  --no-pace            no line or capture timing: every reply at once\n"
           "  --latency MS         delay before each reply, as a USB adapter adds\n"
           "  --fault MODE         silent, garbage, garbage-after=N, hangup-after=N,\n"
           "                       late=MS, drop=PERCENT (may be given more than once)\n"
           "  --force NAME=VALUE   pin a reading: A0..A7 (0..1023), D5 (count),\n"
           "                       A4C, A4R (the two \"L\" values); A1=A0: A1 reads\n"
           "                       what A0 carries (its diode missing or reversed)\n"
           "  --force              alone: take over a --link that points to the line of\n"
           "                       a board still running\n"
           "  --firmware FILE      run this firmware in the emulator instead of the\n"
           "                       simulated board (no noise unless --noise): an ELF\n"
           "                       built for the ATmega328P, or the Intel HEX file a\n"
           "                       Nano is flashed with (taken as an ATmega328P at 16 MHz)\n"
           "  --watch-pid PID      end when process PID ends (the program that started it)\n"
           "  --help               this text\n"
           "  --version            the program's version\n";
}

std::string parseBoardOptions(const std::vector<std::string>& args, BoardOptions& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (const size_t equals = name.find('=');
            name.starts_with("--") && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        auto flag = [&](bool& target) {
            if (inlineValue) return false;
            target = true;
            return true;
        };
        std::string value;
        auto takeValue = [&]() {
            if (inlineValue) {
                value = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) return false;
            value = args[++i];
            return true;
        };
        const std::string bad = "bad or missing value for " + name;

        if (name == "--daemon") {
            if (!flag(options.daemon)) return name + " takes no value";
        } else if (name == "--stop") {
            if (!flag(options.stop)) return name + " takes no value";
        } else if (name == "--replace") {
            if (!flag(options.replace)) return name + " takes no value";
        } else if (name == "--help" || name == "-h") {
            options.help = true;
        } else if (name == "--version") {
            if (!flag(options.version)) return name + " takes no value";
        } else if (name == "--no-pace") {
            bool noPace = false;
            if (!flag(noPace)) return name + " takes no value";
            options.engine.paced = false;
        } else if (name == "--link" || name == "--pid-file" || name == "--log" ||
                   name == "--firmware") {
            if (!takeValue() || value.empty()) return bad;
            std::string& target = name == "--link"       ? options.linkPath
                                  : name == "--log"      ? options.logFile
                                  : name == "--firmware" ? options.firmwarePath
                                                         : options.pidFile;
            target = value;
        } else if (name == "--seed") {
            const auto seed = takeValue() ? parse<uint64_t>(value, 0, UINT64_MAX) : std::nullopt;
            if (!seed) return bad;
            options.engine.seed = *seed;
        } else if (name == "--noise") {
            const auto noise = takeValue() ? parse<int>(value, 0, 1023) : std::nullopt;
            if (!noise) return bad;
            options.engine.noiseLsb = *noise;
            options.noiseGiven = true;
        } else if (name == "--watch-pid") {
            const auto pid = takeValue() ? parse<int>(value, 1, INT_MAX) : std::nullopt;
            if (!pid) return bad;
            options.watchPid = *pid;
        } else if (name == "--latency") {
            const auto ms = takeValue() ? parse<double>(value, 0.0, 60000.0) : std::nullopt;
            if (!ms) return bad;
            options.engine.latencyUs = int64_t(std::llround(*ms * 1000.0));
        } else if (name == "--fault") {
            if (!takeValue()) return bad;
            std::string error;
            if (!addFault(value, options.engine.faults, error)) return error;
        } else if (name == "--force" && !inlineValue &&
                   (i + 1 >= args.size() || args[i + 1].starts_with("--"))) {
            options.forceLink = true;
        } else if (name == "--log-max") {
            const auto size = takeValue() ? parseSize(value) : std::nullopt;
            if (!size) return bad + " (a size in bytes, with K, M or G; 0 for no cap)";
            options.logMaxBytes = *size;
        } else if (name == "--force") {
            if (!takeValue() || !addForced(value, options.engine.forced))
                return bad + " (A0..A7=0..1023, D5=COUNT, A4C=N, A4R=N)";
        } else {
            return "unknown option " + args[i];
        }
    }
    if ((options.daemon || options.stop || options.replace) && options.pidFile.empty())
        return options.stop     ? "--stop needs --pid-file"
               : options.daemon ? "--daemon needs --pid-file"
                                : "--replace needs --pid-file";
    if (options.daemon && options.stop) return "--daemon and --stop exclude each other";
    if (options.forceLink && options.linkPath.empty())
        return "--force alone takes over a link: it needs --link (to pin a reading: "
               "--force NAME=VALUE)";
    if (!options.firmwarePath.empty()) {
        // The firmware keeps its own time and measures for itself: what only the
        // engine can fake is refused rather than silently ignored.
        const EngineConfig& engine = options.engine;
        if (!engine.paced)
            return "--no-pace needs the simulated board: the firmware runs in real time";
        if (engine.faults.garbageAfter > 0)
            return "--fault garbage-after needs the simulated board, which frames its replies";
        if (engine.forced.d5Count || engine.forced.a4Capacitance || engine.forced.a4Resistance)
            return "--force D5, A4C and A4R need the simulated board: the firmware counts and "
                   "measures them itself (A0..A7 work)";
    }
    return {};
}

FirmwareConfig firmwareConfig(const BoardOptions& options) {
    FirmwareConfig config;
    config.elfPath = options.firmwarePath;
    config.latencyUs = options.engine.latencyUs;
    config.seed = options.engine.seed;
    config.noiseLsb = options.noiseGiven ? options.engine.noiseLsb : 0;
    config.faults = options.engine.faults;
    config.forced.analog = options.engine.forced.analog;
    return config;
}

LoopConfig loopConfig(const BoardOptions& options) {
    LoopConfig config;
    config.paced = options.engine.paced;
    config.hangupAfter = options.engine.faults.hangupAfter;
    config.watchPid = options.watchPid;
    return config;
}

std::unique_ptr<BoardBrain> makeBrain(const BoardOptions& options, std::string& error) {
    if (!options.firmwarePath.empty()) return makeFirmwareBrain(firmwareConfig(options), error);
    EngineConfig config = options.engine;
    config.onIgnored = [](uint8_t byte, int64_t atUs) { ignoredNotes().note(byte, atUs); };
    config.onOverrun = [](uint8_t byte, int64_t atUs) { overrunNotes().note(byte, atUs); };
    return std::make_unique<BoardEngine>(config);
}

} // namespace zelvo::board
