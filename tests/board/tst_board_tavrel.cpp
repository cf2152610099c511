// The board as the console meets it: through the real serial library.
#include "board_process.h"

#include "tavrel.h"

#include <QTest>

#include <csignal>
#include <memory>

Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

void send(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes)
        SENDBYTE(b);
}

int readNumber(int bytes) {
    int value = 0;
    for (int i = 0; i < bytes; ++i) {
        const short b = READBYTE();
        if (b < 0) return -1;
        value = value * 256 + b;
    }
    return value;
}

} // namespace

class TestBoardTavrel : public QObject {
    Q_OBJECT
  private slots:
    void cleanup();
    void replyLayouts_data();
    void replyLayouts();
    void edgeReadings_data();
    void edgeReadings();
    void surplusCaptureIsCleared_data();
    void surplusCaptureIsCleared();
    void consoleCycle();
    void curveSweep();

  private:
    // Starts a board with the arguments and opens it as the console does.
    bool openBoard(QStringList arguments);
    std::unique_ptr<BoardProcess> board_;
};

bool TestBoardTavrel::openBoard(QStringList arguments) {
    board_ = std::make_unique<BoardProcess>(arguments);
    if (!board_->start()) return false;
    const QByteArray settings = board_->slavePath().toLocal8Bit() + ":1000000,N,8,1";
    if (OPENCOM(settings.constData()) == 0) return false;
    TIMEINIT();
    TIMEOUTS(30);
    return true;
}

void TestBoardTavrel::cleanup() {
    CLOSECOM();
    if (board_) QVERIFY(board_->endWith(SIGTERM));
    board_.reset();
}

void TestBoardTavrel::replyLayouts_data() {
    QTest::addColumn<std::vector<uint8_t>>("command");
    QTest::addColumn<int>("length");

    QTest::newRow("A") << std::vector<uint8_t>{'A'} << 640;
    QTest::newRow("B") << std::vector<uint8_t>{'B', 127} << 640;
    QTest::newRow("C") << std::vector<uint8_t>{'C', 127} << 640;
    QTest::newRow("F, A") << std::vector<uint8_t>{'F', 'A'} << 641;
    QTest::newRow("G, A") << std::vector<uint8_t>{'G', 'A'} << 640;
    QTest::newRow("H") << std::vector<uint8_t>{'H'} << 640;
    QTest::newRow("I") << std::vector<uint8_t>{'I'} << 640;
    for (uint8_t n : {0, 1, 2, 3, 7})
        QTest::addRow("K %d", n) << std::vector<uint8_t>{'K', n} << 2;
    QTest::newRow("L") << std::vector<uint8_t>{'L'} << 4;
    QTest::newRow("[") << std::vector<uint8_t>{'['} << 3;
    QTest::newRow("settings") << std::vector<uint8_t>{'D', 2,   'E', 'P', 4,   25,  'Q', 8,
                                                      50,  'R', 64,  'S', 127, 'T', 128, 'U',
                                                      'V', 'W', 'X', 'Z', 0,   0}
                              << 0;
}

void TestBoardTavrel::replyLayouts() {
    QFETCH(std::vector<uint8_t>, command);
    QFETCH(int, length);

    QVERIFY(openBoard({}));
    CLEARBUFFER();
    send(command);
    for (int i = 0; i < length; ++i) {
        const short b = READBYTE();
        QVERIFY2(b >= 0 && b <= 255, qPrintable(QString("byte %1 is %2").arg(i).arg(b)));
    }
    QCOMPARE(READBYTE(), short(-1)); // and not one byte more
    if (command[0] == 'K') {
        send(command);
        QVERIFY(readNumber(2) <= 1023);
    }
}

void TestBoardTavrel::edgeReadings_data() {
    QTest::addColumn<QString>("forced");
    QTest::addColumn<std::vector<uint8_t>>("command");
    QTest::addColumn<std::vector<uint8_t>>("reply");

    QTest::newRow("K full scale is 3, 255")
        << "A2=1023" << std::vector<uint8_t>{'K', 2} << std::vector<uint8_t>{3, 255};
    QTest::newRow("K 512 is 2, 0")
        << "A7=512" << std::vector<uint8_t>{'K', 7} << std::vector<uint8_t>{2, 0};
    QTest::newRow("[ 65536 is 1, 0, 0")
        << "D5=65536" << std::vector<uint8_t>{'['} << std::vector<uint8_t>{1, 0, 0};
    QTest::newRow("[ 1000 is 0, 3, 232")
        << "D5=1000" << std::vector<uint8_t>{'['} << std::vector<uint8_t>{0, 3, 232};
    QTest::newRow("[ largest") << "D5=16777215" << std::vector<uint8_t>{'['}
                               << std::vector<uint8_t>{255, 255, 255};
    QTest::newRow("L capacitance first")
        << "A4C=512" << std::vector<uint8_t>{'L'} << std::vector<uint8_t>{2, 0, 0, 255};
}

