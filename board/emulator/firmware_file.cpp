/*
 * Decides whether a file suits the ATmega328P and measures how much flash it takes.
 * readFirmwareFile reads a regular file of bounded size, then checkFirmwareBytes looks at the
 * first bytes and passes the whole buffer to checkElf or checkHex. Both return a FirmwareFile, or
 * set the error, prefixed with the given name, and return nothing. The HEX path also decodes the
 * flash image, while the ELF path inspects headers and sections without filling one. Offsets and
 * sizes come from the file itself, so they are compared with the buffer before they are followed.
 */
#include "firmware_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zelvo::board {

namespace {

// Far more than any HEX file of 32 KiB (about 90 KB) or its ELF with debug sections.
constexpr size_t mostFileBytes = 16u << 20;

constexpr uint16_t elfMachineAvr = 83;
constexpr uint16_t elfExecutable = 2;
constexpr uint32_t elfLoad = 1;
constexpr uint32_t elfExecuteFlag = 1;
constexpr uint32_t elfNoBits = 8;
// Masks off the flag bits above the architecture number: flags of 0x85 give 0x85 & 0x7F = 5, still
// avr5.
constexpr uint32_t avrArchMask = 0x7F;
constexpr uint32_t avrArchAtmega328p = 5; // avr5: 32 KiB flash, JMP and CALL
// Addresses at and above this are the linker's RAM and EEPROM, not flash.
constexpr uint64_t avrDataSpace = 0x800000;
constexpr uint32_t eepromBytes = 1024;

// Neither this nor le32 checks bounds; the caller must first have shown that the bytes at `at`
// exist.
uint16_t le16(const std::vector<uint8_t>& b, uint64_t at) {
    return uint16_t(b[at] | b[at + 1] << 8);
}
uint32_t le32(const std::vector<uint8_t>& b, uint64_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
// Subtracts instead of adding, so a huge length cannot wrap past the test. The first half must
// come first, or b.size() - at could itself wrap. A zero length exactly at the end passes.
bool within(const std::vector<uint8_t>& b, uint64_t at, uint64_t length) {
    return at <= b.size() && length <= b.size() - at;
}

// Changes ASCII letters only, so the comparison with chipName does not depend on the locale.
std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// A NUL-terminated name of letters and digits at `at`, no further than `end`.
std::string nameAt(const std::vector<uint8_t>& b, uint64_t at, uint64_t end) {
    std::string name;
    // The cap of 64 characters keeps a damaged string table from filling an error message.
    for (uint64_t i = at; i < end && i < b.size() && b[i] != 0 && name.size() < 64; ++i)
        name += char(b[i]);
    return name;
}

// simavr's own tag section: records of a tag byte, a length byte and the data; tag 1
// is the chip's name.
std::string mmcuName(const std::vector<uint8_t>& b, uint64_t at, uint64_t size) {
    if (!within(b, at, size)) return {};
    const uint64_t end = at + size;
    while (at + 2 <= end) {
        const uint8_t tag = b[at];
        const uint8_t length = b[at + 1];
        // A zero tag ends the list, and a record reaching past the section ends it too. With a
        // 12-byte section at 0, tag 1 and length 10 give 0 + 2 + 10 = 12, which just fits.
        if (tag == 0 || at + 2 + length > end) break;
        if (tag == 1) return nameAt(b, at + 2, at + 2 + length);
        at += 2 + uint64_t(length);
    }
    return {};
}

// The toolchain's device note: owner "AVR", then six words of memory sizes, the length
// of an offset table (with itself), the table, and the strings it points into.
std::string deviceNoteName(const std::vector<uint8_t>& b, uint64_t at, uint64_t size) {
    if (size < 12 || !within(b, at, size)) return {};
    const uint32_t nameSize = le32(b, at);
    const uint32_t descSize = le32(b, at + 4);
    // The note's header is three words, and its owner name is padded to a multiple of four: a size
    // of 4 stays 4, so the description starts 16 bytes in; a size of 5 would take 8. The sums are
    // done in 64 bits, so 32-bit sizes from the file cannot wrap them.
    const uint64_t desc = at + 12 + ((uint64_t(nameSize) + 3) & ~uint64_t(3));
    // Must precede the reads below: 36 bytes cover the six words, the table's length and its first
    // offset.
    if (desc + descSize > at + size || descSize < 36) return {};
    const uint32_t tableLength = le32(b, desc + 24);
    // The table counts its own length word, so 8 is the least that still holds one offset. It must
    // also end within the description, because the strings start right after it.
    if (tableLength < 8 || uint64_t(tableLength) + 24 > descSize) return {};
    const uint64_t strings = desc + 24 + tableLength;
    const uint64_t offset = le32(b, desc + 28);
    if (strings + offset >= desc + descSize) return {};
    return nameAt(b, strings + offset, desc + descSize);
}

std::optional<FirmwareFile> checkElf(const std::string& name, const std::vector<uint8_t>& b,
                                     std::string& error) {
    auto fail = [&](const std::string& why) -> std::optional<FirmwareFile> {
        error = name + ": " + why;
        return std::nullopt;
    };
    // 52 bytes is the whole 32-bit ELF header, so the fixed offsets read from it below need no
    // further checks.
    if (b.size() < 52) return fail("a damaged ELF file (cut short)");
    // Class 1 is 32-bit and data encoding 1 is little-endian; le16 and le32 would misread the
    // fields of any other kind.
    if (b[4] != 1 || b[5] != 1) return fail("an ELF file for another processor, not an AVR");
    const uint16_t machine = le16(b, 18);
    if (machine != elfMachineAvr)
        return fail("an ELF file for another processor (machine " + std::to_string(machine) +
                    "), not an AVR");
    if (le16(b, 16) != elfExecutable) return fail("not a linked AVR program");
    const uint32_t arch = le32(b, 36) & avrArchMask;
    if (arch != avrArchAtmega328p)
        return fail("built for the AVR architecture avr" + std::to_string(arch) +
                    ", not avr5 (the ATmega328P's)");

    FirmwareFile file;
    file.kind = FirmwareFile::Kind::Elf;
    bool hasCode = false;
    const uint64_t phOffset = le32(b, 28);
    const uint16_t phSize = le16(b, 42);
    const uint16_t phCount = le16(b, 44);
    // Entries may be longer than the 32 bytes used here, so the loop steps by the file's own entry
    // size. Checking the whole table once covers the reads of each entry.
    if (phCount == 0 || phSize < 32 || !within(b, phOffset, uint64_t(phSize) * phCount))
        return fail("a damaged ELF file (no program headers)");
    for (uint16_t i = 0; i < phCount; ++i) {
        const uint64_t ph = phOffset + uint64_t(i) * phSize;
        if (le32(b, ph) != elfLoad) continue;
        const uint64_t offset = le32(b, ph + 4);
        // The physical address is where the bytes are stored. Initialised data runs at a RAM
        // address but is kept in flash, so the virtual address would leave it out of the count.
        const uint64_t physical = le32(b, ph + 12);
        const uint64_t fileSize = le32(b, ph + 16);
        const uint32_t flags = le32(b, ph + 24);
        // A segment without file bytes, such as zeroed RAM, takes no flash.
        if (fileSize == 0 || physical >= avrDataSpace) continue;
        if (!within(b, offset, fileSize)) return fail("a damaged ELF file (a segment past its end)");
        // Keeps the highest end of a flash segment: code at 0 to 4096 and data stored at 4096 with
        // 32 bytes give 4128. The clamp stops a sum beyond 32 bits from wrapping to a small number
        // that would pass the flash limit.
        file.codeBytes = uint32_t(std::min<uint64_t>(std::max<uint64_t>(file.codeBytes,
                                                                        physical + fileSize),
                                                     UINT32_MAX));
        if (flags & elfExecuteFlag) hasCode = true;
    }

    // The emulator's reader goes by sections: .text and .data fill the flash, .eeprom
    // the EEPROM; each must lie in the file and fit, whatever the segments say.
    const uint64_t shOffset = le32(b, 32);
    const uint16_t shSize = le16(b, 46);
    const uint16_t shCount = le16(b, 48);
    const uint16_t shNames = le16(b, 50);
    // A file without a section table skips these checks and is judged by its segments and
    // architecture alone.
    if (shCount > 0) {
        if (shSize < 40 || !within(b, shOffset, uint64_t(shSize) * shCount) || shNames >= shCount)
            return fail("a damaged ELF file (its section table)");
        const uint64_t namesHeader = shOffset + uint64_t(shNames) * shSize;
        const uint64_t namesAt = le32(b, namesHeader + 16);
        const uint64_t namesSize = le32(b, namesHeader + 20);
        if (!within(b, namesAt, namesSize)) return fail("a damaged ELF file (its section names)");
        uint64_t flashFromSections = 0;
        std::vector<std::string> tags; // simavr's, the toolchain's: each must name the chip
        for (uint16_t i = 0; i < shCount; ++i) {
            const uint64_t sh = shOffset + uint64_t(i) * shSize;
            const uint32_t nameOffset = le32(b, sh);
            const uint32_t type = le32(b, sh + 4);
            const uint64_t offset = le32(b, sh + 16);
            const uint64_t size = le32(b, sh + 20);
            const std::string section =
                nameOffset < namesSize ? nameAt(b, namesAt + nameOffset, namesAt + namesSize) : "";
            // A no-bits section states a size but stores nothing in the file, so its range is not
            // checked.
            if (type != elfNoBits && size > 0 && !within(b, offset, size))
                return fail("a damaged ELF file (section " + section + " past its end)");
            if (section == ".text" || section == ".data")
                flashFromSections += size;
            else if (section == ".eeprom" && size > eepromBytes)
                return fail("its EEPROM data (" + std::to_string(size) +
                            " bytes) do not fit the ATmega328P's 1024");
            else if (section == ".mmcu" && type != elfNoBits)
                tags.push_back(mmcuName(b, offset, size));
            else if (section == ".note.gnu.avr.deviceinfo" && type != elfNoBits)
                tags.push_back(deviceNoteName(b, offset, size));
        }
        // Takes the larger of the two measures, so neither segments nor sections can hide code
        // that overflows the flash.
        file.codeBytes =
            uint32_t(std::min<uint64_t>(std::max<uint64_t>(file.codeBytes, flashFromSections),
                                        UINT32_MAX));
        for (const std::string& tag : tags) {
            if (tag.empty()) continue;
            // A name that differs from chipName replaces one that matches, and a match never
            // replaces a differing one. Whatever the order of the tags, one foreign name is enough
            // to refuse the file.
            if (file.chip.empty() || lowered(tag) != chipName) file.chip = tag;
        }
    }
    if (!hasCode) return fail("has no code");
    // A file that names no chip passes on its architecture alone.
    if (!file.chip.empty() && lowered(file.chip) != chipName)
        return fail("built for the " + file.chip + ", not the ATmega328P");
    if (file.codeBytes > chipFlashBytes)
        return fail(std::to_string(file.codeBytes) + " bytes of code do not fit the ATmega328P's " +
                    std::to_string(chipFlashBytes));
    return file;
}

// Gives -1 for a character that is no hex digit; callers must test for it before shifting.
int hexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<FirmwareFile> checkHex(const std::string& name, const std::vector<uint8_t>& b,
                                     std::string& error) {
    FirmwareFile file;
    file.kind = FirmwareFile::Kind::IntelHex;
    // Starts as erased flash, so gaps between records read as 0xFF.
    file.flash.assign(chipFlashBytes, 0xFF);
    // Added to the offset of each data record until another address record replaces it.
    uint64_t base = 0;
    bool ended = false;
    bool anyCode = false;
    size_t at = 0;
    int lineNumber = 0;
    auto fail = [&](const std::string& why) -> std::optional<FirmwareFile> {
        error = name + ": " + why;
        return std::nullopt;
    };
    while (at < b.size()) {
        size_t end = at;
        while (end < b.size() && b[end] != '\n')
            ++end;
        size_t stop = end;
        // Trims trailing blanks and the carriage return of DOS line ends, which would upset the
        // length test below.
        while (stop > at && (b[stop - 1] == '\r' || b[stop - 1] == ' ' || b[stop - 1] == '\t'))
            --stop;
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber);
        if (stop > at) {
            if (ended) return fail(where + ": text after the end-of-file record");
            // A record is a colon and pairs of digits, hence an odd length. The shortest has five
            // bytes (length, two of address, type, checksum), so 1 + 2 * 5 = 11 characters, as in
            // :00000001FF.
            if (b[at] != ':' || (stop - at) % 2 != 1 || stop - at < 11)
                return fail(where + ": not an Intel HEX record");
            std::vector<uint8_t> record;
            for (size_t i = at + 1; i < stop; i += 2) {
                const int high = hexDigit(b[i]);
                const int low = hexDigit(b[i + 1]);
                if (high < 0 || low < 0) return fail(where + ": not an Intel HEX record");
                record.push_back(uint8_t(high << 4 | low));
            }
            const size_t length = record[0];
            // The five bytes around the data must be there exactly, which also keeps the reads of
            // data[i] inside the record.
            if (record.size() != length + 5) return fail(where + ": its length is wrong");
            uint8_t sum = 0;
            for (uint8_t byte : record)
                sum = uint8_t(sum + byte);
            // The checksum byte brings the sum to zero modulo 256: for :00000001FF, 0x01 + 0xFF =
            // 0x100, which leaves 0.
            if (sum != 0) return fail(where + ": wrong checksum");
            const uint32_t offset = uint32_t(record[1]) << 8 | record[2];
            const uint8_t type = record[3];
            const uint8_t* data = record.data() + 4;
            switch (type) {
            case 0:
                for (size_t i = 0; i < length; ++i) {
                    const uint64_t address = base + offset + i;
                    // Tested before the write, since the image has exactly chipFlashBytes entries.
                    if (address >= chipFlashBytes)
                        return fail("code at address " + std::to_string(address) +
                                    " does not fit the ATmega328P's " +
                                    std::to_string(chipFlashBytes) + " bytes");
                    file.flash[address] = data[i];
                    // The highest address written plus one, so records may come in any order. If
                    // two cover the same address, the later one wins.
                    file.codeBytes = std::max(file.codeBytes, uint32_t(address + 1));
                    if (data[i] != 0xFF) anyCode = true;
                }
                break;
            case 1:
                ended = true;
                break;
            case 2:
                if (length != 2) return fail(where + ": a bad segment address");
                // A segment counts in units of 16 bytes: 0x0100 gives a base of 0x1000.
                base = (uint64_t(data[0]) << 8 | data[1]) << 4;
                break;
            case 4:
                if (length != 2) return fail(where + ": a bad address");
                // Supplies the upper 16 bits of the address: a value of 1 gives 65536, already
                // outside the flash.
                base = (uint64_t(data[0]) << 8 | data[1]) << 16;
                break;
            case 3:
            case 5: // a start address; the chip starts at its reset vector
                break;
            default:
                return fail(where + ": an unknown record type " + std::to_string(type));
            }
        }
        at = end + 1;
    }
    // The end record is the only sign that a file cut between two lines is incomplete.
    if (!ended) return fail("no end-of-file record (cut short?)");
    // An image of nothing but 0xFF equals an erased chip, so it counts as empty.
    if (!anyCode) return fail("has no code");
    // Drops the erased tail, leaving flash exactly codeBytes long.
    file.flash.resize(file.codeBytes);
    return file;
}

} // namespace

