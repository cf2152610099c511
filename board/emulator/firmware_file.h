#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::board {

// What the board's emulator runs: an ATmega328P at 16 MHz with 32 KiB of flash.
constexpr uint32_t chipFlashBytes = 32768;
constexpr const char* chipName = "atmega328p";

struct FirmwareFile {
    enum class Kind { Elf, IntelHex };
    Kind kind = Kind::Elf;
    // The flash from address 0 as the file fills it (0xFF where it says nothing). Kept
    // for Intel HEX, which the emulator does not read itself.
    std::vector<uint8_t> flash;
    uint32_t codeBytes = 0; // the end of the highest byte of flash the file fills
    std::string chip;       // the chip the file names, when it names one
};

// Reads and checks a firmware file before the emulator sees it: an ELF for AVR
// (e_machine 83, the ATmega328P's avr5 architecture, a linked program) or an Intel
// HEX file, with code, whose code fits the chip's flash and whose chip tag, when it
// has one, names the ATmega328P. Nothing and the reason otherwise.
std::optional<FirmwareFile> readFirmwareFile(const std::string& path, std::string& error);

// The same checks on bytes already read; `name` is what errors call them.
std::optional<FirmwareFile> checkFirmwareBytes(const std::string& name,
                                               const std::vector<uint8_t>& bytes,
                                               std::string& error);

} // namespace zelvo::board
