// The console's plain functions: settings file, reply decoding, meter captions,
// output and scope control arithmetic.
#include "fake_board.h"
#include "meters.h"
#include "number_text.h"
#include "output_controls.h"
#include "port_holder.h"
#include "protocol.h"
#include "scope_controls.h"
#include "scripted_link.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <optional>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zelvo;
using zelvo::testing::ScriptedLink;

// Qt Test keeps table columns as metatypes, so ConsoleEdition has to be known to that system
// before addColumn and QFETCH can use it. The macro specialises a Qt template and must stand at
// global scope, ahead of the first table that has an edition column.
Q_DECLARE_METATYPE(zelvo::ConsoleEdition)

namespace {
const ConsoleEdition standard = ConsoleEdition::Standard;
const ConsoleEdition extended = ConsoleEdition::Extended;
// Decodes as UTF-8. The caption and path comparisons with a degree sign, an umlaut or an ellipsis
// depend on that.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
// The box's text as read, without the marks that keep each path on one line.
QString plain(const std::string& s) {
    // U+2068 opens and U+2069 closes a directional isolate around a path. They are invisible, yet
    // they would make a comparison such as "named in " + path fail. Use q() instead where the
    // marks themselves are under test.
    return q(s).remove(QChar(0x2068)).remove(QChar(0x2069));
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills a
// table, and the slot of the same name then runs once for each row. QFETCH finds a column by the
// variable's name and type, so both must match the addColumn call. A failed QCOMPARE or QVERIFY
// returns from the slot at once, which is why slots that change the process's folder or
// environment, or start children, undo that before they check the text they got.
class TestConsoleLogic : public QObject {
    Q_OBJECT
  private slots:
    void settingsItem_data();
    void settingsItem();
    void settingsFile_data();
    void settingsFile();
    void settingsFileNotRegular();
    void settingsFileNeverOpensADevice();
    void comErrorDetailNamesTheFolder();
    void comErrorCause_data();
    void comErrorCause();
    void comErrorTerminalInUse_data();
    void comErrorTerminalInUse();
    void terminalDevices_data();
    void terminalDevices();
    void comErrorSource_data();
    void comErrorSource();
    void comErrorMenuFile_data();
    void comErrorMenuFile();
    void longPathsElidedInTheMiddle_data();
    void longPathsElidedInTheMiddle();
    void devicePaths_data();
    void devicePaths();
    void holdersLockFirstBoardLeftOut();

    void replyLayouts_data();
    void replyLayouts();
    void argumentsRoundHalfEven_data();
    void argumentsRoundHalfEven();

    void meterCaptions_data();
    void meterCaptions();

    void frequencyOutput_data();
    void frequencyOutput();
    void divider_data();
    void divider();
    void levelsAndPhase_data();
    void levelsAndPhase();
    void waveforms();

    void timeBase_data();
    void timeBase();
    void channelRows_data();
    void channelRows();
    void triggerRows();
};

// The item column matters only where hasItem is true. Rows without an item carry an empty array
// just to fill the column.
void TestConsoleLogic::settingsItem_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("hasItem");
    QTest::addColumn<QByteArray>("item");

    QTest::newRow("empty") << QByteArray() << false << QByteArray();
    QTest::newRow("only blanks and line ends") << QByteArray(" \t\r\n \n") << false << QByteArray();
    QTest::newRow("plain") << QByteArray("COM3") << true << QByteArray("COM3");
    QTest::newRow("second item ignored") << QByteArray("COM5,3") << true << QByteArray("COM5");
    QTest::newRow("quoted") << QByteArray("\"COM7\"") << true << QByteArray("COM7");
    QTest::newRow("quoted with comma")
        << QByteArray("\"/dev/odd,name\",9") << true << QByteArray("/dev/odd,name");
    QTest::newRow("quoted keeps blanks")
        << QByteArray("\" COM7 \"") << true << QByteArray(" COM7 ");
    QTest::newRow("unclosed quote ends at line end")
        << QByteArray("\"COM7\nCOM8") << true << QByteArray("COM7");
    // An empty item still counts as an item, unlike a blank text: the comma shows that the line
    // has fields. The caller then gets an empty name instead of falling back to a default.
    QTest::newRow("leading comma: empty item") << QByteArray(",x") << true << QByteArray();
    QTest::newRow("blanks trimmed") << QByteArray("  COM4  \t,x") << true << QByteArray("COM4");
    QTest::newRow("crlf") << QByteArray("COM6\r\nCOM9\r\n") << true << QByteArray("COM6");
    QTest::newRow("blank lines before") << QByteArray("\n\n  COM6\n") << true << QByteArray("COM6");
    QTest::newRow("device path") << QByteArray("/dev/ttyACM0\n") << true
                                 << QByteArray("/dev/ttyACM0");
    QTest::newRow("inner blank kept") << QByteArray("my port,1") << true << QByteArray("my port");
    // Four bytes go in and three come out, as the comma ends the item. These bytes are not valid
    // UTF-8, so items are compared as QByteArray; decoding them into a QString would change them.
    QTest::newRow("binary passed through")
        << QByteArray("\x01\xff\x80,", 4) << true << QByteArray("\x01\xff\x80", 3);
    // Windows editors start a UTF-8 file with a byte order mark.
    QTest::newRow("byte order mark")
        << QByteArray("\xEF\xBB\xBF/dev/ttyACM0\r\n") << true << QByteArray("/dev/ttyACM0");
    QTest::newRow("byte order mark, quoted")
        << QByteArray("\xEF\xBB\xBF\"COM7\"\r\n") << true << QByteArray("COM7");
    // With the mark taken away only a line end is left, so the text counts as blank and not as an
    // item of three odd bytes.
    QTest::newRow("byte order mark alone")
        << QByteArray("\xEF\xBB\xBF\r\n") << false << QByteArray();
    // The literal is split because a hex escape takes in as many hex digits as follow it: "\xBF3"
    // would be read as one escape, not as the byte BF and the digit 3.
    QTest::newRow("byte order mark later is kept") << QByteArray("COM\xEF\xBB\xBF"
                                                                 "3")
                                                   << true
                                                   << QByteArray("COM\xEF\xBB\xBF"
                                                                 "3");
}

void TestConsoleLogic::settingsItem() {
    QFETCH(QByteArray, text);
    QFETCH(bool, hasItem);
    QFETCH(QByteArray, item);
    // The output starts with a recognisable text, so a function that returns true without storing
    // anything fails the comparison in every row that has an item.
    std::string got = "unchanged";
    // The view is built from pointer and size, so the length comes from the array and not from a
    // search for a terminating null.
    QCOMPARE(firstSettingsItem(std::string_view(text.constData(), text.size()), got), hasItem);
    if (hasItem) QCOMPARE(QByteArray::fromStdString(got), item);
}

// The port column is the name the console ends up with, and fromFile tells whether the file
// supplied it. With no file, an empty one or a blank one the name is COM2 and fromFile is false.
void TestConsoleLogic::settingsFile_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<bool>("fromFile");

