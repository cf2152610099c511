#pragma once

#include "board_brain.h"
#include "fault_plan.h"
#include "forced_readings.h"
#include "wire_timing.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zelvo::board {

class AvrMachine;

struct FirmwareConfig {
    std::string elfPath;
    int64_t latencyUs = 0; // before each reply byte, as a USB adapter adds
    uint64_t seed = 1;
    int noiseLsb = 0;      // on every conversion
    FaultPlan faults;      // hangupAfter is the line's business
    ForcedReadings forced; // only the analog inputs: the firmware counts and measures the rest
};

// The board's firmware running in the emulator, with the bench on its pins, paced to
// the monotonic clock: the machine runs in slices up to the time the board's loop
// asks for, takes each received byte at its arrival time and hands out each reply
// byte at the time its frame has left the emulated UART. A machine slower than real
// time falls behind by a bounded amount, so replies come late but whole.
class FirmwareBrain : public BoardBrain {
  public:
    // Received bytes the firmware has not yet taken beyond this many are dropped.
    static constexpr size_t inputLimit = 4096;

    // Nothing and the reason when the file is not a firmware the emulator can run.
    static std::unique_ptr<FirmwareBrain> create(const FirmwareConfig& config, std::string& error);
    ~FirmwareBrain() override;

    void receive(uint8_t byte, int64_t atUs) override;
    std::optional<int64_t> nextDueUs() const override;
    void takeDue(int64_t nowUs, std::vector<uint8_t>& out) override;
    void discardPending() override;
    std::string failure() const override;

    // The machine's own clock: microseconds since its power-on.
    int64_t emulatedUs() const;
    // Received bytes lost to a full input queue, and whether the processor stopped.
    uint64_t droppedInput() const;
    bool halted() const;
    // Received bytes the emulated chip lost because its receive buffer was full.
    uint64_t receiverOverruns() const;
    // The board's exit status when the emulated receiver lost bytes.
    static constexpr int overrunStatus = 3;
    int exitStatus() const override;
    // The machine itself, for measurements.
    AvrMachine& machine();
    // When the last byte takeDue handed out was due, to measure how close to it the
    // loop sends.
    int64_t lastTakenDueUs() const;

  private:
    struct State;
    explicit FirmwareBrain(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

// The brain the options ask for when they name a firmware; nothing and the reason
// when this build has no emulator or the file cannot run.
std::unique_ptr<BoardBrain> makeFirmwareBrain(const FirmwareConfig& config, std::string& error);

// False when this build was made without the emulator.
bool haveEmulator();

} // namespace zelvo::board
