/*
 * Tells BoardEngine::handle how many bytes to collect after a command byte before it executes it.
 */
#include "board_protocol.h"

namespace zelvo::board {

int argumentCount(uint8_t byte) {
    switch (byte) {
    case command::captureFree:
    case command::selectA0:
    case command::selectBoth:
    case command::selectA1:
    case command::captureOverD11:
    case command::captureOverFrequency:
    case command::readA4:
    case command::waveSine:
    case command::waveHalfSine:
    case command::waveTriangle:
    case command::waveSawtooth:
    case command::readCount:
        return 0;
    case command::captureRising:
    case command::captureFalling:
    case command::timeBase:
    case command::readAnalog:
    case command::d3Phase:
    case command::d11Level:
    case command::d3Level:
        return 1;
    case command::d7Frequency:
    case command::d4Frequency:
    case command::d6Divider:
        // BoardEngine's arguments_ holds two bytes, so a higher count needs a larger array there.
        return 2;
    default:
        // Not 0, which would make handle execute the byte as a command.
        return -1;
    }
}

} // namespace zelvo::board