    QTest::newRow("no file") << false << QByteArray() << QByteArray("COM2") << false;
    QTest::newRow("empty file") << true << QByteArray() << QByteArray("COM2") << false;
    QTest::newRow("blank lines only")
        << true << QByteArray(" \n\r\n") << QByteArray("COM2") << false;
    QTest::newRow("COM5,3") << true << QByteArray("COM5,3\r\n") << QByteArray("COM5") << true;
    QTest::newRow("quoted COM7") << true << QByteArray("\"COM7\"\n") << QByteArray("COM7") << true;
    // The name equals the default here, so only fromFile can tell that the user chose it. The
    // error text depends on that difference.
    QTest::newRow("names COM2") << true << QByteArray("COM2") << QByteArray("COM2") << true;
    // An empty first item is the file's own answer: the port name stays empty and COM2 does not
    // step in.
    QTest::newRow("leading comma") << true << QByteArray(",x") << QByteArray() << true;
    // A first line of megabytes: only the head is read; the name it yields
    // cannot open, which is the worst outcome a file may have.
    QTest::newRow("huge first line")
        << true << QByteArray(4 << 20, 'A') << QByteArray(8192, 'A') << true;
    // The length is passed because the data has nulls in it, at which a plain C string would end.
    // The literal is split since C is a hex digit and would be drawn into the escape before it.
    // The line feed is at index 9, so left(9) in the row below is the whole first line, embedded
    // null included.
    const QByteArray binary("\x00\x01\xfe"
                            "COM\x80\x00\x9f\n\x02,\xff",
                            12);
    QTest::newRow("binary") << true << binary << binary.left(9) << true;
    QTest::newRow("byte order mark, CRLF") << true
                                           << QByteArray("\xEF\xBB\xBF"
                                                         "COM5\r\n")
                                           << QByteArray("COM5") << true;
}

// Reads one file through both readPortName and readPortSetting, then feeds the setting to
// comErrorDetail. This ties the flags to the sentence the user sees.
void TestConsoleLogic::settingsFile() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, port);
    QFETCH(bool, fromFile);
    QTemporaryDir dir;
    const QString path = dir.filePath("Zelvo.ini");
    // The block also closes the file. QFile buffers its writes, so the readers below might
    // otherwise find it still empty.
    if (exists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QCOMPARE(QByteArray::fromStdString(readPortName(path.toStdString())), port);
    const PortSetting setting = readPortSetting(path.toStdString());
    QCOMPARE(setting.fromFile, fromFile);
    // A file that exists but names no port still counts as found; only fromFile is false then.
    QCOMPARE(setting.fileFound, exists);
    // The box below "COM Error" must not blame a file for a default name.
    const QString detail = plain(comErrorDetail(setting, path.toStdString()));
    // Each of these three comparisons has a bool on both sides, so a sentence that turns up in the
    // wrong row fails as well as one that is absent. For any row exactly one of the three
    // conditions is true. Comparing with the full path works as long as it has at most 60
    // characters, because longer ones are shown elided.
    QCOMPARE(detail.contains("It is named in " + path + "."), fromFile);
    QCOMPARE(detail.startsWith(path + " names no port, so the console tried the default port "
                                      "\"COM2\" (/dev/ttyS1)"),
             exists && !fromFile);
    QCOMPARE(detail.startsWith("No settings file was found at " + path +
                               ", so the console tried the default port \"COM2\" (/dev/ttyS1)"),
             !exists);
}

void TestConsoleLogic::comErrorDetailNamesTheFolder() {
    // The console reads the file from its working folder; a user who started
    // it from a menu must learn which folder that was.
    QTemporaryDir dir;
    // The current folder belongs to the whole process, so it is kept here and put back before the
    // text is checked. Otherwise a failed check would leave later tests in a folder that no longer
    // exists.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    // No failure is passed here, so the detail has no cause to give and says only that the port
    // could not be opened.
    const std::string detail = comErrorDetail({"ttyACM0", true}, "Zelvo.ini");
    QVERIFY(QDir::setCurrent(before));
    // The canonical path is needed because the temporary folder may lie behind a symbolic link,
    // while the system reports the working folder with links resolved.
    const QString absolute = QDir(dir.path()).canonicalPath() + "/Zelvo.ini";
    QVERIFY2(
        plain(detail).contains("\"ttyACM0\" could not be opened. It is named in " + absolute + "."),
        detail.c_str());
    // Uses q() and not plain(), since this line checks that the isolates stand directly at both
    // ends of the path.
    QVERIFY(q(detail).contains(QChar(0x2068) + absolute + QChar(0x2069)));
}

void TestConsoleLogic::settingsFileNotRegular() {
    // A directory or a FIFO in the file's place reads as no file; the FIFO
    // must not block the start-up waiting for a writer.
    QTemporaryDir dir;
    // A directory can be opened for reading but not read like a file, so it must give the default
    // name and not an error or an empty one.
    QVERIFY(QDir(dir.path()).mkdir("Zelvo.ini"));
    QCOMPARE(readPortName(dir.filePath("Zelvo.ini").toStdString()), std::string("COM2"));
    const std::string fifo = dir.filePath("fifo.ini").toStdString();
    // Mode 0600 lets the owner read the FIFO. The default name therefore comes from the kind of
    // file and not from a refused permission.
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    QCOMPARE(readPortName(fifo), std::string("COM2"));
}

void TestConsoleLogic::settingsFileNeverOpensADevice() {
    // Opening a serial device raises DTR, which resets many boards: a settings
    // file that is a link to one must be judged before it is opened. inotify
    // sees every open of the link's target.
    QTemporaryDir dir;
    const std::string target = dir.filePath("target").toStdString();
    // A FIFO stands in for the serial device: it is not a regular file either, and inotify reports
    // an open of it without any hardware being touched.
    QCOMPARE(::mkfifo(target.c_str(), 0600), 0);
    const std::string link = dir.filePath("Zelvo.ini").toStdString();
    QCOMPARE(::symlink(target.c_str(), link.c_str()), 0);
    // IN_NONBLOCK makes a read of an empty queue return -1 at once. Without it the read below
    // would wait forever in just the case that should pass.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    // The watch is set on the target and before the call under test, because inotify reports only
    // what happens after a watch is added.
    QVERIFY(::inotify_add_watch(watch, target.c_str(), IN_OPEN) >= 0);
    const PortSetting setting = readPortSetting(link);
    // The buffer must have room for at least one event. With too small a buffer the read fails as
    // well, which could not be told from an empty queue.
    char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    QCOMPARE(setting.name, std::string("COM2"));
    QVERIFY(!setting.fileFound);
    QVERIFY2(got < 0, "the settings file's target was opened");

    // The same watch does see a regular file being read through a link.
    const std::string regular = dir.filePath("regular").toStdString();
    {
        QFile file(QString::fromStdString(regular));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("COM4\n");
    }
    // This watch is added only after the file has been written and closed, so the test's own open
    // is not counted. The second half is the control: it shows that silence in the first half
    // means no open, not a watch that sees nothing.
    QVERIFY(::inotify_add_watch(watch, regular.c_str(), IN_OPEN) >= 0);
    // symlink fails when the name is already taken, so the old link has to go before the new one
    // is made under the same path.
    QCOMPARE(::unlink(link.c_str()), 0);
    QCOMPARE(::symlink(regular.c_str(), link.c_str()), 0);
    QCOMPARE(readPortSetting(link).name, std::string("COM4"));
    QVERIFY(::read(watch, events, sizeof events) > 0);
    ::close(watch);
}