void TestBoardTavrel::edgeReadings() {
    QFETCH(QString, forced);
    QFETCH(std::vector<uint8_t>, command);
    QFETCH(std::vector<uint8_t>, reply);

    QVERIFY(openBoard({"--noise", "0", "--force", forced}));
    CLEARBUFFER();
    send(command);
    std::vector<uint8_t> got;
    for (size_t i = 0; i < reply.size(); ++i)
        got.push_back(uint8_t(READBYTE()));
    QCOMPARE(got, reply);
}

void TestBoardTavrel::surplusCaptureIsCleared_data() {
    QTest::addColumn<std::vector<uint8_t>>("capture");
    QTest::addColumn<int>("read");

    // The longest and shortest reads of the console's channel modes.
    QTest::newRow("one channel, 627 of 640") << std::vector<uint8_t>{'E', 'A'} << 627;
    QTest::newRow("two channels, 631 of 641") << std::vector<uint8_t>{'F', 'A'} << 631;
    QTest::newRow("XY, 626 of 641") << std::vector<uint8_t>{'F', 'A'} << 626;
    QTest::newRow("20 ms/div, 628 of 640") << std::vector<uint8_t>{'E', 'D', 20, 'A'} << 628;
}

void TestBoardTavrel::surplusCaptureIsCleared() {
    QFETCH(std::vector<uint8_t>, capture);
    QFETCH(int, read);

    QVERIFY(openBoard({"--noise", "0", "--force", "A3=777"}));
    CLEARBUFFER();
    send(capture);
    for (int i = 0; i < read; ++i)
        QVERIFY(READBYTE() >= 0);
    DELAY(10);
    CLEARBUFFER();
    send({'K', 3});
    QCOMPARE(readNumber(2), 777);
    QCOMPARE(READBYTE(), short(-1));
}

void TestBoardTavrel::consoleCycle() {
    QVERIFY(openBoard({"--noise", "0"}));
    // One acquisition cycle of the extended edition in channel mode 1.
    CLEARBUFFER();
    SENDBYTE('A');
    int polls = 0;
    while (++polls <= 20000 && INBUFFER() < 1) {
    }
    QVERIFY2(polls <= 20000, "the first sample came within the console's wait");
    for (int i = 0; i < 627; ++i)
        QVERIFY(READBYTE() >= 0);
    DELAY(10);

    CLEARBUFFER();
    send({'K', 2});
    const int a2 = readNumber(2);
    QVERIFY(a2 > 515 && a2 < 550); // 2.6 V: D3 and D11 at half, in phase
    CLEARBUFFER();
    send({'K', 3});
    QCOMPARE(readNumber(2), 341);
    CLEARBUFFER();
    send({'['});
    QCOMPARE(readNumber(3), 1000);
    CLEARBUFFER();
    send({'L'});
    QCOMPARE(readNumber(2), 689);
    QCOMPARE(readNumber(2), 255);
    CLEARBUFFER();
    send({'K', 7});
    QCOMPARE(readNumber(2), 703);
}

void TestBoardTavrel::curveSweep() {
    QVERIFY(openBoard({}));
    // The extended edition's channel mode 8, smoothing and all.
    send({'S', 0});
    DELAY(50);
    double fa = 0;
    double fb = 0;
    double x = 0;
    double y = 258;
    double xAtRise = -1;
    for (int i = 0; i < 1024; ++i) {
        send({'S', uint8_t(i / 4), 'K', 0});
        const int a = readNumber(2);
        send({'K', 1});
        const int b = readNumber(2);
        QVERIFY2(a >= 0 && b >= 0, "every reply arrives within the read time-out");
        fa = a + 0.95 * fa;
        fb = b + 0.95 * fb;
        y = 258 - (fa / 20 - fb / 20) / 4;
        x = 0.611 * (fb / 20);
        if (xAtRise < 0 && y < 258 - 25) xAtRise = x;
    }
    send({'S', 0});
    // A diode: flat along the bottom, then steeply up at about half a volt.
    QVERIFY2(xAtRise > 0.611 * 0.4 * 1023 / 5, qPrintable(QString::number(xAtRise)));
    QVERIFY2(x < 0.611 * 0.65 * 1023 / 5, qPrintable(QString::number(x)));
    QVERIFY2(y < 258 - 150, qPrintable(QString::number(y)));
}

QTEST_GUILESS_MAIN(TestBoardTavrel)
#include "tst_board_tavrel.moc"
