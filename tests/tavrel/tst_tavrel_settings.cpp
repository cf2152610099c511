/*
 * Checks how a line setting such as "COM1:9600,N,8,1" is turned into a device path, a speed, a
 * parity, data bits and stop bits, and from those into termios flags. One table holds texts that
 * must parse, with every value expected from them, and another holds texts that must be refused.
 * The limits of the path buffer are tested apart, because their texts are built from
 * TAVREL_PATH_SIZE. The table of speed codes is tested on its own, so the parsing test can use
 * tavrelSpeedCode as its reference.
 */
#include "tavrel_settings.h"

#include <QTest>

#include <string>
#include <termios.h>

class TestTavrelSettings : public QObject {
    Q_OBJECT
  private slots:
    void wellFormed_data();
    void wellFormed();
    void malformed_data();
    void malformed();
    void longPathRefused();
    void speedCodes_data();
    void speedCodes();
};

// A row gives the text and all it should yield. The frame column holds the termios flags for
// character size, parity and stop bits together, so a flag too many fails as well as one too few.
void TestTavrelSettings::wellFormed_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("baud");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<uint>("frame");

    // COM ports count from 1 and ttyS devices from 0, so COM2 is /dev/ttyS1.
    QTest::newRow("console default") << QByteArray("COM2:1000000,N,8,1") << QByteArray("/dev/ttyS1")
                                     << 1000000 << 'N' << 8 << 1 << uint(CS8);
    QTest::newRow("COM1") << QByteArray("COM1:9600,N,8,1") << QByteArray("/dev/ttyS0") << 9600
                          << 'N' << 8 << 1 << uint(CS8);
    QTest::newRow("COM10") << QByteArray("COM10:9600,N,8,1") << QByteArray("/dev/ttyS9") << 9600
                           << 'N' << 8 << 1 << uint(CS8);
    // The highest COM number taken; COM10000 is among the refused texts.
    QTest::newRow("COM9999") << QByteArray("COM9999:9600,N,8,1") << QByteArray("/dev/ttyS9998")
                             << 9600 << 'N' << 8 << 1 << uint(CS8);
    QTest::newRow("com in lower case") << QByteArray("com3:9600,N,8,1") << QByteArray("/dev/ttyS2")
                                       << 9600 << 'N' << 8 << 1 << uint(CS8);
    // A bare name gets /dev/ in front. Even parity sets PARENB alone, and two stop bits set
    // CSTOPB.
    QTest::newRow("bare name") << QByteArray("ttyUSB0:115200,E,7,2") << QByteArray("/dev/ttyUSB0")
                               << 115200 << 'E' << 7 << 2 << uint(CS7 | PARENB | CSTOPB);
    // Without a digit after COM the name is not a port number, and it goes through the bare name
    // rule instead of being refused.
    QTest::newRow("COM without number is a bare name")
        << QByteArray("COMX:9600,N,8,1") << QByteArray("/dev/COMX") << 9600 << 'N' << 8 << 1
        << uint(CS8);
    // Only the names "." and ".." as a whole are refused, since they would lead to a folder; dots
    // at the start of a longer name are kept.
    QTest::newRow("dots inside a bare name")
        << QByteArray("..ttyS0:9600,N,8,1") << QByteArray("/dev/..ttyS0") << 9600 << 'N' << 8 << 1
        << uint(CS8);
    QTest::newRow("by-id path as is")
        << QByteArray("/dev/serial/by-id/x:1000000,N,8,1") << QByteArray("/dev/serial/by-id/x")
        << 1000000 << 'N' << 8 << 1 << uint(CS8);
    // The path reaches to the last colon. Splitting at the first one would leave
    // "/dev/serial/by-path/pci-0000" and a speed of "00".
    QTest::newRow("path with colons")
        << QByteArray("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0:1000000,N,8,1")
        << QByteArray("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0") << 1000000 << 'N'
        << 8 << 1 << uint(CS8);
    // A relative path with a slash stays as written, without /dev/ in front.
    QTest::newRow("relative path")
        << QByteArray("./board-link:1000000,N,8,1") << QByteArray("./board-link") << 1000000 << 'N'
        << 8 << 1 << uint(CS8);
    // The parity letter is stored in upper case whatever the text has. Odd parity needs PARENB as
    // well as PARODD, because PARODD only chooses the kind of parity that PARENB turns on.
    QTest::newRow("lowest speed, odd in lower case")
        << QByteArray("ttyS0:50,o,5,1") << QByteArray("/dev/ttyS0") << 50 << 'O' << 5 << 1
        << uint(CS5 | PARENB | PARODD);
    QTest::newRow("highest speed, even in lower case")
        << QByteArray("ttyS0:4000000,e,6,2") << QByteArray("/dev/ttyS0") << 4000000 << 'E' << 6 << 2
        << uint(CS6 | PARENB | CSTOPB);
}

