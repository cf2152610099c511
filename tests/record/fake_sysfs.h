#pragma once

// A machine's serial ports as sysfs and /dev show them, in a folder of the
// test's own: the ports verb is pointed at it instead of "/".
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace zelvo::testing {

class FakeSysfs {
  public:
    FakeSysfs() { QDir(root()).mkpath("dev/serial/by-id"); }
    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const { return dir_.filePath(relative); }

    void write(const QString& relative, const QByteArray& text) const {
        QDir(root()).mkpath(QFileInfo(path(relative)).path());
        QFile file(path(relative));
        if (file.open(QIODevice::WriteOnly)) file.write(text);
    }
    void link(const QString& relative, const QString& target) const {
        QDir(root()).mkpath(QFileInfo(path(relative)).path());
        QFile::link(target, path(relative));
    }

    // A USB serial adapter on port `usbPort` (1-1) with its tty `tty`
    // (ttyUSB0, ttyACM0). A ttyUSB sits below a usb-serial port device, a
    // ttyACM right on the USB interface, as the kernel lays them out.
    void addUsbPort(const QString& tty, const QString& usbPort, const QByteArray& vendor,
                    const QByteArray& product, const QByteArray& manufacturer,
                    const QByteArray& productName, const QByteArray& serial,
                    const QString& driver, const QString& byIdName = {},
                    const QByteArray& latency = {}) const {
        const QString usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/" + usbPort;
        write(usb + "/idVendor", vendor + "\n");
        write(usb + "/idProduct", product + "\n");
        write(usb + "/manufacturer", manufacturer + "\n");
        write(usb + "/product", productName + "\n");
        write(usb + "/serial", serial + "\n");
        link("sys/bus/usb/devices/" + usbPort, "../../../devices/pci0000:00/0000:00:14.0/usb1/" +
                                                    usbPort);
        const QString interface = usb + "/" + usbPort + ":1.0";
        QString device = interface;
        QString up = "../../../../../../";
        if (tty.startsWith("ttyUSB")) {
            device = interface + "/" + tty;
            up += "../";
        }
        QDir(root()).mkpath(device);
        link(device + "/driver", up + "bus/usb-serial/drivers/" + driver);
        if (!latency.isEmpty()) write(device + "/latency_timer", latency + "\n");
        link("sys/class/tty/" + tty + "/device", "../../../" + device.mid(4));
        write("dev/" + tty, "");
        if (!byIdName.isEmpty()) link("dev/serial/by-id/" + byIdName, "../../" + tty);
    }

    // A USB serial chip that is plugged in without a tty (a program took it).
    void addUsbWithoutPort(const QString& usbPort, const QByteArray& vendor,
                           const QByteArray& product) const {
        const QString usb = "sys/devices/pci0000:00/0000:00:14.0/usb1/" + usbPort;
        write(usb + "/idVendor", vendor + "\n");
        write(usb + "/idProduct", product + "\n");
        link("sys/bus/usb/devices/" + usbPort, "../../../devices/pci0000:00/0000:00:14.0/usb1/" +
                                                    usbPort);
    }

    // An on-board UART; newer kernels put a port and a controller device of
    // the serial-base bus between the tty and the UART's own driver.
    void addUart(const QString& tty, const QByteArray& type, bool serialBase = false) const {
        const QString uart = "sys/devices/platform/serial8250." + tty;
        QDir(root()).mkpath(uart);
        link(uart + "/driver", "../../../bus/platform/drivers/serial8250");
        QString device = uart;
        if (serialBase) {
            device = uart + "/" + tty + ":0/" + tty + ":0.0";
            QDir(root()).mkpath(device);
            link(uart + "/" + tty + ":0/driver", "../../../../bus/serial-base/drivers/ctrl");
            link(device + "/driver", "../../../../../bus/serial-base/drivers/port");
        }
        write("sys/class/tty/" + tty + "/type", type + "\n");
        link("sys/class/tty/" + tty + "/device", "../../../" + device.mid(4));
        write("dev/" + tty, "");
    }

    // The four adapters of the field on ttyUSB0..2 and ttyACM0, a UART on
    // ttyS0 and a ttyS1 with no UART behind it.
    void addCommonAdapters() const {
        addUsbPort("ttyUSB0", "1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI",
                   "ftdi_sio", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "16");
        addUsbPort("ttyUSB1", "1-2", "1a86", "7523", "", "USB2.0-Serial", "", "ch341-uart");
        addUsbPort("ttyUSB2", "1-3", "10c4", "ea60", "Silicon Labs", "CP2102 USB to UART", "0001",
                   "cp210x", "usb-Silicon_Labs_CP2102_USB_to_UART_0001-if00-port0");
        addUsbPort("ttyACM0", "1-4", "2341", "0043", "Arduino (www.arduino.cc)", "", "7573",
                   "cdc_acm", "usb-Arduino__www.arduino.cc__0043_7573-if00");
        addUart("ttyS0", "4", true);
        addUart("ttyS1", "0");
    }

    void addBrltty(bool masked) const {
        write("usr/bin/brltty", "");
        write("lib/udev/rules.d/85-brltty.rules", "ACTION==\"add\", GOTO=\"brltty\"\n");
        if (masked) link("etc/udev/rules.d/85-brltty.rules", "/dev/null");
    }

  private:
    QTemporaryDir dir_;
};

} // namespace zelvo::testing
