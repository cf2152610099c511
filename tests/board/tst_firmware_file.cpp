// The firmware loader's checks, on the board's own firmware with one thing changed,
// on HEX text, and on firmware built for other chips.
#include "firmware_file.h"

#include <QFile>
#include <QTest>

#include <cstring>

using namespace zelvo::board;

Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

std::vector<uint8_t> fileBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = file.readAll();
    return std::vector<uint8_t>(all.begin(), all.end());
}

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// The board's ELF with every loadable segment's execute flag taken away: data only.
std::vector<uint8_t> withoutCode(std::vector<uint8_t> b) {
    const uint32_t phOffset = get32(b, 28);
    const uint16_t count = uint16_t(b[44] | b[45] << 8);
    for (uint16_t i = 0; i < count; ++i)
        put32(b, phOffset + 32u * i + 24, get32(b, phOffset + 32u * i + 24) & ~1u);
    return b;
}

// The board's ELF whose first loadable segment claims to lie at `address`.
std::vector<uint8_t> codeAt(std::vector<uint8_t> b, uint32_t address) {
    put32(b, get32(b, 28) + 12, address);
    return b;
}

// The board's ELF with the named section's type and file offset changed.
std::vector<uint8_t> withSection(std::vector<uint8_t> b, const char* name, uint32_t type,
                                 uint32_t offset) {
    const uint32_t table = get32(b, 32);
    const uint16_t count = uint16_t(b[48] | b[49] << 8);
    const uint16_t names = uint16_t(b[50] | b[51] << 8);
    const uint32_t namesAt = get32(b, table + 40u * names + 16);
    for (uint16_t i = 0; i < count; ++i) {
        const uint32_t header = table + 40u * i;
        if (std::strcmp(reinterpret_cast<const char*>(b.data()) + namesAt + get32(b, header),
                        name) == 0) {
            put32(b, header + 4, type);
            put32(b, header + 16, offset);
        }
    }
    return b;
}

std::vector<uint8_t> text(const char* t) {
    return std::vector<uint8_t>(t, t + std::strlen(t));
}

// One Intel HEX record with its checksum.
std::string record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    uint8_t sum = uint8_t(data.size()) + uint8_t(address >> 8) + uint8_t(address) + type;
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, ":%02X%04X%02X", unsigned(data.size()), unsigned(address),
                  unsigned(type));
    std::string line = buffer;
    for (uint8_t byte : data) {
        std::snprintf(buffer, sizeof buffer, "%02X", unsigned(byte));
        line += buffer;
        sum = uint8_t(sum + byte);
    }
    std::snprintf(buffer, sizeof buffer, "%02X\n", unsigned(uint8_t(-sum)));
    return line + buffer;
}

const std::string hexEnd = ":00000001FF\n";

std::vector<uint8_t> hex(const std::string& t) {
    return std::vector<uint8_t>(t.begin(), t.end());
}

} // namespace

class TestFirmwareFile : public QObject {
    Q_OBJECT
  private slots:
    void checks_data();
    void checks();
    void hexFillsTheFlash();
    void files_data();
    void files();
};

void TestFirmwareFile::checks_data() {
    QTest::addColumn<std::vector<uint8_t>>("bytes");
    QTest::addColumn<QString>("problem"); // empty: accepted
    const std::vector<uint8_t> elf = fileBytes(ZELVO_FIRMWARE_ELF);
    QVERIFY(elf.size() > 1000);
    const std::vector<uint8_t> board = fileBytes(ZELVO_FIRMWARE_HEX);
    QVERIFY(board.size() > 1000);

    QTest::newRow("the board's ELF") << elf << "";
    QTest::newRow("the board's HEX") << board << "";
    std::vector<uint8_t> b = elf;
    put16(b, 18, 62);
    QTest::newRow("ELF for another processor") << b << "for another processor (machine 62)";
    b = elf;
    b[4] = 2;
    QTest::newRow("64-bit ELF") << b << "for another processor";
    b = elf;
    put32(b, 36, 6);
    QTest::newRow("ELF for avr6") << b << "architecture avr6";
    b = elf;
    put16(b, 16, 1);
    QTest::newRow("object file") << b << "not a linked AVR program";
    QTest::newRow("data only") << withoutCode(elf) << "has no code";
    QTest::newRow("code past 32 KiB") << codeAt(elf, 0x7F00) << "do not fit the ATmega328P's 32768";
    QTest::newRow("cut short") << std::vector<uint8_t>(elf.begin(), elf.begin() + 40)
                               << "cut short";
    QTest::newRow("cut in its segments")
        << std::vector<uint8_t>(elf.begin(), elf.begin() + 200) << "damaged ELF file";
    b = elf;
    put32(b, 32, 0xFFFFFF00u);
    QTest::newRow("section table past the end") << b << "damaged ELF file";

    // Found by fuzzing: a chip tag whose section claims no room in the file, placed
    // past its end.
    constexpr uint32_t noBits = 8;
    QTest::newRow("device note past the end, as if empty")
        << withSection(elf, ".note.gnu.avr.deviceinfo", noBits, 0x7FFFFFF0) << "";
    QTest::newRow("device note past the end")
        << withSection(elf, ".note.gnu.avr.deviceinfo", 7, 0x7FFFFFF0) << "damaged ELF file";

    QTest::newRow("text") << text("K\n") << "not a firmware file";
    QTest::newRow("empty") << std::vector<uint8_t>() << "not a firmware file";
    std::string crlf = record(0, 0, {0x0C, 0x94, 0x34, 0x00});
    crlf.insert(crlf.size() - 1, "\r");
    QTest::newRow("HEX, CRLF lines") << hex(crlf + ":00000001FF\r\n") << "";
    QTest::newRow("HEX, a good record")
        << hex(record(0, 0, {0x0C, 0x94, 0x34, 0x00}) + hexEnd) << "";
    QTest::newRow("HEX without its end")
        << hex(record(0, 0, {0x0C, 0x94, 0x34, 0x00})) << "no end-of-file record";
    std::string bad = record(0, 0, {0x0C, 0x94, 0x34, 0x00});
    bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
    QTest::newRow("HEX, checksum off by one") << hex(bad + hexEnd) << "line 1: wrong checksum";
    QTest::newRow("HEX, length that lies")
        << hex(":05000000AABB96\n" + hexEnd) << "line 1: its length is wrong";
    QTest::newRow("HEX, not hex digits") << hex(":0200000GG0C94\n" + hexEnd) << "line 1:";
    QTest::newRow("HEX, code at 32 KiB")
        << hex(record(0, 0x7FFE, {1, 2, 3}) + hexEnd) << "address 32768 does not fit";
    QTest::newRow("HEX, code at 64 KiB by an extended address")
        << hex(record(4, 0, {0x00, 0x01}) + record(0, 0, {1, 2}) + hexEnd)
        << "address 65536 does not fit";
    QTest::newRow("HEX, code at 1 MiB by a segment address")
        << hex(record(2, 0, {0x10, 0x00}) + record(0, 0, {1, 2}) + hexEnd)
        << "address 65536 does not fit";
    QTest::newRow("HEX, erased flash only")
        << hex(record(0, 0, {0xFF, 0xFF}) + hexEnd) << "has no code";
    QTest::newRow("HEX, nothing but its end") << hex(hexEnd) << "has no code";
    QTest::newRow("HEX, unknown record")
        << hex(record(7, 0, {1}) + hexEnd) << "unknown record type 7";
    QTest::newRow("HEX, records after its end")
        << hex(hexEnd + record(0, 0, {1})) << "after the end-of-file record";
}