void TestTavrelSettings::wellFormed() {
    QFETCH(QByteArray, text);
    TavrelSettings settings;
    QVERIFY(tavrelParseSettings(text.constData(), &settings));
    QTEST(QByteArray(settings.path), "path");
    QTEST(int(settings.baud), "baud");
    // The code is compared with the function's own answer for the same speed, which shows that the
    // two fields of the settings agree.
    QCOMPARE(settings.speed, tavrelSpeedCode(settings.baud));
    QTEST(settings.parity, "parity");
    QTEST(settings.dataBits, "dataBits");
    QTEST(settings.stopBits, "stopBits");
    QTEST(uint(tavrelFrameFlags(&settings)), "frame");
}

// Each row breaks one rule and keeps the rest of the text well formed where it can, so that a rule
// that has gone missing shows up by the name of its row.
void TestTavrelSettings::malformed_data() {
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("empty name") << QByteArray(":1000000,N,8,1");
    QTest::newRow("no colon") << QByteArray("COM3");
    QTest::newRow("nothing after colon") << QByteArray("COM3:");
    QTest::newRow("speed only") << QByteArray("COM3:1000000");
    QTest::newRow("no stop bits") << QByteArray("COM3:1000000,N,8");
    QTest::newRow("trailing comma") << QByteArray("COM3:1000000,N,8,1,");
    QTest::newRow("extra field") << QByteArray("COM3:1000000,N,8,1,0");
    QTest::newRow("empty field") << QByteArray("COM3:1000000,N,,1");
    QTest::newRow("empty speed") << QByteArray("COM3:,N,8,1");
    // With the last colon as the divider, nothing is left here for the speed and the fields after
    // it.
    QTest::newRow("trailing colon") << QByteArray("COM3:1000000,N,8,1:");
    QTest::newRow("non-standard speed") << QByteArray("COM3:1000001,N,8,1");
    // In termios B0 asks to hang up the line, and it is also what tavrelSpeedCode gives for a
    // speed it does not know, so zero cannot be accepted as a speed.
    QTest::newRow("speed zero hangs up") << QByteArray("COM3:0,N,8,1");
    QTest::newRow("speed above 4000000") << QByteArray("COM3:5000000,N,8,1");
    QTest::newRow("speed with exponent") << QByteArray("COM3:1e6,N,8,1");
    QTest::newRow("speed with sign") << QByteArray("COM3:+9600,N,8,1");
    QTest::newRow("negative speed") << QByteArray("COM3:-9600,N,8,1");
    // Numbers have one spelling: a leading zero is refused here, in the data bits and in the COM
    // number.
    QTest::newRow("speed with leading zero") << QByteArray("COM3:09600,N,8,1");
    // This is 2 to the power of 64 plus 9600. A 64-bit number that wraps round would end as 9600,
    // a speed that is otherwise accepted.
    QTest::newRow("speed overflowing") << QByteArray("COM3:18446744073709561216,N,8,1");
    QTest::newRow("parity X") << QByteArray("COM3:9600,X,8,1");
    QTest::newRow("parity spelled out") << QByteArray("COM3:9600,NONE,8,1");
    QTest::newRow("mark parity") << QByteArray("COM3:9600,M,8,1");
    QTest::newRow("4 data bits") << QByteArray("COM3:9600,N,4,1");
    QTest::newRow("9 data bits") << QByteArray("COM3:9600,N,9,1");
    QTest::newRow("data bits 08") << QByteArray("COM3:9600,N,08,1");
    QTest::newRow("0 stop bits") << QByteArray("COM3:9600,N,8,0");
    QTest::newRow("3 stop bits") << QByteArray("COM3:9600,N,8,3");
    QTest::newRow("1.5 stop bits") << QByteArray("COM3:9600,N,8,1.5");
    QTest::newRow("blank before speed") << QByteArray("COM3: 9600,N,8,1");
    QTest::newRow("blank after speed") << QByteArray("COM3:9600 ,N,8,1");
    QTest::newRow("trailing blank") << QByteArray("COM3:9600,N,8,1 ");
    // A line read from a file must have its line end removed by the caller before it is parsed.
    QTest::newRow("trailing line end") << QByteArray("COM3:9600,N,8,1\n");
    QTest::newRow("leading blank") << QByteArray(" COM3:9600,N,8,1");
    QTest::newRow("blank in name") << QByteArray("COM 3:9600,N,8,1");
    QTest::newRow("tab in path") << QByteArray("/dev/tty\tS0:9600,N,8,1");
    QTest::newRow("COM0") << QByteArray("COM0:9600,N,8,1");
    QTest::newRow("COM01") << QByteArray("COM01:9600,N,8,1");
    QTest::newRow("COM10000") << QByteArray("COM10000:9600,N,8,1");
    // Once a digit follows COM, the rest must be digits too; the text does not fall back to the
    // bare name /dev/COM3x.
    QTest::newRow("COM with letters after digits") << QByteArray("COM3x:9600,N,8,1");
    QTest::newRow("dot") << QByteArray(".:9600,N,8,1");
    QTest::newRow("dot dot") << QByteArray("..:9600,N,8,1");
}