// Each row pairs a port name and an errno value with pieces of text that must all occur in the
// detail. Holders matter to the EBUSY rows; the others leave the list empty.
void TestConsoleLogic::comErrorCause_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("error");
    QTest::addColumn<QStringList>("holders");
    QTest::addColumn<QStringList>("says");

    QTest::newRow("does not exist") << "/dev/ttyACM0" << ENOENT << QStringList()
                                    << QStringList{"The port \"/dev/ttyACM0\" does not exist",
                                                   "plugged in", "ls /dev/serial/by-id/"};
    // A name that is not a path is followed by the device it stands for in brackets. The row above
    // has a full path and so shows it once.
    QTest::newRow("does not exist, bare name")
        << "ttyUSB3" << ENOENT << QStringList()
        << QStringList{"The port \"ttyUSB3\" (/dev/ttyUSB3) does not exist"};
    QTest::newRow("not a serial port") << "/dev/null" << ENOTTY << QStringList()
                                       << QStringList{"\"/dev/null\" is not a serial port"};
    QTest::newRow("held, holder known")
        << "COM1" << EBUSY << QStringList{"minicom (pid 4242)", "Zelvo2 (pid 77)"}
        << QStringList{"Another program holds the port \"COM1\" (/dev/ttyS0): "
                       "minicom (pid 4242), Zelvo2 (pid 77)."};
    // With no holder known the text gives the fuser command instead, with the device path filled
    // in, so the user can look for the program himself.
    QTest::newRow("held, holder hidden")
        << "/dev/ttyACM0" << EBUSY << QStringList()
        << QStringList{"Another program holds the port \"/dev/ttyACM0\"", "fuser -v /dev/ttyACM0"};
    QTest::newRow("permission denied") << "/dev/ttyACM0" << EACCES << QStringList()
                                       << QStringList{"You may not open the port \"/dev/ttyACM0\"",
                                                      "group dialout", "log in again"};
    QTest::newRow("not permitted")
        << "/dev/ttyACM0" << EPERM << QStringList()
        << QStringList{"You may not open the port \"/dev/ttyACM0\"", "group dialout"};
    // EINVAL has two meanings here, told apart by the name. "/dev/ttyS0" leads to a device, so the
    // line settings were refused. The names "" and "my port" in the rows below lead to none, so
    // the name itself is at fault.
    QTest::newRow("line settings refused")
        << "/dev/ttyS0" << EINVAL << QStringList()
        << QStringList{"The port \"/dev/ttyS0\" refused the line settings (1,000,000 baud"};
    QTest::newRow("no port name at all")
        << "" << EINVAL << QStringList()
        << QStringList{"\"\" is not a port name", "for example /dev/ttyACM0"};
    QTest::newRow("a blank in the name")
        << "my port" << EINVAL << QStringList() << QStringList{"\"my port\" is not a port name"};
    // The expected text stops at the opening bracket, so whatever explanation follows it is left
    // unchecked.
    QTest::newRow("another cause")
        << "/dev/ttyACM0" << EIO << QStringList()
        << QStringList{"The serial port \"/dev/ttyACM0\" could not be opened ("};
}

// The setting is passed as found and named in the file, so every row gets the text for a port the
// user chose. comErrorSource covers the default port.
void TestConsoleLogic::comErrorCause() {
    QFETCH(QString, port);
    QFETCH(int, error);
    QFETCH(QStringList, holders);
    QFETCH(QStringList, says);
    OpenFailure failure{error, {}};
    for (const QString& holder : holders)
        failure.holders.push_back(holder.toStdString());
    const QString detail =
        plain(comErrorDetail({port.toStdString(), true, true}, "/x/Zelvo.ini", failure));
    for (const QString& text : says)
        QVERIFY2(detail.contains(text), qPrintable(detail));
    QVERIFY2(detail.contains("It is named in /x/Zelvo.ini."), qPrintable(detail));
    // The group advice belongs to a refused permission alone; elsewhere it
    // sends the user the wrong way.
    QCOMPARE(detail.contains("dialout"), error == EACCES || error == EPERM || error == EIO);
    // A missing or forbidden port: the recorder lists what there is.
    QCOMPARE(detail.contains("zelvo-record ports"),
             error == ENOENT || error == EACCES || error == EPERM);
}

// The library refuses a terminal that someone uses with ENOTTY; the detail
// says what it is, whether Zelvo.ini named it or it was the default port.
void TestConsoleLogic::comErrorTerminalInUse_data() {
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("says");
    QTest::newRow("named in the file") << true << true
                                       << "\"/dev/pts/3\" is a terminal in use, not a serial port";
    QTest::newRow("the default port") << false << true
                                      << "which is a terminal in use, not a serial port.";
    // This row has the same name and the same ENOTTY as the first one. Only the terminalInUse flag
    // differs, so the flag alone must choose the wording.
    QTest::newRow("a file named in the file") << true << false << "is not a serial port: it is a file";
}

void TestConsoleLogic::comErrorTerminalInUse() {
    QFETCH(bool, fromFile);
    QFETCH(bool, terminal);
    QFETCH(QString, says);
    OpenFailure failure{ENOTTY, {}};
    failure.terminalInUse = terminal;
    // The name has to agree with fromFile: a setting that does not come from a file carries the
    // default COM2, and the text then speaks of the default port.
    const std::string name = fromFile ? "/dev/pts/3" : "COM2";
    const QString detail = plain(comErrorDetail({name, fromFile, true}, "/x/Zelvo.ini", failure));
    QVERIFY2(detail.contains(says), qPrintable(detail));
    QCOMPARE(detail.contains("terminal in use"), terminal);
}

// What counts as a terminal, told without opening the device.
void TestConsoleLogic::terminalDevices_data() {
    // The kind is either a path to be used as it stands or one of the words "slave" and "file",
    // for which the test makes the object at run time. A slave's path is not known before its
    // master is open.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("terminal");
    QTest::newRow("a pseudo-terminal's slave") << "slave" << true;
    // The master side is what a terminal program holds, not a terminal someone works in, so it
    // must not count.
    QTest::newRow("a pseudo-terminal's master") << "/dev/ptmx" << false;
    QTest::newRow("a device that is no terminal") << "/dev/null" << false;
    QTest::newRow("a regular file") << "file" << false;
    QTest::newRow("nothing") << "/nonexistent/port" << false;
}