void TestFirmwareFile::checks() {
    QFETCH(std::vector<uint8_t>, bytes);
    QFETCH(QString, problem);
    std::string error;
    const auto file = checkFirmwareBytes("fw", bytes, error);
    if (problem.isEmpty()) {
        QVERIFY2(file, error.c_str());
        QVERIFY(file->codeBytes > 0 && file->codeBytes <= chipFlashBytes);
    } else {
        QVERIFY(!file);
        QVERIFY2(QString::fromStdString(error).contains(problem), error.c_str());
        QVERIFY(error.rfind("fw: ", 0) == 0);
    }
}

void TestFirmwareFile::hexFillsTheFlash() {
    // The board's HEX gives the same flash as its ELF's code and data.
    std::string error;
    const auto fromHex = checkFirmwareBytes("hex", fileBytes(ZELVO_FIRMWARE_HEX), error);
    QVERIFY2(fromHex, error.c_str());
    const auto fromElf = checkFirmwareBytes("elf", fileBytes(ZELVO_FIRMWARE_ELF), error);
    QVERIFY2(fromElf, error.c_str());
    QCOMPARE(fromHex->codeBytes, fromElf->codeBytes);
    QCOMPARE(fromHex->flash.size(), size_t(fromHex->codeBytes));
    QCOMPARE(QString::fromStdString(fromElf->chip), QString("atmega328p"));
    // The reset vector is a JMP.
    QCOMPARE(fromHex->flash[0], uint8_t(0x0C));
    QCOMPARE(fromHex->flash[1], uint8_t(0x94));

    // Gaps between records stay erased.
    const auto gap = checkFirmwareBytes(
        "gap", hex(record(0, 0, {0x0C, 0x94}) + record(0, 6, {0xAA}) + hexEnd), error);
    QVERIFY2(gap, error.c_str());
    QCOMPARE(gap->flash, (std::vector<uint8_t>{0x0C, 0x94, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA}));
}

void TestFirmwareFile::files_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("problem");
    const QString dir = QStringLiteral(AVR_FIXTURE_DIR) + "/avr_";
    QTest::newRow("a program for the PC") << "/bin/true" << "for another processor";
    QTest::newRow("ATtiny85, no chip tag") << dir + "tiny85_untagged.elf" << "avr25";
    QTest::newRow("ATmega2560, no chip tag") << dir + "mega2560_untagged.elf" << "avr6";
    QTest::newRow("ATmega2560") << dir + "mega2560.elf" << "avr6";
    QTest::newRow("60 KB of avr5 code, no chip tag")
        << dir + "big_avr5_untagged.elf" << "bytes of code do not fit the ATmega328P's 32768";
    QTest::newRow("simavr's chip tag names another chip")
        << dir + "tagged_other_chip.elf" << "built for the atmega2560";
    QTest::newRow("a folder") << QString(AVR_FIXTURE_DIR) << "not a file";
    QTest::newRow("missing") << dir + "nothing.elf" << "No such file";
    QTest::newRow("a device") << "/dev/null" << "not a file";
}

void TestFirmwareFile::files() {
    QFETCH(QString, path);
    QFETCH(QString, problem);
    std::string error;
    QVERIFY(!readFirmwareFile(path.toStdString(), error));
    QVERIFY2(QString::fromStdString(error).contains(problem), error.c_str());
    QVERIFY2(QString::fromStdString(error).contains(path), error.c_str());
}

QTEST_GUILESS_MAIN(TestFirmwareFile)
#include "tst_firmware_file.moc"