void TestTavrelSettings::malformed() {
    QFETCH(QByteArray, text);
    TavrelSettings settings;
    // Only the refusal is checked. The settings start out uninitialised, so nothing may be read
    // from them afterwards.
    QVERIFY(!tavrelParseSettings(text.constData(), &settings));
}

void TestTavrelSettings::longPathRefused() {
    TavrelSettings settings;
    // A null text is refused like a malformed one, without being read.
    QVERIFY(!tavrelParseSettings(nullptr, &settings));

    // The slash and the letters make TAVREL_PATH_SIZE - 1 characters, which with the closing zero
    // fill the buffer exactly.
    const std::string fits = "/" + std::string(TAVREL_PATH_SIZE - 2, 'a');
    QVERIFY(tavrelParseSettings((fits + ":9600,N,8,1").c_str(), &settings));
    QCOMPARE(std::string(settings.path), fits);
    // One more character leaves no room for the closing zero. The path must be refused, not
    // shortened, since a shortened path would name another device.
    QVERIFY(!tavrelParseSettings(("/" + fits + ":9600,N,8,1").c_str(), &settings));

    const std::string bare(TAVREL_PATH_SIZE - 5, 'a'); // "/dev/" makes it one too long
    // The name would fit by itself, so the length has to be checked on the path with its prefix.
    QVERIFY(!tavrelParseSettings((bare + ":9600,N,8,1").c_str(), &settings));
}

void TestTavrelSettings::speedCodes_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<uint>("code");

    // The codes are written with the names from termios.h, because their numeric values belong to
    // the platform and need not equal the speed.
    const struct {
        int baud;
        speed_t code;
    } speeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    // Each row is named after its speed, so a failure tells which pair is wrong.
    for (const auto& speed : speeds)
        QTest::addRow("%d", speed.baud) << speed.baud << uint(speed.code);
    // A speed must match exactly. 135 is not rounded to 134, and 14400 is not moved to 9600 or
    // 19200; both give B0, which here means no code.
    QTest::newRow("near 134") << 135 << uint(B0);
    QTest::newRow("between codes") << 14400 << uint(B0);
    QTest::newRow("zero") << 0 << uint(B0);
}

void TestTavrelSettings::speedCodes() {
    QFETCH(int, baud);
    QTEST(uint(tavrelSpeedCode(baud)), "code");
}

QTEST_APPLESS_MAIN(TestTavrelSettings)
#include "tst_tavrel_settings.moc"
