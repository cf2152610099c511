#include "firmware_brain.h"

#include "avr_bench.h"
#include "avr_machine.h"
#include "noise_source.h"
#include "reply_tracker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>

namespace zelvo::board {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes reach the emulated receiver as the wire carries them, one frame after another.
constexpr int64_t inputSpacingUs = byteUs;
// Slices between wake-ups: short while the line is busy, so a reply leaves close to
// its time; long when idle, so the timers still run at little cost.
constexpr int64_t busySliceUs = 50;
constexpr int64_t idleSliceUs = 1000;
constexpr int64_t busyForUs = 200000;
// One call runs at most this long, so a slow machine still lets the loop read.
constexpr auto runBudget = std::chrono::microseconds(2000);
// A machine slower than real time lets go of the time it cannot make up beyond this.
constexpr int64_t maxLagUs = 20000;
// Cycles between looks at the wall clock and the bench.
constexpr uint64_t stepCycles = 50 * AvrMachine::cyclesPerUs;

struct TimedInput {
    uint8_t byte;
    int64_t atUs;
};

struct TimedOutput {
    uint8_t byte;
    int64_t dueUs;
};

} // namespace

struct FirmwareBrain::State {
    FirmwareConfig config;
    std::unique_ptr<AvrMachine> machine;
    std::unique_ptr<AvrBench> bench;
    NoiseSource faultNoise{1};
    std::deque<TimedInput> input;
    std::deque<TimedOutput> output;
    bool started = false;
    int64_t originUs = 0;                   // board time of the machine's power-on, moved on by lag
    int64_t lastInjectUs = -inputSpacingUs; // machine time of the last byte fed in
    int64_t targetUs = 0;                   // board time the machine was last asked to reach
    int64_t lastActivityUs = -busyForUs;
    uint64_t dropped = 0;
    int64_t lastTakenDueUs = 0;
    uint64_t droppedReported = 0;
    Clock::time_point lastReport{};
    // After a client left: the replies the firmware still owes it are dropped, and the
    // next client's bytes wait until they are done.
    ReplyTracker replies;
    uint64_t mutedOwed = 0;
    int64_t lastUartUs = 0; // machine time of the firmware's last byte out
    uint64_t overrunsReported = 0;
    Clock::time_point lastOverrunReport{};

    int64_t machineUs() const { return int64_t(machine->cycle() / AvrMachine::cyclesPerUs); }
    int64_t boardUs() const { return originUs + machineUs(); }

    void onUartByte(uint8_t byte) {
        replies.sent();
        lastUartUs = machineUs();
        if (mutedOwed > 0) {
            --mutedOwed;
            return;
        }
        const int64_t due = boardUs() + frameUs + config.latencyUs + config.faults.lateUs;
        lastActivityUs = due;
        if (config.faults.silent) return;
        if (config.faults.dropPercent > 0 && faultNoise.chance(config.faults.dropPercent)) return;
        if (config.faults.garbage) byte = uint8_t(faultNoise.uniform(0, 255));
        output.push_back({byte, due});
    }

    void run(int64_t nowUs) {
        if (machine->halted()) return;
        targetUs = std::max(targetUs, nowUs);
        if (targetUs - boardUs() > maxLagUs) originUs = targetUs - maxLagUs - machineUs();
        const auto deadline = Clock::now() + runBudget;
        for (;;) {
            // Bytes due by now go in first, also those due exactly at the target.
            int64_t injectUs = -1;
            if (mutedOwed > 0 && machineUs() - lastUartUs > replies.longestPauseUs()) {
                // Owed bytes that never came (a command the firmware itself dropped).
                mutedOwed = 0;
                replies.forgive();
            }
            if (!input.empty() && mutedOwed == 0) {
                injectUs = std::max(input.front().atUs - originUs, lastInjectUs + inputSpacingUs);
                // A switched-off receiver keeps the byte waiting while the machine
                // runs on; the engine takes bytes from its first moment, so the
                // firmware gets them late rather than never. A full one loses it, as
                // the chip does.
                if (injectUs <= machineUs() && machine->uartReceiving()) {
                    machine->sendToUart(input.front().byte);
                    replies.given(input.front().byte);
                    input.pop_front();
                    lastInjectUs = machineUs();
                    continue;
                }
            }
            if (machine->halted() || boardUs() >= targetUs || Clock::now() >= deadline) break;
            uint64_t stopCycle = uint64_t(targetUs - originUs) * AvrMachine::cyclesPerUs;
            if (injectUs > machineUs())
                stopCycle = std::min(stopCycle, uint64_t(injectUs) * AvrMachine::cyclesPerUs);
            stopCycle = std::min(stopCycle, machine->cycle() + stepCycles);
            machine->runUntil(stopCycle);
            bench->sync();
        }
        report();
    }

    void report() {
        // At most once a second, so a flood does not become a flood of messages.
        const auto now = Clock::now();
        if (dropped != droppedReported && now - lastReport >= std::chrono::seconds(1)) {
            lastReport = now;
            std::fprintf(stderr, "zelvo-board: input overrun, %llu bytes dropped in all\n",
                         static_cast<unsigned long long>(dropped));
            droppedReported = dropped;
        }
        const uint64_t overruns = machine->uartOverruns();
        if (overruns != overrunsReported && now - lastOverrunReport >= std::chrono::seconds(1)) {
            lastOverrunReport = now;
            std::fprintf(stderr,
                         "zelvo-board: the firmware left its receive buffer full, %llu bytes "
                         "lost in all\n",
                         static_cast<unsigned long long>(overruns));
            overrunsReported = overruns;
        }
    }
};

