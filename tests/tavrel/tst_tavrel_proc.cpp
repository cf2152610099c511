// The process texts that tell who uses a terminal, as the kernel writes them
// and as a process that names itself to mislead would make them.
#include "tavrel_proc.h"

#include <QTest>

// Qt Test runs each _data slot once to fill a table, then calls the slot of the same name without
// _data once for each row. A new case is therefore a new row; the checking slots need no change.
class TestTavrelProc : public QObject {
    Q_OBJECT
  private slots:
    void statFields_data();
    void statFields();
    void ttyNr_data();
    void ttyNr();
    void fdinfoTtyIndex_data();
    void fdinfoTtyIndex();
};

namespace {
// A stat text with that name, tty_nr and start time; the other fields as a
// shell's.
QByteArray stat(const QByteArray& name, const QByteArray& ttyNr, const QByteArray& start) {
    // After the closing parenthesis tty_nr is the fifth field and the start time the twentieth.
    // The fields between must keep their number, or the parser would read a neighbour as the start
    // time.
    return "4242 (" + name + ") S 4241 4242 4242 " + ttyNr +
           " 4300 4194560 2211 9 0 0 3 1 0 0 20 -5 1 0 " + start +
           " 9109504 1332 18446744073709551615 1 1 0 0 0 0 65536 3686404 1266761467 0 0 0 17 3 0 "
           "0 0 0 0\n";
}
} // namespace

void TestTavrelProc::statFields_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<uint>("ttyNr");
    QTest::addColumn<qulonglong>("start");
    // 34817 is 136 * 256 + 1: major 136 in the second byte, minor 1 in the lowest.
    QTest::newRow("a shell on /dev/pts/1") << stat("bash", "34817", "170966") << true << 34817u
                                           << 170966ull;
    QTest::newRow("no terminal") << stat("zelvo-board", "0", "5") << true << 0u << 5ull;
    QTest::newRow("a name with blanks") << stat("Web Content", "0", "77") << true << 0u << 77ull;
    // The name holds its own closing parenthesis. Fields counted from the first one would give
    // terminal 0; only the last one leads to 34816.
    QTest::newRow("a name that fakes the fields")
        << stat(") S 1 1 1 0 0", "34816", "99") << true << 34816u << 99ull;
    // Here the faked part names terminal 34816 while the real field says 0, so the trick fails in
    // the other direction too.
    QTest::newRow("a name that fakes the end") << stat("a) S 1 1 1 34816 0 0 0 0 0 0 0 0 0 0 0 0 0 "
                                                       "0 0 12",
                                                       "0", "13")
                                               << true << 0u << 13ull;
    QTest::newRow("a name of parentheses") << stat("((x))", "1025", "1") << true << 1025u << 1ull;
    // The value needs more than 20 bits: major 128 in bits 8 to 19, and the upper part of the
    // minor from bit 20.
    QTest::newRow("a terminal with a high minor") << stat("sh", "1075871744", "8") << true
                                                  << 1075871744u << 8ull;
    // tty_nr is complete here, but the start time is missing. Half an answer counts as a failure.
    QTest::newRow("cut short") << QByteArray("4242 (bash) S 4241 4242 4242 34817") << false << 0u
                               << 0ull;
    QTest::newRow("no name") << QByteArray("4242 bash S 1 2 3 4") << false << 0u << 0ull;
    // Reading the digits and stopping at the x would give 3481, a different terminal, so the whole
    // text is refused.
    QTest::newRow("a letter for a number") << stat("sh", "3481x", "1") << false << 0u << 0ull;
    QTest::newRow("empty") << QByteArray() << false << 0u << 0ull;
}

void TestTavrelProc::statFields() {
    QFETCH(QByteArray, text);
    QFETCH(bool, parsed);
    unsigned int ttyNr = 0;
    unsigned long long start = 0;
    QCOMPARE(bool(tavrelStatFields(text.constData(), &ttyNr, &start)), parsed);
    // After a refusal the two results are not compared, so the zeros in those rows only fill the
    // columns.
    if (!parsed) return;
    QTEST(uint(ttyNr), "ttyNr");
    QTEST(qulonglong(start), "start");
}

void TestTavrelProc::ttyNr_data() {
    QTest::addColumn<uint>("major");
    QTest::addColumn<uint>("minor");
    QTest::addColumn<uint>("ttyNr");
    QTest::newRow("/dev/pts/1") << 136u << 1u << 34817u;
    QTest::newRow("/dev/tty20") << 4u << 20u << 1044u;
    QTest::newRow("/dev/ttyUSB0") << 188u << 0u << 48128u;
    // The low eight bits of the minor stay at the bottom and the rest moves up by 12. Minor 256
    // has no low bits, so its bit 8 lands on bit 20, above the major.
    QTest::newRow("/dev/pts/256") << 136u << 256u << ((256u << 12) | (136u << 8));
    QTest::newRow("a device of major 139") << 139u << 232u << ((139u << 8) | 232u);
}

void TestTavrelProc::ttyNr() {
    QFETCH(uint, major);
    QFETCH(uint, minor);
    QTEST(uint(tavrelTtyNr(major, minor)), "ttyNr");
}

void TestTavrelProc::fdinfoTtyIndex_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("found");
    QTest::addColumn<uint>("index");
    QTest::newRow("a master") << QByteArray("pos:\t0\nflags:\t02100002\nmnt_id:\t24\nino:\t85\n"
                                            "tty-index:\t7\n")
                              << true << 7u;
    QTest::newRow("a plain file") << QByteArray("pos:\t0\nflags:\t0100000\nmnt_id:\t24\nino:\t9\n")
                                  << false << 0u;
    // The key counts only at the start of a line; a plain search for the words would find 3 here.
    QTest::newRow("the key inside a line") << QByteArray("pos:\t0\neventfd-tty-index:\t3\n")
                                           << false << 0u;
    // A key without digits must not pass for index 0, which is a valid terminal.
    QTest::newRow("no number") << QByteArray("tty-index:\t\n") << false << 0u;
}

void TestTavrelProc::fdinfoTtyIndex() {
    QFETCH(QByteArray, text);
    QFETCH(bool, found);
    unsigned int index = 0;
    QCOMPARE(bool(tavrelFdinfoTtyIndex(text.constData(), &index)), found);
    if (found) QTEST(uint(index), "index");
}

// The tests need no application object. The class with Q_OBJECT is declared in this source, so the
// moc output has to be included after it.
QTEST_APPLESS_MAIN(TestTavrelProc)
#include "tst_tavrel_proc.moc"
