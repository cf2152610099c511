// The console's reply decoding and acquisition cycles on an arbitrary reply
// stream. Input: four header bytes, then the bytes the board sends.
//   header[0] bit 0: edition (1 extended); bits 1-2: cycles - 1; bit 3: try to
//             start a second cycle from inside the first read of each cycle
//   header[1]: channel mode (1..3 standard, 1..8 extended)
//   header[2]: trigger mode 0..2;  header[3]: trigger level
// The stream is served in order, a byte at a time as the console asks; once it
// runs out every read times out (-1), as on a silent line.
#include "acquisition_cycle.h"
#include "fuzz_check.h"
#include "protocol.h"
#include "recording_canvas.h"
#include "scripted_link.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zelvo::Caption;
using zelvo::ConsoleEdition;
using zelvo::ConsoleState;
using zelvo::testing::RecordingCanvas;
using zelvo::testing::RecordingPanel;
using zelvo::testing::ScriptedLink;

constexpr std::size_t headerSize = 4;
constexpr int meterReads = 13;
constexpr int gridSegments = 20;

struct Trace {
    int reads;
    int segments;
};

// Reads and segments of each channel mode, from the console's trace table.
Trace expectedTrace(ConsoleEdition edition, int channelMode) {
    const bool extended = edition == ConsoleEdition::Extended;
    switch (channelMode) {
    case 1:
    case 2:
        return {extended ? 627 : 628, 626};
    case 3:
        return {631, 628};
    case 4:
        return {626, 312};
    case 5:
    case 6:
    case 7:
        return {627, 626};
    default:
        return {4096, 1024}; // the curve sweep
    }
}

// Every byte a cycle sends: capture command, sweep, the five meter queries.
std::vector<int> expectedSent(ConsoleEdition edition, int channelMode, int triggerMode,
                              int triggerLevel) {
    const bool extended = edition == ConsoleEdition::Extended;
    std::vector<int> sent;
    if (triggerMode == 1)
        sent = {66, triggerLevel};
    else if (triggerMode == 2)
        sent = {67, triggerLevel};
    else if (!extended || channelMode < 5)
        sent = {65};
    else if (channelMode == 5)
        sent = {73};
    else if (channelMode < 8)
        sent = {72};
    if (extended && channelMode == 8) {
        sent.insert(sent.end(), {83, 0});
        for (int i = 0; i <= 1023; ++i)
            sent.insert(sent.end(), {83, i / 4, 75, 0, 75, 1});
        sent.insert(sent.end(), {83, 0});
    }
    sent.insert(sent.end(), {75, 2, 75, 3, 91, 76, 75, 7});
    return sent;
}

class ReplyStream {
  public:
    ReplyStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // The byte at position i as a read returns it: -1 past the end.
    int served(std::size_t i) const { return i < size_ ? data_[i] : -1; }
    // Hands the board's next byte to the link, if there is one.
    void feed(ScriptedLink& link) {
        if (next_ < size_) link.queue(data_[next_++]);
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t next_ = 0;
};

void checkDecoding(const ReplyStream& stream) {
    ScriptedLink link;
    for (std::size_t i = 0; i < 9; ++i)
        if (stream.served(i) >= 0) link.queue(stream.served(i));
    auto word = [&](std::size_t at) { return stream.served(at) * 256.0 + stream.served(at + 1); };

    FUZZ_REQUIRE(zelvo::protocol::readWord(link) == word(0));
    const double count = (word(2) * 256.0) + stream.served(4);
    FUZZ_REQUIRE(zelvo::protocol::readCount(link) == count);
    const zelvo::protocol::A4Readings a4 = zelvo::protocol::readA4Pair(link);
    FUZZ_REQUIRE(a4.capacitance == word(5) && a4.resistance == word(7));
    FUZZ_REQUIRE(link.reads == 9);
}

// Outgoing values are rounded half to even and clamped to 16 bits.
void checkConversion(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(double)) return;
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    const int converted = zelvo::protocol::toInt16(value);
    if (std::isnan(value))
        FUZZ_REQUIRE(converted == 0);
    else if (value >= 32767)
        FUZZ_REQUIRE(converted == 32767);
    else if (value <= -32768)
        FUZZ_REQUIRE(converted == -32768);
    else
        FUZZ_REQUIRE(std::fabs(converted - value) <= 0.5);
}