FirmwareBrain::FirmwareBrain(std::unique_ptr<State> state) : s_(std::move(state)) {}
FirmwareBrain::~FirmwareBrain() = default;

std::unique_ptr<FirmwareBrain> FirmwareBrain::create(const FirmwareConfig& config,
                                                     std::string& error) {
    auto state = std::make_unique<State>();
    state->config = config;
    state->faultNoise = NoiseSource(config.seed ^ 0x5eed);
    state->machine = AvrMachine::load(config.elfPath, error);
    if (!state->machine) return nullptr;
    state->bench =
        std::make_unique<AvrBench>(*state->machine, config.seed, config.noiseLsb, config.forced);
    State* s = state.get();
    state->machine->onUartByte = [s](uint8_t byte) { s->onUartByte(byte); };
    // Through its start-up before the board announces its line, so the first
    // command meets a firmware that listens.
    constexpr uint64_t startUpLimit = 200000 * AvrMachine::cyclesPerUs;
    while (!state->machine->uartReceiving() && !state->machine->halted() &&
           state->machine->cycle() < startUpLimit) {
        state->machine->runUntil(state->machine->cycle() + stepCycles);
        state->bench->sync();
    }
    // A firmware that dies or never listens would leave a line that answers nothing.
    if (state->machine->halted()) {
        error = config.elfPath + ": the firmware stopped the processor during start-up, at " +
                std::to_string(state->machineUs()) + " us";
        return nullptr;
    }
    if (!state->machine->uartReceiving()) {
        error = config.elfPath + ": the firmware did not switch on its serial receiver within " +
                std::to_string(startUpLimit / AvrMachine::cyclesPerUs / 1000) +
                " ms of start-up";
        return nullptr;
    }
    return std::unique_ptr<FirmwareBrain>(new FirmwareBrain(std::move(state)));
}

void FirmwareBrain::receive(uint8_t byte, int64_t atUs) {
    State& s = *s_;
    s.lastActivityUs = std::max(s.lastActivityUs, atUs);
    if (s.input.size() >= inputLimit) {
        ++s.dropped;
        return;
    }
    s.input.push_back({byte, atUs});
}

std::optional<int64_t> FirmwareBrain::nextDueUs() const {
    const State& s = *s_;
    if (!s.started) return 0;
    if (s.machine->halted()) {
        if (s.output.empty()) return std::nullopt;
        return s.output.front().dueUs;
    }
    const int64_t reached = s.boardUs();
    // Behind the time asked for: come back at once.
    if (reached < s.targetUs) return s.targetUs;
    const bool busy = reached - s.lastActivityUs < busyForUs || !s.input.empty();
    int64_t next = reached + (busy ? busySliceUs : idleSliceUs);
    if (!s.input.empty() && s.mutedOwed == 0) {
        const int64_t inject =
            std::max(s.input.front().atUs, s.originUs + s.lastInjectUs + inputSpacingUs);
        next = std::min(next, std::max(reached, inject));
    }
    if (!s.output.empty()) next = std::min(next, s.output.front().dueUs);
    return next;
}

void FirmwareBrain::takeDue(int64_t nowUs, std::vector<uint8_t>& out) {
    State& s = *s_;
    if (!s.started) {
        s.started = true;
        s.originUs = nowUs - s.machineUs();
        s.targetUs = nowUs;
    }
    s.run(nowUs);
    while (!s.output.empty() && s.output.front().dueUs <= nowUs) {
        s.lastTakenDueUs = s.output.front().dueUs;
        out.push_back(s.output.front().byte);
        s.output.pop_front();
    }
}

void FirmwareBrain::discardPending() {
    // As the engine does: the client's unsent bytes and the rest of its replies go; the
    // firmware still carries out what it has taken, so its settings hold.
    State& s = *s_;
    s.output.clear();
    s.input.clear();
    s.mutedOwed = s.replies.owed();
    s.lastUartUs = s.machineUs();
}

int64_t FirmwareBrain::emulatedUs() const {
    return s_->machineUs();
}

uint64_t FirmwareBrain::droppedInput() const {
    return s_->dropped;
}

int64_t FirmwareBrain::lastTakenDueUs() const {
    return s_->lastTakenDueUs;
}

bool FirmwareBrain::halted() const {
    return s_->machine->halted();
}

std::string FirmwareBrain::failure() const {
    if (!s_->machine->halted()) return {};
    return "the firmware stopped the processor at " + std::to_string(s_->machineUs()) +
           " us; the board cannot answer any more";
}

uint64_t FirmwareBrain::receiverOverruns() const {
    return s_->machine->uartOverruns();
}

int FirmwareBrain::exitStatus() const {
    // A board that lost received bytes says so when it ends, so that scripts and
    // tests notice; the line itself carried on.
    const uint64_t overruns = s_->machine->uartOverruns();
    if (overruns == 0) return 0;
    std::fprintf(stderr, "zelvo-board: the firmware lost %llu received bytes to overruns\n",
                 static_cast<unsigned long long>(overruns));
    return overrunStatus;
}

AvrMachine& FirmwareBrain::machine() {
    return *s_->machine;
}

std::unique_ptr<BoardBrain> makeFirmwareBrain(const FirmwareConfig& config, std::string& error) {
    return FirmwareBrain::create(config, error);
}

bool haveEmulator() {
    return true;
}

} // namespace zelvo::board