void TestConsoleLogic::terminalDevices() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    std::string path = kind.toStdString();
    int master = -1;
    if (kind == "slave") {
        // grantpt and unlockpt must both succeed before the slave can be opened. O_NOCTTY keeps
        // the pair from becoming the test's controlling terminal.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        path = ptsname(master);
    } else if (kind == "file") {
        path = dir.filePath("port").toStdString();
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The answer is taken while the master is still open, because the slave's device node goes
    // away with it. The descriptor is closed before the comparison, so a failure does not leak it.
    const bool terminal = isTerminal(path);
    if (master >= 0) ::close(master);
    // QTEST compares with the current row's "terminal" column directly. A QFETCH would clash with
    // the local variable of that name.
    QTEST(terminal, "terminal");
}

// The port is COM2 in every row, so the name cannot explain a difference in the text; only the two
// flags and the error can. The begins column also fixes the order: where the name came from first,
// then what went wrong.
void TestConsoleLogic::comErrorSource_data() {
    QTest::addColumn<bool>("fileFound");
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("begins");
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<QStringList>("never");
    // Ends with a comma and a blank because each row adds its own cause as a "which ..." clause to
    // finish the sentence.
    const QString tried = "so the console tried the default port \"COM2\" (/dev/ttyS1), ";
    // Advice for a user who has not set up a port yet. It is expected in every row where the file
    // did not supply the name.
    const QStringList setUp{"A Zelvo.ini must name the board's port", "zelvo-board --link",
                            "\"Start on the simulated board\"", "zelvo-record ports"};
    // COM2 written in the file is a user's choice, not the default. The text must treat it like
    // any other named port and leave out the advice on setting up.
    QTest::newRow("named in the file")
        << true << true << ENOENT << "The port \"COM2\" (/dev/ttyS1) does not exist"
        << QStringList{"It is named in /cfg/Zelvo.ini."}
        << QStringList{"Start on the simulated board", "default port"};
    // Without a name of its own the cause is the file, not the port COM2.
    QTest::newRow("file names none")
        << true << false << ENOENT << "/cfg/Zelvo.ini names no port, " + tried + "which does not exist."
        << setUp << QStringList{"not plugged in"};
    QTest::newRow("no file") << false << false << ENOENT
                             << "No settings file was found at /cfg/Zelvo.ini, " + tried +
                                    "which does not exist."
                             << setUp << QStringList{"not plugged in"};
    // The same EACCES gives the group advice when the file names the port, as comErrorCause
    // checks. For a default port that the user never chose, it would send him after the wrong
    // problem.
    QTest::newRow("no file, COM2 forbidden")
        << false << false << EACCES
        << "No settings file was found at /cfg/Zelvo.ini, " + tried + "which you may not open."
        << setUp << QStringList{"dialout"};
    QTest::newRow("no file, COM2 too slow")
        << false << false << EINVAL
        << "No settings file was found at /cfg/Zelvo.ini, " + tried +
               "which refused the line settings."
        << setUp << QStringList{"dialout"};
    QTest::newRow("no file, COM2 held")
        << false << false << EBUSY
        << "No settings file was found at /cfg/Zelvo.ini, " + tried + "which another program holds."
        << setUp << QStringList{};
    QTest::newRow("no file, COM2 not a serial port")
        << false << false << ENOTTY
        << "No settings file was found at /cfg/Zelvo.ini, " + tried + "which is not a serial port."
        << setUp << QStringList{};
    QTest::newRow("file names none, another cause")
        << true << false << EIO
        << "/cfg/Zelvo.ini names no port, " + tried + "which could not be opened ("
        << setUp << QStringList{};
}

void TestConsoleLogic::comErrorSource() {
    QFETCH(bool, fileFound);
    QFETCH(bool, fromFile);
    QFETCH(int, error);
    QFETCH(QString, begins);
    QFETCH(QStringList, says);
    QFETCH(QStringList, never);
    const QString detail =
        plain(comErrorDetail({"COM2", fromFile, fileFound}, "/cfg/Zelvo.ini", {error, {}}));
    QVERIFY2(detail.startsWith(begins), qPrintable(detail));
    for (const QString& text : says)
        QVERIFY2(detail.contains(text), qPrintable(detail));
    // This list guards against advice that fits a different case. A row with an empty list makes
    // no such demand.
    for (const QString& text : never)
        QVERIFY2(!detail.contains(text), qPrintable(detail));
}

void TestConsoleLogic::comErrorMenuFile_data() {
    QTest::addColumn<QByteArray>("menuFile"); // null: there is none
    QTest::addColumn<QString>("readFrom");    // relative to the menu's folder
    QTest::addColumn<bool>("xdgConfigHome");
    QTest::addColumn<QString>("says");        // %1: the menu's file; empty: no mention
    const QString names = "The menu entries read %1, which names \"/dev/ttyACM0\"";
    // The test runs in .config/zelvo below the temporary home, so "../../lab/Zelvo.ini" goes up
    // two folders and into lab. That folder is made but gets no file, so the console falls back to
    // the default port while the menu's file names another.
    QTest::newRow("terminal elsewhere, menu names a port")
        << QByteArray("/dev/ttyACM0\n") << "../../lab/Zelvo.ini" << true << names;
    QTest::newRow("the same under HOME")
        << QByteArray("\"/dev/ttyACM0\"\n") << "../../lab/Zelvo.ini" << false << names;
    // A file with only a line end exists but names nothing, so it is mentioned in other words. In
    // the next row QByteArray() is null, which means no file at all and no mention.
    QTest::newRow("menu names no port")
        << QByteArray("\n") << "../../lab/Zelvo.ini" << true
        << "The menu entries read %1, which names no port;";
    QTest::newRow("no menu file") << QByteArray() << "../../lab/Zelvo.ini" << true << QString();
    // Started from the menu: the file read is the menu's own.
    QTest::newRow("read the menu's file") << QByteArray("/dev/ttyACM0\n") << "Zelvo.ini" << true
                                          << QString();
}

