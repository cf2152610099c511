// zelvo-board --firmware as a user runs it: files it must refuse before it announces a
// line, a chip that stops later, and a client that leaves in the middle of a flood.
#include "board_process.h"

#include <QProcess>
#include <QTest>
#include <QThread>

#include <csignal>

namespace {

QString fixture(const char* name) {
    return QStringLiteral(AVR_FIXTURE_DIR) + "/avr_" + name + ".elf";
}

} // namespace

// These tests drive the real program through its command line, standard output, error output and
// exit code. A board that starts well prints the path of its serial line first, and the tests wait
// for that line before they connect.
class TestBoardFirmwareProgram : public QObject {
    Q_OBJECT
  private slots:
    void refusesBeforeAnnouncing_data();
    void refusesBeforeAnnouncing();
    void endsWhenTheChipStops();
    void nextClientReadsClean();
};

// The reason is a fragment of the expected error text, so each row proves that the file was
// refused for its own cause and not for some other one.
void TestBoardFirmwareProgram::refusesBeforeAnnouncing_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a program for the PC") << "/bin/true" << "not an AVR";
    QTest::newRow("60 KB of code") << fixture("big_avr5_untagged") << "do not fit";
    QTest::newRow("ATtiny85 without a chip tag") << fixture("tiny85_untagged") << "avr25";
    QTest::newRow("ATmega2560 without a chip tag") << fixture("mega2560_untagged") << "avr6";
    QTest::newRow("tagged for another chip")
        << fixture("tagged_other_chip") << "built for the atmega2560";
    QTest::newRow("stops the chip at start-up")
        << fixture("stops_at_start") << "during start-up";
    QTest::newRow("never listens") << fixture("never_listens") << "serial receiver";
}

void TestBoardFirmwareProgram::refusesBeforeAnnouncing() {
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QProcess board;
    board.start(BoardProcess::program(), {"--firmware", file});
    // A refused file must end the program by itself; a board that kept running would time out
    // here.
    QVERIFY(board.waitForFinished(10000));
    QCOMPARE(board.exitStatus(), QProcess::NormalExit); // no crash
    QCOMPARE(board.exitCode(), 1);
    QCOMPARE(board.readAllStandardOutput(), QByteArray()); // no line announced
    const QString errors = QString::fromLocal8Bit(board.readAllStandardError());
    QVERIFY2(errors.contains(reason) && errors.contains(file), qPrintable(errors));
}

void TestBoardFirmwareProgram::endsWhenTheChipStops() {
    // It listens at first, then stops the processor for good 300 ms in.
    QProcess board;
    board.start(BoardProcess::program(), {"--firmware", fixture("stops_later")});
    QVERIFY(board.waitForReadyRead(10000));
    const QString slave = QString::fromLocal8Bit(board.readLine()).trimmed();
    QVERIFY(slave.startsWith("/dev/pts/"));
    LineClient client;
    // The client has to be connected before the chip stops, or there would be no open line on
    // which to hear the hang-up.
    QVERIFY(client.open(slave));
    QVERIFY(board.waitForFinished(10000));
    QCOMPARE(board.exitStatus(), QProcess::NormalExit);
    QCOMPARE(board.exitCode(), 1);
    const QString errors = QString::fromLocal8Bit(board.readAllStandardError());
    QVERIFY2(errors.contains("stopped the processor"), qPrintable(errors));
    QVERIFY(client.waitHangUp(2000)); // the client hears the end, not a dead line
}

void TestBoardFirmwareProgram::nextClientReadsClean() {
    // If a check fails early, the QProcess destructor kills the board, so no stray process
    // outlives the test.
    QProcess board;
    board.start(BoardProcess::program(), {"--firmware", ZELVO_FIRMWARE_ELF});
    QVERIFY(board.waitForReadyRead(10000));
    const QString slave = QString::fromLocal8Bit(board.readLine()).trimmed();
    QVERIFY(slave.startsWith("/dev/pts/"));
    QThread::msleep(1000); // a whole D5 gate
    {
        // Leaving this block closes the client while answers to its flood may still be on their
        // way, which is the state the next client must not notice.
        LineClient client;
        QVERIFY(client.open(slave));
        const double end = nowMs() + 500;
        QVERIFY(floodLine(client.fd(), 'A', [&] { return nowMs() >= end; }) > 0);
    }
    // Gives the board a moment to see that the client has gone before another one opens the line.
    QThread::msleep(200);
    LineClient next;
    QVERIFY(next.open(slave));
    // The reply is five bytes: two for the reading, then three for the frequency.
    QVERIFY(next.send({'K', 3, '['}));
    const std::vector<uint8_t> reply = next.read(5, 10000);
    QCOMPARE(reply.size(), size_t(5));
    // High byte first: 1 and 85 give 341, which lies inside the accepted 331 to 351.
    const int reading = reply[0] * 256 + reply[1];
    QVERIFY2(reading > 330 && reading < 352, qPrintable(QString::number(reading)));
    // Three bytes, highest first: 0, 3 and 232 give 1000.
    const int hertz = reply[2] << 16 | reply[3] << 8 | reply[4];
    QVERIFY2(hertz >= 995 && hertz <= 1005, qPrintable(QString::number(hertz)));
    // Late answers to the flood would turn up here as extra bytes.
    QVERIFY(next.read(1, 300).empty());
    ::kill(pid_t(board.processId()), SIGTERM);
    // SIGTERM is the orderly way out, so the board must end with code 0 and not die from the
    // signal.
    QVERIFY(board.waitForFinished(5000));
    QCOMPARE(board.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestBoardFirmwareProgram)
#include "tst_board_firmware_program.moc"
