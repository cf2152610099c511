// Tavrel's settings text and port names on arbitrary text.
#include "fuzz_check.h"
#include "tavrel_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <termios.h>

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// "COM" (any case) and a digit: the one family of names with a rule of its own.
bool looksLikeComName(std::string_view name) {
    return name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
           (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
           isDigit(name[3]);
}

bool hasDotComponent(std::string_view path) {
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(begin, end - begin);
        if (component == "." || component == "..") return true;
        begin = end + 1;
    }
    return false;
}

// What the mapping promises for a name it accepted.
void checkMappedPath(std::string_view name, std::string_view path) {
    for (const char c : path)
        FUZZ_REQUIRE(static_cast<unsigned char>(c) > ' ' && c != 0x7F);
    if (name.find('/') != std::string_view::npos) {
        FUZZ_REQUIRE(path == name);
        return;
    }
    FUZZ_REQUIRE(path.substr(0, 5) == "/dev/");
    FUZZ_REQUIRE(!hasDotComponent(path));
    if (looksLikeComName(name)) {
        const std::string_view digits = name.substr(3);
        FUZZ_REQUIRE(digits.size() <= 4 && digits[0] != '0');
        FUZZ_REQUIRE(digits.find_first_not_of("0123456789") == std::string_view::npos);
        FUZZ_REQUIRE(path == "/dev/ttyS" + std::to_string(std::stol(std::string(digits)) - 1));
    } else {
        FUZZ_REQUIRE(path.substr(5) == name);
    }
}

void checkFields(const TavrelSettings& s) {
    FUZZ_REQUIRE(s.speed != B0 && tavrelSpeedCode(s.baud) == s.speed);
    FUZZ_REQUIRE(s.parity == 'N' || s.parity == 'E' || s.parity == 'O');
    FUZZ_REQUIRE(s.dataBits >= 5 && s.dataBits <= 8);
    FUZZ_REQUIRE(s.stopBits == 1 || s.stopBits == 2);

    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    const tcflag_t flags = tavrelFrameFlags(&s);
    FUZZ_REQUIRE((flags & CSIZE) == sizes[s.dataBits - 5]);
    FUZZ_REQUIRE(((flags & PARENB) != 0) == (s.parity != 'N'));
    FUZZ_REQUIRE(((flags & PARODD) != 0) == (s.parity == 'O'));
    FUZZ_REQUIRE(((flags & CSTOPB) != 0) == (s.stopBits == 2));
    FUZZ_REQUIRE((flags & ~(CSIZE | PARENB | PARODD | CSTOPB)) == 0);
}

void checkSettingsText(const char* text) {
    auto settings = std::make_unique<TavrelSettings>();
    if (!tavrelParseSettings(text, settings.get())) return;
    const std::string_view whole(text);
    const std::string_view name = whole.substr(0, whole.rfind(':'));
    const std::size_t pathLength = strnlen(settings->path, sizeof settings->path);
    FUZZ_REQUIRE(pathLength < sizeof settings->path);
    checkMappedPath(name, std::string_view(settings->path, pathLength));
    checkFields(*settings);

    // The fields written back in their plain form read the same.
    const std::string again = std::string(settings->path) + ":" + std::to_string(settings->baud) +
                              "," + settings->parity + "," + std::to_string(settings->dataBits) +
                              "," + std::to_string(settings->stopBits);
    auto reread = std::make_unique<TavrelSettings>();
    FUZZ_REQUIRE(tavrelParseSettings(again.c_str(), reread.get()) == 1);
    FUZZ_REQUIRE(std::strcmp(reread->path, settings->path) == 0);
    FUZZ_REQUIRE(reread->baud == settings->baud && reread->speed == settings->speed);
    FUZZ_REQUIRE(reread->parity == settings->parity);
    FUZZ_REQUIRE(reread->dataBits == settings->dataBits);
    FUZZ_REQUIRE(reread->stopBits == settings->stopBits);
}

// The mapping on the raw bytes (zeros included) into a buffer of exactly the
// size it is told, so that a write past it is an AddressSanitizer report.
void checkNameMapping(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const std::size_t bufferSize = 1 + data[0] % 32;
    const std::string_view name(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto path = std::make_unique<char[]>(bufferSize);
    if (!tavrelMapPortName(name.data(), name.size(), path.get(), bufferSize)) return;
    const std::size_t length = strnlen(path.get(), bufferSize);
    FUZZ_REQUIRE(length < bufferSize);
    FUZZ_REQUIRE(name.find('\0') == std::string_view::npos);
    checkMappedPath(name, std::string_view(path.get(), length));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A copy that ends exactly at its terminator, so a read past it is caught.
    const auto text = std::make_unique<char[]>(size + 1);
    std::memcpy(text.get(), data, size);
    text[size] = '\0';
    checkSettingsText(text.get());
    checkNameMapping(data, size);
    return 0;
}