void TestConsoleLogic::comErrorMenuFile() {
    QFETCH(QByteArray, menuFile);
    QFETCH(QString, readFrom);
    QFETCH(bool, xdgConfigHome);
    QFETCH(QString, says);
    QTemporaryDir home;
    const QString config = home.filePath(".config");
    const QString menuFolder = config + "/zelvo";
    QVERIFY(QDir().mkpath(menuFolder));
    QVERIFY(QDir().mkpath(home.filePath("lab")));
    const QString menuPath = menuFolder + "/Zelvo.ini";
    // isNull and not isEmpty: a null array means that no file is to be made, while an empty one
    // would still create it.
    if (!menuFile.isNull()) {
        QFile file(menuPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(menuFile);
    }
    // qgetenv gives an empty array both for an unset variable and for an empty one. Whether
    // XDG_CONFIG_HOME was set is therefore kept separately, so that it can be unset again instead
    // of being left empty.
    const QByteArray savedHome = qgetenv("HOME"), savedConfig = qgetenv("XDG_CONFIG_HOME");
    const bool hadConfig = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toLocal8Bit());
    // XDG_CONFIG_HOME is pointed at the .config folder below HOME, which is also the standard
    // place when the variable is unset. Both ways must therefore find the same menu file.
    if (xdgConfigHome)
        qputenv("XDG_CONFIG_HOME", config.toLocal8Bit());
    else
        qunsetenv("XDG_CONFIG_HOME");
    // The console reads its file by a path relative to the folder it runs in.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(menuFolder));
    const std::string settingsPath = readFrom.toStdString();
    // This lookup and the two calls in the next statement depend on the changed folder and
    // environment, so all of them come before anything is restored.
    const std::optional<MenuSettings> menu = otherMenuSettings(settingsPath);
    const QString detail =
        plain(comErrorDetail(readPortSetting(settingsPath), settingsPath, {ENOENT, {}}, menu));
    // Folder and environment are restored before the text is checked, since a failed check leaves
    // the function and would pass them on to later tests.
    QVERIFY(QDir::setCurrent(before));
    qputenv("HOME", savedHome);
    if (hadConfig)
        qputenv("XDG_CONFIG_HOME", savedConfig);
    else
        qunsetenv("XDG_CONFIG_HOME");
    if (says.isEmpty()) {
        QVERIFY2(!detail.contains("The menu entries read"), qPrintable(detail));
    } else {
        // The path is expected in canonical form, because the temporary home may be reached
        // through a symbolic link.
        const QString expected = says.arg(QDir(menuFolder).canonicalPath() + "/Zelvo.ini");
        QVERIFY2(detail.contains(expected), qPrintable(detail + "\nwanted: " + expected));
    }
}

void TestConsoleLogic::longPathsElidedInTheMiddle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short stays") << "/home/ann/.config/zelvo/Zelvo.ini"
                                 << "/home/ann/.config/zelvo/Zelvo.ini";
    // This is the limit itself: one slash and 59 letters make 60 characters, which are shown
    // unshortened.
    QTest::newRow("60 stays") << QString(59, 'a').prepend('/') << QString(59, 'a').prepend('/');
    // The path has 10 + 80 + 17 = 107 characters. The result keeps 29 from the front (10 and 19 x)
    // and 30 from the end (13 x and 17), which with the ellipsis makes exactly 60.
    QTest::newRow("long: both ends kept")
        << "/home/ann/" + QString(80, 'x') + "/boards/Zelvo.ini"
        << "/home/ann/" + QString(19, 'x') + "\u2026" + QString(13, 'x') + "/boards/Zelvo.ini";
    // The cut never splits a multi-byte character.
    QTest::newRow("non-ASCII") << "/" + QString(70, QChar(0x00E9))
                               << "/" + QString(28, QChar(0x00E9)) + "\u2026" +
                                      QString(30, QChar(0x00E9));
}

void TestConsoleLogic::longPathsElidedInTheMiddle() {
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(q(elideMiddle(path.toStdString())), shown);
    // Checks the table, not the function: an expected text longer than 60 characters would be a
    // mistake in the row.
    QVERIFY(shown.size() <= 60);
    // The settings file's path in the box is shortened the same way.
    const QString detail = plain(comErrorDetail({"COM3", true, true}, path.toStdString()));
    QVERIFY2(detail.contains("It is named in " + shown + "."), qPrintable(detail));
}

// COM numbers start at 1 and ttyS numbers at 0, so COM1 gives ttyS0 and com12 gives ttyS11, in
// either case of letters. An empty result means that the name cannot be a port, which the error
// text then reports as "not a port name".
void TestConsoleLogic::devicePaths_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("device");
    QTest::newRow("COM1") << "COM1"
                          << "/dev/ttyS0";
    QTest::newRow("com12") << "com12"
                           << "/dev/ttyS11";
    // One less than 0 would give no valid ttyS number, so COM0 has no device.
    QTest::newRow("COM0") << "COM0"
                          << "";
    QTest::newRow("bare name") << "ttyACM0"
                               << "/dev/ttyACM0";
    QTest::newRow("path") << "/dev/serial/by-id/usb-x"
                          << "/dev/serial/by-id/usb-x";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("blank inside") << "my port"
                                  << "";
    // Put behind "/dev/" like other bare names, a dot would lead to the folder itself and not to a
    // device in it.
    QTest::newRow("dot") << "."
                         << "";
}

void TestConsoleLogic::devicePaths() {
    QFETCH(QString, port);
    QFETCH(QString, device);
    QCOMPARE(q(devicePathFor(port.toStdString())), device);
}

void TestConsoleLogic::holdersLockFirstBoardLeftOut() {
    // Of all the processes that have the port open, the one holding its lock
    // keeps the console out and comes first. The simulated board keeps its
    // pseudo-terminal's other end open too; it is the port itself, never the
    // program to close.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    QCOMPARE(::grantpt(master), 0);
    QCOMPARE(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    // The children report through this pipe. Without it portHolders might look before a child has
    // opened or locked the port.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    // Starts a child that opens the slave, takes the lock if asked, and then sleeps until it is
    // killed. The parent returns only after reading the child's byte, which is written after open
    // and flock, so the state is settled by then. The child must never return from here, or it
    // would run the rest of the tests a second time.
    auto child = [&](const char* name, bool lock, bool keepMaster) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_NAME, name);
            // fork hands the master on to every child. All but the board must close their copy, or
            // they would look like the port's other end and be left out too.
            if (!keepMaster) ::close(master);
            const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
            // LOCK_NB makes a lock that is already taken fail at once instead of hanging the
            // child, and with it the parent that waits for the byte. The lock lasts as long as the
            // child keeps the descriptor open.
            if (fd >= 0 && lock) ::flock(fd, LOCK_EX | LOCK_NB);
            // The byte is sent even if the open failed, so such a failure shows up as a wrong list
            // and not as a test that hangs.
            [[maybe_unused]] const ssize_t ignored = ::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        char byte;
        [[maybe_unused]] const ssize_t got = ::read(ready[0], &byte, 1);
        return pid;
    };
    // In pid order, as /proc lists them: the board, an opener, the lock.
    const pid_t board = child("board", false, true);
    const pid_t opener = child("opener", false, false);
    const pid_t locker = child("locker", true, false);
    ::close(master);
    // The children must still be alive here. The parent has closed its own master by now, and the
    // board's copy keeps the pseudo-terminal in being.
    const std::vector<std::string> holders = portHolders(slave);
    // Killed and reaped before the comparison, so a failure leaves no sleeping processes behind.
    // waitpid also keeps them from staying as zombies.
    for (const pid_t pid : {board, opener, locker}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    QStringList got;
    for (const std::string& holder : holders)
        got << q(holder);
    // The locker was started last and yet comes first. The board has the slave open as well, so it
    // is missing from the list only because it holds the master. The list is in brackets because
    // the macro would take its commas for argument separators.
    QCOMPARE(got, (QStringList{QString("locker (pid %1)").arg(locker),
                               QString("opener (pid %1)").arg(opener)}));
}

