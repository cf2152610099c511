// Runs inside the zelvo_board fixture: the board the fixture started answers on its
// link and logs what it gets.
#include "board_process.h"

#include <QFile>
#include <QTest>
#include <QThread>

class TestBoardFixture : public QObject {
    Q_OBJECT
  private slots:
    void boardAnswersOnLink();
};

void TestBoardFixture::boardAnswersOnLink() {
    // The test starts no board itself. The link and the log path come from the environment, and a
    // run without them fails with a hint.
    const QString link = qEnvironmentVariable("ZELVO_BOARD_LINK");
    const QString log = qEnvironmentVariable("ZELVO_BOARD_LOG");
    QVERIFY2(!link.isEmpty() && !log.isEmpty(), "run by CTest inside the zelvo_board fixture");

    LineClient client;
    QVERIFY2(client.open(link), qPrintable(link));
    QVERIFY(client.send({'K', 3}));
    const std::vector<uint8_t> reply = client.read(2, 2000);
    QCOMPARE(reply.size(), size_t(2));
    // The two bytes form a 10-bit value, high byte first, so 1023 is the largest.
    QVERIFY(reply[0] * 256 + reply[1] <= 1023);

    QByteArray logged;
    // The log is written by another process, so it is polled for up to about 2 seconds. 75 is the
    // code of 'K'.
    for (int i = 0; i < 200 && !logged.contains(" 75\n"); ++i, QThread::msleep(10)) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) logged = file.readAll();
    }
    QVERIFY2(logged.contains(" 75\n") && logged.endsWith(" 3\n"), logged.right(200).constData());
}

QTEST_GUILESS_MAIN(TestBoardFixture)
#include "tst_board_fixture.moc"