bool isFinite(const zelvo::testing::Segment& s) {
    return std::isfinite(s.x1) && std::isfinite(s.y1) && std::isfinite(s.x2) && std::isfinite(s.y2);
}

void checkCaptions(const RecordingPanel& panel) {
    static const std::vector<Caption> order = {Caption::Label7,  Caption::Label8,
                                               Caption::Label9,  Caption::Label12,
                                               Caption::Label13, Caption::Label14};
    static const std::vector<std::string> prefixes = {"A2 ", "A3 ", "D5 ", "A4 ", "A4 ", "A7 "};
    FUZZ_REQUIRE(panel.captionOrder == order);
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::string& caption = panel.captions.at(order[i]);
        FUZZ_REQUIRE(caption.compare(0, prefixes[i].size(), prefixes[i]) == 0);
        // Every division by a reading is guarded, so no reading makes these.
        FUZZ_REQUIRE(caption.find("NaN") == std::string::npos);
        FUZZ_REQUIRE(caption.find("Infinity") == std::string::npos);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[headerSize] = {};
    std::memcpy(header, data, size < headerSize ? size : headerSize);
    const std::uint8_t* replies = size > headerSize ? data + headerSize : data;
    const std::size_t replySize = size > headerSize ? size - headerSize : 0;

    const ConsoleEdition edition =
        (header[0] & 1) != 0 ? ConsoleEdition::Extended : ConsoleEdition::Standard;
    const bool extended = edition == ConsoleEdition::Extended;
    const int cycles = 1 + ((header[0] >> 1) & 3);
    const bool tryNesting = (header[0] & 8) != 0;

    ConsoleState state;
    state.channelMode = 1 + header[1] % (extended ? 8 : 3);
    state.triggerMode = header[2] % 3;
    state.triggerLevel = header[3];

    ReplyStream stream(replies, replySize);
    checkDecoding(stream);
    checkConversion(replies, replySize);

    // One link for all inputs, so that its call log keeps its memory: a sweep
    // logs some ten thousand calls.
    static ScriptedLink link;
    std::vector<ScriptedLink::Call> callLog = std::move(link.calls);
    link = ScriptedLink();
    link.calls = std::move(callLog);
    link.calls.clear();
    RecordingCanvas canvas;
    RecordingPanel panel;
    bool firstRead = true;
    link.onSend = [&](int) {
        // A reply starts to arrive once a command has gone out.
        if (link.pending.empty()) stream.feed(link);
    };
    link.onRead = [&] {
        if (tryNesting && firstRead) {
            firstRead = false;
            FUZZ_REQUIRE(state.cycleBusy == 1);
            const std::size_t calls = link.calls.size();
            const std::size_t segments = canvas.segments.size();
            zelvo::runAcquisitionCycle(link, canvas, state, edition, panel);
            FUZZ_REQUIRE(link.calls.size() == calls && canvas.segments.size() == segments);
        }
        if (link.pending.empty()) stream.feed(link);
    };

    for (int cycle = 1; cycle <= cycles; ++cycle) {
        link.calls.clear();
        link.sent.clear();
        link.reads = 0;
        panel.captionOrder.clear();
        firstRead = true;
        // What this cycle must do, from the state it starts with.
        const int mode = state.channelMode;
        const int trigger = extended && mode > 5 ? 0 : state.triggerMode;
        const Trace trace = expectedTrace(edition, mode);
        const std::vector<int> sent = expectedSent(edition, mode, trigger, state.triggerLevel);

        zelvo::runAcquisitionCycle(link, canvas, state, edition, panel);

        FUZZ_REQUIRE(state.cycleBusy == 0);
        FUZZ_REQUIRE(state.channelMode == mode && state.triggerMode == trigger);
        FUZZ_REQUIRE(link.reads == trace.reads + meterReads);
        FUZZ_REQUIRE(link.sent == sent);
        FUZZ_REQUIRE(canvas.clears == cycle);
        FUZZ_REQUIRE(canvas.segments.size() == std::size_t(gridSegments + trace.segments));
        for (std::size_t i = 0; i < canvas.segments.size(); ++i) {
            const zelvo::testing::Segment& s = canvas.segments[i];
            FUZZ_REQUIRE(isFinite(s));
            if (i < gridSegments)
                FUZZ_REQUIRE(s.colour == zelvo::colour::green);
            else
                FUZZ_REQUIRE(s.colour == zelvo::colour::black || s.colour == zelvo::colour::red);
        }
        checkCaptions(panel);
    }
    return 0;
}
