// The board's firmware loader on arbitrary bytes, as an ELF or Intel HEX file: what
// it accepts is something the emulator can load for the ATmega328P.
#include "firmware_file.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace zelvo::board;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::string error;
    const auto file = checkFirmwareBytes("fw", bytes, error);
    if (!file) {
        FUZZ_REQUIRE(error.rfind("fw: ", 0) == 0);
        return 0;
    }
    FUZZ_REQUIRE(error.empty());
    FUZZ_REQUIRE(file->codeBytes > 0 && file->codeBytes <= chipFlashBytes);
    std::string chip = file->chip;
    for (char& c : chip)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    FUZZ_REQUIRE(chip.empty() || chip == chipName);
    if (file->kind == FirmwareFile::Kind::IntelHex) {
        FUZZ_REQUIRE(file->flash.size() == file->codeBytes);
        bool code = false;
        for (std::uint8_t byte : file->flash)
            code = code || byte != 0xFF;
        FUZZ_REQUIRE(code);
    } else {
        FUZZ_REQUIRE(size >= 52 && data[0] == 0x7F && data[18] == 83 && data[19] == 0);
    }
    return 0;
}