// The commands are the character codes of K (75), [ (91) and L (76). Replies have the high byte
// first: K has two bytes, 3 * 256 + 255 = 1023; [ has three, 3 * 256 + 232 = 1000; L has two words
// of two bytes each.
void TestConsoleLogic::replyLayouts_data() {
    QTest::addColumn<QList<int>>("reply");
    QTest::addColumn<int>("command");
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");

    QTest::newRow("K full scale") << QList<int>{3, 255} << 75 << 1023.0 << 0.0;
    QTest::newRow("K 512") << QList<int>{2, 0} << 75 << 512.0 << 0.0;
    QTest::newRow("[ 65536") << QList<int>{1, 0, 0} << 91 << 65536.0 << 0.0;
    QTest::newRow("[ largest") << QList<int>{255, 255, 255} << 91 << 16777215.0 << 0.0;
    QTest::newRow("[ 1000") << QList<int>{0, 3, 232} << 91 << 1000.0 << 0.0;
    QTest::newRow("L pair") << QList<int>{2, 0, 1, 255} << 76 << 512.0 << 511.0;
    // Bytes that never came are the time-out value, used as they come.
    QTest::newRow("K time-out") << QList<int>{} << 75 << -257.0 << 0.0;
    QTest::newRow("[ time-out") << QList<int>{} << 91 << -65793.0 << 0.0;
    // Only the first word arrives, 0 * 256 + 100 = 100. The second is made of two time-outs, so a
    // reply cut short spoils only the part that is missing.
    QTest::newRow("L half there") << QList<int>{0, 100} << 76 << 100.0 << -257.0;
}

void TestConsoleLogic::replyLayouts() {
    QFETCH(QList<int>, reply);
    QFETCH(int, command);
    QFETCH(double, first);
    QFETCH(double, second);
    ScriptedLink link;
    for (int byte : reply)
        link.queue(byte);
    if (command == 75) {
        QCOMPARE(protocol::readWord(link), first);
    } else if (command == 91) {
        QCOMPARE(protocol::readCount(link), first);
    } else {
        const protocol::A4Readings pair = protocol::readA4Pair(link);
        QCOMPARE(pair.capacitance, first);
        QCOMPARE(pair.resistance, second);
    }
    // No byte may be left over. A stray one would be taken as the start of the next reply and
    // shift every reading after it.
    QVERIFY(link.pending.empty());
}

// Ties go to the even neighbour, so 2.5 becomes 2 while 3.5 becomes 4. Values beyond 16 bits stop
// at the limit: wrapping would turn 70000 into 4464 instead of 32767.
void TestConsoleLogic::argumentsRoundHalfEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("sent");
    QTest::newRow("whole") << 127.0 << 127;
    QTest::newRow("tie down") << 2.5 << 2;
    QTest::newRow("tie up") << 3.5 << 4;
    QTest::newRow("above 16 bits clamps") << 70000.0 << 32767;
    QTest::newRow("below 16 bits clamps") << -70000.0 << -32768;
}

void TestConsoleLogic::argumentsRoundHalfEven() {
    QFETCH(double, value);
    QFETCH(int, sent);
    ScriptedLink link;
    protocol::send(link, protocol::setD11Level, value);
    // The link records the command, 83, and then its argument as one whole number. The extra
    // brackets keep the comma in the braces from splitting the macro's arguments.
    QCOMPARE(link.sent, (std::vector<int>{83, sent}));
}

void TestConsoleLogic::meterCaptions_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<int>>("reply");
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<QString>("caption");

    // Splits a value into the two bytes of a reply, high byte first: 512 becomes 2 and 0.
    auto word = [](int v) { return QList<int>{v >> 8, v & 0xFF}; };
    // The capacitance word comes first, then the resistance word. Rows for one of them set the
    // other to 0.
    auto pair = [](int c, int r) { return QList<int>{c >> 8, c & 0xFF, r >> 8, r & 0xFF}; };
    for (ConsoleEdition e : {standard, extended}) {
        const char* ed = e == standard ? "std" : "ext";
        // The reading is scaled so that 1023 is 5 V: 512 * 5 / 1023 = 2.502. The second blank
        // after the label is the place of the sign, which a minus takes in the silent rows, and a
        // zero before the decimal point is dropped, as in ".005".
        QTest::addRow("%s A2 512", ed) << "A2" << word(512) << e << "A2  2.502 V";
        QTest::addRow("%s A2 1023", ed) << "A2" << word(1023) << e << "A2  5 V";
        QTest::addRow("%s A3 0", ed) << "A3" << word(0) << e << "A3  0 V";
        QTest::addRow("%s A3 1", ed) << "A3" << word(1) << e << "A3  .005 V";
        QTest::addRow("%s D5 1000", ed) << "D5" << QList<int>{0, 3, 232} << e << "D5  1000 Hz";
        QTest::addRow("%s D5 max", ed)
            << "D5" << QList<int>{255, 255, 255} << e << "D5  16777215 Hz";
        QTest::addRow("%s C 512", ed) << "C" << pair(512, 0) << e << "A4  997 pF";
        QTest::addRow("%s C 1023", ed) << "C" << pair(1023, 0) << e << "A4 -30 pF";
        QTest::addRow("%s C 0", ed) << "C" << pair(0, 0) << e << "A4  0 pF";
        QTest::addRow("%s A7 0", ed) << "A7" << word(0) << e << "A7  0 R";
        // The A7 figures fit 1000 * v / (1023 - v), rounded down: 512 gives 1001.96 and so 1001,
        // and 1022 gives 1022000. At 1023 the divisor would be zero, and the caption is ">100 k"
        // instead.
        QTest::addRow("%s A7 512", ed) << "A7" << word(512) << e << "A7  1001 R";
        QTest::addRow("%s A7 1014", ed) << "A7" << word(1014) << e << "A7  112666 R";
        QTest::addRow("%s A7 1022", ed) << "A7" << word(1022) << e << "A7  1022000 R";
        QTest::addRow("%s A7 1023", ed) << "A7" << word(1023) << e << "A7 >100 k";
        // With no reply at all each byte is -1: the figures show it plainly.
        QTest::addRow("%s A2 silent", ed) << "A2" << QList<int>{} << e << "A2 -1.256 V";
        QTest::addRow("%s D5 silent", ed) << "D5" << QList<int>{} << e << "D5 -65793 Hz";
        QTest::addRow("%s C silent", ed) << "C" << QList<int>{} << e << "A4  0 pF";
        // The time-out value -257 goes through the same sum, -257000 / 1280 = -200.8. Rounding
        // down and not towards zero makes that -201.
        QTest::addRow("%s A7 silent", ed) << "A7" << QList<int>{} << e << "A7 -201 R";
    }
    // The A4 resistance depends on the edition, so these rows stand outside the loop. The
    // neighbouring rows mark where the figure gives way to ">1 M": between 1014 and 1015 in the
    // standard edition, between 999 and 1000 in the extended one.
    QTest::newRow("std R 526") << "R" << pair(0, 526) << standard << "A4  33.434 k";
    QTest::newRow("std R 1014") << "R" << pair(0, 1014) << standard << "A4  1394.437 k";
    QTest::newRow("std R 1015") << "R" << pair(0, 1015) << standard << "A4 >1 M";
    QTest::newRow("std R 15") << "R" << pair(0, 15) << standard << "A4  0 k";
    QTest::newRow("std R 0") << "R" << pair(0, 0) << standard << "A4 -.485 k";
    QTest::newRow("std R 1037 guarded") << "R" << pair(0, 1038) << standard << "A4 >1 M";
    QTest::newRow("ext R 511") << "R" << pair(0, 511) << extended << "A4  30.988 k";
    QTest::newRow("ext R 999") << "R" << pair(0, 999) << extended << "A4  1310.737 k";
    QTest::newRow("ext R 1000") << "R" << pair(0, 1000) << extended << "A4 >1 M";
    QTest::newRow("ext R 1023 guarded") << "R" << pair(0, 1023) << extended << "A4 >1 M";
    QTest::newRow("ext R 0") << "R" << pair(0, 0) << extended << "A4 -.45 k";
    QTest::newRow("std R silent") << "R" << QList<int>{} << standard << "A4 -7.037 k";
    QTest::newRow("ext R silent") << "R" << QList<int>{} << extended << "A4 -6.775 k";
}