std::optional<FirmwareFile> checkFirmwareBytes(const std::string& name,
                                               const std::vector<uint8_t>& bytes,
                                               std::string& error) {
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0)
        return checkElf(name, bytes, error);
    size_t first = 0;
    while (first < bytes.size() && (bytes[first] == ' ' || bytes[first] == '\t' ||
                                    bytes[first] == '\r' || bytes[first] == '\n'))
        ++first;
    // Passes on the whole buffer, not the part from `first`, so leading empty lines still count in
    // the messages.
    if (first < bytes.size() && bytes[first] == ':') return checkHex(name, bytes, error);
    error = name + ": not a firmware file (neither an AVR ELF file nor Intel HEX)";
    return std::nullopt;
}

std::optional<FirmwareFile> readFirmwareFile(const std::string& path, std::string& error) {
    // Without O_NONBLOCK, opening a named pipe with no writer would hang here, before the file
    // type can be checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the firmware " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // Closes the descriptor on each return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks about the open descriptor, not the path, so the type and size belong to the file that
    // is then read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot read the firmware " + path + ": not a file";
        return std::nullopt;
    }
    // Comes before the allocation, which takes its size from this number.
    if (uint64_t(info.st_size) > mostFileBytes) {
        error = path + ": " + std::to_string(info.st_size) +
                " bytes, too large to be firmware for the ATmega328P";
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(size_t(info.st_size));
    size_t got = 0;
    // A read may return fewer bytes than asked, so it repeats until the size seen by fstat is
    // reached; bytes appended since then are ignored.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended early. It sets no errno, so it gets its own message.
        if (n <= 0) {
            error = "cannot read the firmware " + path + ": " +
                    (n < 0 ? std::strerror(errno) : "it shrank while read");
            return std::nullopt;
        }
        got += size_t(n);
    }
    return checkFirmwareBytes(path, bytes, error);
}

} // namespace zelvo::board
