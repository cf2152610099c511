/*
 * Fills in for the emulator in builds without it, so callers get an explained refusal.
 */
#include "firmware_brain.h"

namespace zelvo::board {

std::unique_ptr<BoardBrain> makeFirmwareBrain(const FirmwareConfig&, std::string& error) {
    error = "this build has no emulator (it was made without libsimavr-dev)";
    return nullptr;
}

bool haveEmulator() {
    return false;
}

} // namespace zelvo::board
