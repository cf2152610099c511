// The engine's receive side under more input than a board can take: the small
// receive buffer, its overruns, and what a departing client leaves behind.

#include "engine_driver.h"

#include <QTest>

using namespace zelvo::board;

namespace {

constexpr int64_t captureUs = 640 * 16; // 640 samples at 1 ms/div

struct Flood {
    EngineDriver board;
    uint64_t overruns = 0;

    Flood() : board(config(this)) {}
    static EngineConfig config(Flood* self) {
        EngineConfig config = EngineDriver::quietConfig();
        config.onOverrun = [self](uint8_t, int64_t) { ++self->overruns; };
        return config;
    }
};

} // namespace

class TestBoardReceive : public QObject {
    Q_OBJECT
  private slots:
    void overrunsWhileReplying_data();
    void overrunsWhileReplying();
    void nextClientFindsAnIdleBoard();
    void settingsLeftBehindStillCount();
};

void TestBoardReceive::overrunsWhileReplying_data() {
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<int>("repeats");
    QTest::addColumn<int>("replyBytes"); // of one unit

    // Behind one capture; what fits in the buffer is answered after it, in order.
    QTest::newRow("K requests behind a capture")
        << QByteArray("A") << QByteArray("K\x03") << 100 << 2;
    QTest::newRow("zero bytes behind a capture")
        << QByteArray("A") << QByteArray(1, '\0') << 500 << 0;
    // Each capture frees one place, taken at once by the flood.
    QTest::newRow("a flood of captures") << QByteArray() << QByteArray("A") << 5000 << 640;
}

void TestBoardReceive::overrunsWhileReplying() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, unit);
    QFETCH(int, repeats);
    QFETCH(int, replyBytes);

    Flood flood;
    std::vector<uint8_t> bytes(first.begin(), first.end());
    for (int i = 0; i < repeats; ++i)
        bytes.insert(bytes.end(), unit.begin(), unit.end());
    const int64_t floodUs = int64_t(bytes.size()) * BoardEngine::byteUs;
    const std::vector<uint8_t> reply = flood.board.exchange(bytes, 0);

    const int kept = int(bytes.size() - flood.overruns);
    // What the board took: the first command, what it took while the flood lasted
    // (a capture's length each), and one buffer full.
    const int mostKept = int(first.size() + unit.size()) +
                         int(floodUs / captureUs + 1) * int(unit.size()) +
                         int(BoardEngine::receiveBufferBytes);
    QVERIFY2(kept >= int(BoardEngine::receiveBufferBytes) && kept <= mostKept,
             qPrintable(QString("kept %1 of %2").arg(kept).arg(bytes.size())));
    const int units = (kept - int(first.size())) / int(unit.size());
    QCOMPARE(int(reply.size()), (first.isEmpty() ? 0 : 640) + units * replyBytes);
    // The order of the line is kept: no reply starts before the previous one ends.
    for (size_t i = 1; i < flood.board.times().size(); ++i)
        QVERIFY(flood.board.times()[i] >= flood.board.times()[i - 1]);
}

void TestBoardReceive::nextClientFindsAnIdleBoard() {
    Flood flood;
    std::vector<uint8_t> captures(5000, 'A');
    flood.board.send(captures, 0);
    // The client goes as its flood ends, unread replies and all.
    const int64_t goneUs = int64_t(captures.size()) * BoardEngine::byteUs;
    std::vector<uint8_t> ignored;
    flood.board.engine().takeDue(goneUs, ignored);
    flood.board.engine().discardPending();
    QVERIFY(!flood.board.engine().nextDueUs());

    // The next one, once the capture the board was taking has ended, is answered at once.
    const int64_t nextUs = goneUs + captureUs + 1000;
    QCOMPARE(flood.board.exchange({'K', 3}, nextUs).size(), size_t(2));
    QVERIFY2(flood.board.times().front() <= nextUs + 10 + 100,
             qPrintable(QString::number(flood.board.times().front() - nextUs)));
}

void TestBoardReceive::settingsLeftBehindStillCount() {
    EngineDriver board;
    board.send({'A'}, 0);
    // Waiting in the buffer behind the capture: a level, a request, half a command.
    board.send({'S', 9, 'K', 3, 'T'}, 100);
    std::vector<uint8_t> ignored;
    board.engine().takeDue(1000, ignored);
    board.engine().discardPending();
    QCOMPARE(board.engine().settings().d11Level, 9);
    QVERIFY(board.drain().empty());
    // The half command went with its client: this "K" is a command of its own.
    QCOMPARE(board.exchange({'K', 3}, 50000).size(), size_t(2));
    QCOMPARE(board.engine().settings().d3Level, 127);
}

QTEST_GUILESS_MAIN(TestBoardReceive)
#include "tst_board_receive.moc"