// Runs the decoder and the caption function one after the other, as bytes in and text out, so an
// error in either shows up. The query chooses the pair of functions.
void TestConsoleLogic::meterCaptions() {
    QFETCH(QString, query);
    QFETCH(QList<int>, reply);
    QFETCH(ConsoleEdition, edition);
    QFETCH(QString, caption);
    ScriptedLink link;
    for (int byte : reply)
        link.queue(byte);
    std::string text;
    if (query == "A2" || query == "A3")
        text = voltageCaption(query.toStdString(), protocol::readWord(link));
    else if (query == "D5")
        text = countCaption(protocol::readCount(link));
    else if (query == "A7")
        text = a7ResistanceCaption(protocol::readWord(link));
    else {
        // C and R use the same four-byte reply and differ only in the half they show. Only the
        // resistance caption needs the edition.
        const protocol::A4Readings a4 = protocol::readA4Pair(link);
        text = query == "C" ? capacitanceCaption(a4.capacitance)
                            : a4ResistanceCaption(a4.resistance, edition);
    }
    QCOMPARE(q(text), caption);
}

// The two bytes form one word, high * 256 + low. At 2000 Hz the standard edition gives 8 * 256 +
// 49 = 2097 and the extended one 2098, while at 1000 Hz both give 1049. The rows at 1 and 2000 Hz
// are the ones that catch a mix-up of the editions.
void TestConsoleLogic::frequencyOutput_data() {
    QTest::addColumn<int>("hertz");
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<int>("high");
    QTest::addColumn<int>("low");

    QTest::newRow("std 1000") << 1000 << standard << 4 << 25;
    QTest::newRow("ext 1000") << 1000 << extended << 4 << 25;
    QTest::newRow("std 2000") << 2000 << standard << 8 << 49;
    QTest::newRow("ext 2000") << 2000 << extended << 8 << 50;
    QTest::newRow("std 1") << 1 << standard << 0 << 1;
    QTest::newRow("ext 1") << 1 << extended << 0 << 2;
    QTest::newRow("std 0") << 0 << standard << 0 << 0;
    QTest::newRow("ext 0 ties to even") << 0 << extended << 0 << 0;
    QTest::newRow("std 5000") << 5000 << standard << 20 << 123;
    QTest::newRow("ext 5000") << 5000 << extended << 20 << 123;
}

void TestConsoleLogic::frequencyOutput() {
    QFETCH(int, hertz);
    QFETCH(ConsoleEdition, edition);
    QFETCH(int, high);
    QFETCH(int, low);
    const double word = outputs::tuningWord(hertz, edition);
    QCOMPARE(outputs::tuningHighByte(word), double(high));
    QCOMPARE(outputs::tuningLowByte(word), double(low));
    // The expected text is built with signSlotText, so this line checks the label, the unit and
    // the use of that helper, not the helper itself.
    QCOMPARE(q(outputs::frequencyCaption("D7", hertz)),
             QString("D7 %1 Hz").arg(q(signSlotText(hertz))));
}

// The frequencies fit 8000000 / (p * (divisor + 1)) with p = 1024, 256, 64, 8 and 1 for codes 5
// down to 1. Within a code the divisor falls by one for each step of the value. Pairs such as 192
// and 193 mark the change of code, where the divisor jumps back to 255 while the frequency still
// rises, from 120 to 122 Hz.
void TestConsoleLogic::divider_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("divisor");
    QTest::addColumn<QString>("caption");

    QTest::newRow("0") << 0 << 0 << 0 << "D6  0 Hz";
    QTest::newRow("1") << 1 << 5 << 255 << "D6  31 Hz";
    // The sum is 7812.5 / 125 = 62.5, a tie that goes to the even 62.
    QTest::newRow("132 ties to even") << 132 << 5 << 124 << "D6  62 Hz";
    QTest::newRow("192") << 192 << 5 << 64 << "D6  120 Hz";
    QTest::newRow("193") << 193 << 4 << 255 << "D6  122 Hz";
    QTest::newRow("349") << 349 << 4 << 99 << "D6  312 Hz";
    QTest::newRow("384") << 384 << 4 << 64 << "D6  481 Hz";
    QTest::newRow("385") << 385 << 3 << 255 << "D6  488 Hz";
    QTest::newRow("561") << 561 << 3 << 79 << "D6  1562 Hz";
    QTest::newRow("608") << 608 << 3 << 32 << "D6  3788 Hz";
    QTest::newRow("609") << 609 << 2 << 255 << "D6  3906 Hz";
    QTest::newRow("737") << 737 << 2 << 127 << "D6  7812 Hz";
    QTest::newRow("832") << 832 << 2 << 32 << "D6  30303 Hz";
    QTest::newRow("833") << 833 << 1 << 255 << "D6  31250 Hz";
    QTest::newRow("1008") << 1008 << 1 << 80 << "D6  98765 Hz";
    // 8000000 / 80 is exactly 100000, from where the caption changes to kHz. One step lower, 98765
    // is still shown in Hz.
    QTest::newRow("1009 is 100 kHz") << 1009 << 1 << 79 << "D6  100 kHz";
    QTest::newRow("1088") << 1088 << 1 << 0 << "D6  8000 kHz";
}

void TestConsoleLogic::divider() {
    QFETCH(int, value);
    QFETCH(int, code);
    QFETCH(int, divisor);
    QFETCH(QString, caption);
    const outputs::DividerSetting setting = outputs::dividerSetting(value);
    QCOMPARE(setting.code, code);
    QCOMPARE(setting.divisor, divisor);
    // The caption is made from the hertz in the same setting, so this comparison also covers that
    // field, which is not checked by itself.
    QCOMPARE(q(outputs::dividerCaption(setting.hertz)), caption);
}

