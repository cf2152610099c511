// Which USB adapter a serial device belongs to, read from sysfs trees made as
// the kernel lays them out for common adapters, and for devices off USB.
#include "tavrel_sysfs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Each row is built as a real folder tree in a temporary place, and tavrelUsbIdentity is then
// asked about the terminal's folder in it.
class TestTavrelSysfs : public QObject {
    Q_OBJECT
  private slots:
    void usbIdentity_data();
    void usbIdentity();
};

void TestTavrelSysfs::usbIdentity_data() {
    QTest::addColumn<QStringList>("files"); // "path=content", under devices/
    QTest::addColumn<QString>("tty");       // the device's folder, under devices/
    QTest::addColumn<QString>("identity");
    // The folder 1-1.4 stands for the USB device and holds its ids; 1-1.4:1.0 below it is one
    // interface of that device, with a number of its own.
    const QString hub = "pci0000:00/0000:00:14.0/usb1/1-1/1-1.4/";
    QTest::newRow("an adapter with a serial number")
        << QStringList{hub + "idVendor=0403\n", hub + "idProduct=6001\n",
                       hub + "serial=A10K3XYZ\n", hub + "1-1.4:1.0/bInterfaceNumber=00\n"}
        << hub + "1-1.4:1.0/ttyUSB0/tty/ttyUSB0" << "0403:6001 A10K3XYZ 00";
    // The port takes the place of the serial number, and the @ keeps it from being mistaken for
    // one. Such an adapter gets another identity when it is plugged in elsewhere.
    QTest::newRow("an adapter without one: its USB port")
        << QStringList{hub + "idVendor=1a86\n", hub + "idProduct=7523\n",
                       hub + "1-1.4:1.0/bInterfaceNumber=00\n"}
        << hub + "1-1.4:1.0/ttyUSB0/tty/ttyUSB0" << "1a86:7523 @1-1.4 00";
    // Both ports share the ids and the serial number, so only the interface number tells them
    // apart.
    QTest::newRow("the second port of a two-port adapter")
        << QStringList{hub + "idVendor=0403\n", hub + "idProduct=6010\n", hub + "serial=FT2\n",
                       hub + "1-1.4:1.1/bInterfaceNumber=01\n"}
        << hub + "1-1.4:1.1/ttyUSB1/tty/ttyUSB1" << "0403:6010 FT2 01";
    // Here the tty folder lies directly under the interface, without a ttyUSB0 folder between, so
    // the ids are one level nearer than in the rows above.
    QTest::newRow("a board of its own USB class")
        << QStringList{hub + "idVendor=2341\n", hub + "idProduct=0043\n", hub + "serial=7523\n",
                       hub + "1-1.4:1.0/bInterfaceNumber=00\n"}
        << hub + "1-1.4:1.0/tty/ttyACM0" << "2341:0043 7523 00";
    QTest::newRow("a virtual terminal") << QStringList{"virtual/tty/tty20/dev=4:20\n"}
                                        << "virtual/tty/tty20" << "";
    // A file called vendor is not idVendor and must not make the device a USB one.
    QTest::newRow("a UART on the board")
        << QStringList{"platform/serial8250/vendor=0x8086\n"} << "platform/serial8250/tty/ttyS0"
        << "";
}

void TestTavrelSysfs::usbIdentity() {
    QFETCH(QStringList, files);
    QFETCH(QString, tty);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString devices = dir.filePath("devices");
    // The terminal's folder is made by itself, as the rows list only files and none of them lies
    // in the ttyUSB or ttyACM folders.
    QVERIFY(QDir().mkpath(devices + "/" + tty));
    for (const QString& file : files) {
        const QString path = devices + "/" + file.section('=', 0, 0);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // All after the first = is content, even a further =. The file is closed, and its content
        // written out, when out leaves scope, which is before the function reads the tree.
        out.write(file.section('=', 1).toUtf8());
    }
    // No row expects this text, so a call that leaves the buffer alone fails.
    char identity[512] = "not set";
    tavrelUsbIdentity(QFile::encodeName(devices + "/" + tty).constData(), identity,
                      sizeof identity);
    QTEST(QString::fromUtf8(identity), "identity");
}

QTEST_APPLESS_MAIN(TestTavrelSysfs)
#include "tst_tavrel_sysfs.moc"