// Levels divide by 255 and phases by 256. The value 255 is therefore the full 5 V but only 359
// degrees, since 360 would be 0 again. Phase ties go to the even number: 16 gives 22.5 and so 22,
// while 48 gives 67.5 and so 68.
void TestConsoleLogic::levelsAndPhase_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("d11");
    QTest::addColumn<QString>("d3");
    QTest::addColumn<QString>("phase");

    QTest::newRow("0") << 0 << " D11: 0 V"
                       << "D3:  0 V"
                       << "D3  0 \u00B0";
    QTest::newRow("1") << 1 << " D11: .02 V"
                       << "D3:  .02 V"
                       << "D3  1 \u00B0";
    QTest::newRow("16") << 16 << " D11: .31 V"
                        << "D3:  .31 V"
                        << "D3  22 \u00B0";
    QTest::newRow("48") << 48 << " D11: .94 V"
                        << "D3:  .94 V"
                        << "D3  68 \u00B0";
    QTest::newRow("64") << 64 << " D11: 1.25 V"
                        << "D3:  1.25 V"
                        << "D3  90 \u00B0";
    QTest::newRow("127") << 127 << " D11: 2.49 V"
                         << "D3:  2.49 V"
                         << "D3  179 \u00B0";
    QTest::newRow("128") << 128 << " D11: 2.51 V"
                         << "D3:  2.51 V"
                         << "D3  180 \u00B0";
    QTest::newRow("255") << 255 << " D11: 5 V"
                         << "D3:  5 V"
                         << "D3  359 \u00B0";
}

void TestConsoleLogic::levelsAndPhase() {
    QFETCH(int, value);
    QFETCH(QString, d11);
    QFETCH(QString, d3);
    QFETCH(QString, phase);
    QCOMPARE(q(outputs::d11LevelCaption(value)), d11);
    QCOMPARE(q(outputs::d3LevelCaption(value)), d3);
    QCOMPARE(q(outputs::phaseCaption(value)), phase);
}

void TestConsoleLogic::waveforms() {
    // The position in this list is the control's value. The commands run from 85 to 88 in the same
    // order.
    const std::pair<int, QString> rows[] = {
        {85, "D11 Sinus"}, {86, "D11 Sinus/2"}, {87, "D11 Dreieck"}, {88, "D11 S\u00E4gezahn"}};
    for (int v = 0; v < 4; ++v) {
        QCOMPARE(int(outputs::waveformRow(v).command), rows[v].first);
        // The caption is decoded as UTF-8, which the umlaut in the last row needs.
        QCOMPARE(QString::fromUtf8(outputs::waveformRow(v).caption), rows[v].second);
    }
}

void TestConsoleLogic::timeBase_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<QString>("caption");
    QTest::newRow("2") << 2 << 20 << " 20 ms/div";
    QTest::newRow("3") << 3 << 10 << " 10 ms/div";
    QTest::newRow("4") << 4 << 5 << " 5 ms/div";
    QTest::newRow("5") << 5 << 2 << " 2 ms/div";
    QTest::newRow("6") << 6 << 1 << " 1 ms/div";
}

// Besides its own row, each run checks the values just outside the range: 1 and 7 must give no
// time base at all, not the nearest one.
void TestConsoleLogic::timeBase() {
    QFETCH(int, value);
    QFETCH(int, timeBase);
    QFETCH(QString, caption);
    QCOMPARE(scope::timeBaseFor(value), std::optional<int>(timeBase));
    QCOMPARE(q(scope::timeBaseCaption(timeBase)), caption);
    QVERIFY(!scope::timeBaseFor(1));
    QVERIFY(!scope::timeBaseFor(7));
}

// The same value means different things in the two editions: 1 is both channels in the standard
// one but A1 alone in the extended one. The mode is what tells the displays apart, since command
// 70 serves both "A0, A1" and "A1(A0)".
void TestConsoleLogic::channelRows_data() {
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("command"); // 0: none
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("resendD7");

    QTest::newRow("std 0") << standard << 0 << 69 << 1 << "A0" << false;
    QTest::newRow("std 1 both") << standard << 1 << 70 << 3 << "A0 + A1" << false;
    QTest::newRow("std 2") << standard << 2 << 71 << 2 << "A1" << false;
    QTest::newRow("ext 0") << extended << 0 << 69 << 1 << "A0" << false;
    QTest::newRow("ext 1") << extended << 1 << 71 << 2 << "A1" << false;
    QTest::newRow("ext 2 both") << extended << 2 << 70 << 3 << "A0, A1" << false;
    // The only row that asks for D7 to be sent again.
    QTest::newRow("ext 3 xy") << extended << 3 << 70 << 4 << "A1(A0)" << true;
    // From here on the rows have no command of their own, so only the mode and the caption change.
    QTest::newRow("ext 4") << extended << 4 << 0 << 5 << "A0(f)" << false;
    QTest::newRow("ext 5") << extended << 5 << 0 << 6 << "A0(D11)" << false;
    QTest::newRow("ext 6") << extended << 6 << 0 << 7 << "-A0(D11)" << false;
    QTest::newRow("ext 7") << extended << 7 << 0 << 8 << "-A1+A0(A1)" << false;
}

void TestConsoleLogic::channelRows() {
    QFETCH(ConsoleEdition, edition);
    QFETCH(int, value);
    QFETCH(int, command);
    QFETCH(int, mode);
    QFETCH(QString, caption);
    QFETCH(bool, resendD7);
    const auto row = scope::channelRow(value, edition);
    // This check must come first, because the lines below dereference the optional and doing so
    // while it is empty is undefined.
    QVERIFY(row);
    // The command is itself optional. An absent one is turned into 0 to match the table, where 0
    // stands for none.
    QCOMPARE(row->command ? int(*row->command) : 0, command);
    QCOMPARE(row->channelMode, mode);
    QCOMPARE(QString(row->caption), caption);
    QCOMPARE(row->resendD7, resendD7);
    // The first value past the end must give no row. The standard edition has rows 0 to 2 and the
    // extended one 0 to 7, so the limit depends on the edition.
    QVERIFY(!scope::channelRow(edition == standard ? 3 : 8, edition));
}

void TestConsoleLogic::triggerRows() {
    QCOMPARE(scope::triggerRow(0)->triggerMode, 0);
    QCOMPARE(QString(scope::triggerRow(0)->caption), QString("free run"));
    QCOMPARE(QString(scope::triggerRow(1)->caption), QString("trigger +"));
    QCOMPARE(scope::triggerRow(2)->triggerMode, 2);
    QCOMPARE(QString(scope::triggerRow(2)->caption), QString("trigger -"));
    QVERIFY(!scope::triggerRow(3));
    // The level runs against the control, as 255 minus the value: 128 gives 127 and 126 gives 129.
    // The two middle values would show an error of one that a test of the ends alone could miss.
    QCOMPARE(scope::triggerLevelFor(0), 255);
    QCOMPARE(scope::triggerLevelFor(255), 0);
    QCOMPARE(scope::triggerLevelFor(128), 127);
    QCOMPARE(scope::triggerLevelFor(126), 129);
}

// Supplies a main function with a core application only, so the tests run without a display. The
// include below brings in the meta-object code, which must be compiled here because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConsoleLogic)
#include "tst_console_logic.moc"
