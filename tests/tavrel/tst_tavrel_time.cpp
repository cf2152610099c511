/*
 * Checks the time arithmetic behind waits on a serial line: a deadline from a number of
 * milliseconds, the wait left until a deadline, a limit for writing, and whether a span has
 * passed. All times are passed in as made-up timespec values, so no test sleeps or depends on the
 * clock. The last test replays the history of a line on one TavrelQuiet, which carries its state
 * from step to step and decides whether a read may still wait.
 */
#include "tavrel_time.h"

#include <QTest>

#include <climits>
#include <cmath>
#include <limits>

// Qt Test can hold a timespec in a column only once it is known as a meta type, and this must
// stand before the first addColumn or QFETCH that uses it.
Q_DECLARE_METATYPE(timespec)

namespace {
timespec at(long long seconds, long nanoseconds) {
    timespec time{};
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = nanoseconds;
    return time;
}
} // namespace

class TestTavrelTime : public QObject {
    Q_OBJECT
  private slots:
    void deadline_data();
    void deadline();
    void noDeadline_data();
    void noDeadline();
    void remaining_data();
    void remaining();
    void remainingReachesItsDeadline_data();
    void remainingReachesItsDeadline();
    void writeLimit_data();
    void writeLimit();
    void elapsed_data();
    void elapsed();
    void silence_data();
    void silence();
};

void TestTavrelTime::deadline_data() {
    QTest::addColumn<timespec>("now");
    QTest::addColumn<double>("milliseconds");
    QTest::addColumn<timespec>("deadline");

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("read time-out") << at(10, 0) << 30.0 << at(10, 30000000);
    // 999000000 ns plus 1500000 ns is 1000500000 ns, so one second is carried and 500000 ns
    // remain.
    QTest::newRow("carry into seconds") << at(10, 999000000) << 1.5 << at(11, 500000);
    QTest::newRow("whole seconds") << at(10, 250) << 3000.0 << at(13, 250);
    QTest::newRow("fraction kept") << at(10, 0) << 2.5 << at(10, 2500000);
    // 0.1 has no exact binary form. Rounding up must not turn the tiny error of the product into
    // an extra nanosecond.
    QTest::newRow("tenth without noise") << at(10, 0) << 0.1 << at(10, 100000);
    QTest::newRow("micro steps") << at(10, 0) << 0.0015 << at(10, 1500);
    // A tenth of a nanosecond still moves the deadline on, so a positive time does not end at the
    // moment it starts.
    QTest::newRow("below a nanosecond rounds up") << at(10, 0) << 1e-7 << at(10, 1);
    QTest::newRow("1.5 ns rounds up") << at(10, 0) << 1.5e-6 << at(10, 2);
    // The sum is exactly 1000000000 ns, which is not a valid tv_nsec; the carry must happen at
    // that value, not only above it.
    QTest::newRow("one nanosecond at the edge") << at(10, 999999999) << 1e-6 << at(11, 0);
    QTest::newRow("largest TIMEOUTS") << at(10, 0) << 32767.0 << at(42, 767000000);
    // The span is cut to 1000000000 seconds before it becomes an integer, as a conversion of 1e300
    // would overflow.
    QTest::newRow("huge is cut") << at(10, 0) << 1e300 << at(10 + 1000000000LL, 0);
    QTest::newRow("infinity is cut") << at(10, 5) << inf << at(10 + 1000000000LL, 5);
}

void TestTavrelTime::deadline() {
    QFETCH(timespec, now);
    QFETCH(double, milliseconds);
    QFETCH(timespec, deadline);
    // No row expects these values, so a deadline that was not written is noticed.
    timespec computed = at(-1, -1);
    QVERIFY(tavrelDeadline(now, milliseconds, &computed));
    QCOMPARE(static_cast<long long>(computed.tv_sec), static_cast<long long>(deadline.tv_sec));
    QCOMPARE(computed.tv_nsec, deadline.tv_nsec);
}

// Zero, negative times and NaN mean that there is no deadline. NaN needs its own care because
// every ordered comparison with it is false.
void TestTavrelTime::noDeadline_data() {
    QTest::addColumn<double>("milliseconds");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative zero") << -0.0;
    QTest::newRow("negative") << -5.0;
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    QTest::newRow("NaN") << std::nan("");
}

void TestTavrelTime::noDeadline() {
    QFETCH(double, milliseconds);
    // When there is no deadline the result must stay as the caller left it.
    timespec untouched = at(7, 7);
    QVERIFY(!tavrelDeadline(at(10, 0), milliseconds, &untouched));
    QCOMPARE(static_cast<long long>(untouched.tv_sec), 7LL);
    QCOMPARE(untouched.tv_nsec, 7L);
}

void TestTavrelTime::remaining_data() {
    QTest::addColumn<timespec>("now");
    QTest::addColumn<timespec>("deadline");
    QTest::addColumn<int>("milliseconds");

    QTest::newRow("whole ms") << at(10, 0) << at(10, 30000000) << 30;
    QTest::newRow("part of a ms rounds up") << at(10, 0) << at(10, 300000) << 1;
    QTest::newRow("one ns left") << at(10, 0) << at(10, 1) << 1;
    QTest::newRow("just over a ms") << at(10, 0) << at(10, 1000001) << 2;
    // The seconds differ by one, but only 500000 + 500000 ns lie between, which is 1 ms.
    QTest::newRow("across a second") << at(10, 999500000) << at(11, 500000) << 1;
    // 1 second, 1 ms and 1 ns remain: 1001 whole milliseconds and a rest that rounds up to 1002.
    QTest::newRow("borrow") << at(10, 999000000) << at(12, 1) << 1002;
    QTest::newRow("reached") << at(10, 5) << at(10, 5) << 0;
    // Rounding up applies only to time that is left; a deadline that has passed gives 0, not a
    // negative wait.
    QTest::newRow("passed by a ns") << at(10, 6) << at(10, 5) << 0;
    QTest::newRow("passed by seconds") << at(20, 0) << at(10, 999999999) << 0;
    // The wait would be 1000000000000 ms, which an int cannot hold, so it is cut to INT_MAX.
    QTest::newRow("beyond int") << at(10, 0) << at(10 + 1000000000LL, 0) << INT_MAX;
}

void TestTavrelTime::remaining() {
    QFETCH(timespec, now);
    QFETCH(timespec, deadline);
    QTEST(tavrelRemainingMs(now, deadline), "milliseconds");
}

// A wait computed from a deadline is as long as the time asked, rounded up, so
// neither READBYTE nor SENDBYTE gives up early.
void TestTavrelTime::remainingReachesItsDeadline_data() {
    QTest::addColumn<double>("milliseconds");
    QTest::addColumn<int>("wait");
    QTest::newRow("1") << 1.0 << 1;
    QTest::newRow("30") << 30.0 << 30;
    QTest::newRow("0.25") << 0.25 << 1;
    QTest::newRow("10.001") << 10.001 << 11;
    QTest::newRow("32767") << 32767.0 << 32767;
}

void TestTavrelTime::remainingReachesItsDeadline() {
    QFETCH(double, milliseconds);
    // One microsecond before a full second, so each row's deadline carries into the seconds and
    // the subtraction must borrow back. A slip of one nanosecond upwards would turn 30 into 31.
    const timespec now = at(1000, 999999000);
    timespec deadline{};
    QVERIFY(tavrelDeadline(now, milliseconds, &deadline));
    QTEST(tavrelRemainingMs(now, deadline), "wait");
}

void TestTavrelTime::writeLimit_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("milliseconds");

    // The rows fit 100 ms plus the time of four characters, rounded up. A character is a start
    // bit, the data bits, a parity bit if there is one, and the stop bits; here 40 bits take 0.04
    // ms, which counts as 1.
    QTest::newRow("console line") << 1000000 << 8 << 'N' << 1 << 101;
    QTest::newRow("9600 8N1") << 9600 << 8 << 'N' << 1 << 105;
    QTest::newRow("50 8N1") << 50 << 8 << 'N' << 1 << 900;
    // 1 + 7 + 1 + 2 bits are 11 to a character. Four of them at 50 baud take 880 ms, and with the
    // 100 ms that makes 980.
    QTest::newRow("50 7E2") << 50 << 7 << 'E' << 2 << 980;
    // Without a speed only the fixed 100 ms remain, and nothing may be divided by zero.
    QTest::newRow("no speed") << 0 << 8 << 'N' << 1 << 100;
}

void TestTavrelTime::writeLimit() {
    QFETCH(int, baud);
    QFETCH(int, dataBits);
    QFETCH(char, parity);
    QFETCH(int, stopBits);
    QTEST(tavrelWriteLimitMs(baud, dataBits, parity, stopBits), "milliseconds");
}

void TestTavrelTime::elapsed_data() {
    QTest::addColumn<timespec>("since");
    QTest::addColumn<timespec>("now");
    QTest::addColumn<int>("milliseconds");
    QTest::addColumn<bool>("passed");
    QTest::newRow("a ns short") << at(10, 0) << at(10, 999999999) << 1000 << false;
    QTest::newRow("exactly") << at(10, 0) << at(11, 0) << 1000 << true;
    // The seconds grew by one, yet only 900 ms went by, so the nanoseconds must be counted too.
    QTest::newRow("across a second") << at(10, 600000000) << at(11, 500000000) << 1000 << false;
    QTest::newRow("long after") << at(10, 0) << at(99, 0) << 1000 << true;
    // A time before the start counts as not passed; the negative difference must not wrap to a
    // huge one.
    QTest::newRow("clock behind") << at(10, 0) << at(9, 0) << 1000 << false;
    QTest::newRow("no span") << at(10, 0) << at(10, 0) << 0 << true;
}

void TestTavrelTime::elapsed() {
    QFETCH(timespec, since);
    QFETCH(timespec, now);
    QFETCH(int, milliseconds);
    QTEST(bool(tavrelElapsed(since, now, milliseconds)), "passed");
}

// A line's history as a script: "t A B" a read began at A ms and timed out at B,
// "h" something was received, "s" a byte was sent. Each read first asks whether
// it may wait; the answers, one character a read, are checked with the end state.
void TestTavrelTime::silence_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("waits");
    QTest::addColumn<bool>("silent");
    // The last of these reads ends at 1020 ms; one read fewer ends at 990 ms, short of a second.
    QString console; // the console's 30 ms reads, back to back: silent after 34
    for (int i = 0; i < 34; ++i)
        console += QString("t %1 %2 ").arg(i * 30).arg(i * 30 + 30);
    const QString allWait(34, '1');
    QTest::newRow("34 reads of 30 ms") << console << allWait << true;
    QTest::newRow("33 reads of 30 ms") << console.section(' ', 0, 3 * 33 - 1) << QString(33, '1')
                                       << false;
    // Silence takes a second without a byte and at least two reads, so one long time-out does not
    // decide it.
    QTest::newRow("one long read is not silence") << "t 0 1000" << "1" << false;
    QTest::newRow("nor one longer than a second") << "t 0 1500" << "1" << false;
    QTest::newRow("two long reads are") << "t 0 1000 t 1000 2000" << "11" << true;
    // The run goes from the start of its first read to the end of its last, 0 to 1000 ms, with the
    // gaps between reads included.
    QTest::newRow("first read's start counts") << "t 0 30 t 500 530 t 970 1000" << "111" << true;
    QTest::newRow("a board at 1.1 s a byte, read with 1 s")
        << "t 0 1000 h t 1100 2100 h t 2200 3200 h" << "111" << false;
    QTest::newRow("200 ms late capture")
        << "t 0 30 t 30 60 t 60 90 t 90 120 t 120 150 t 150 180 t 180 210" << "1111111" << false;
    // From 0 to 1430 ms would be long enough, but the byte starts a new run at 900, which has
    // lasted only 530 ms.
    QTest::newRow("a byte restarts the run") << "t 0 30 t 600 630 h t 900 930 t 1400 1430"
                                             << "1111" << false;
    QTest::newRow("silent again after a byte")
        << "t 0 500 t 500 1000 h t 1100 1130 t 2100 2130" << "1111" << true;
    QTest::newRow("a byte ends silence") << "t 0 1000 t 1000 2000 h" << "11" << false;

    // Silent: a read gives what is there at once, but the first read after a
    // send waits its time-out when no read has waited for a second.
    QTest::newRow("silent: reads without a send do not wait")
        << console + "t 1100 1100 t 1200 1200" << allWait + "00" << true;
    // The reads that led to silence do not hold this one back, although the last of them ended
    // only 80 ms earlier. The wait uses up the send, so the read at 1130 returns at once.
    QTest::newRow("silent: the first read after a send waits")
        << console + "s t 1100 1130 t 1130 1130" << allWait + "10" << true;
    // The byte ends the silence before the read begins, so that read waits by the ordinary rule
    // and not because of the send.
    QTest::newRow("silent: a board that answers is heard")
        << console + "s h t 1140 1140" << allWait + "1" << false;
    // The wait ended at 1130. The reads at 1140 and 2000 come less than a second later, and a new
    // send does not change that.
    QTest::newRow("silent: at most one wait a second")
        << console + "s t 1100 1130 s t 1140 1140 s t 2000 2000" << allWait + "100" << true;
    // A second after 1130 is 2130: the read at 2129 is 999 ms away and does not wait, the next one
    // does. Counted from the wait's start at 1100, the one at 2129 would have waited.
    QTest::newRow("silent: counted from the wait's end")
        << console + "s t 1100 1130 s t 2129 2129 s t 2130 2160" << allWait + "101" << true;
    QTest::newRow("silent: sends between reads count once")
        << console + "s s s t 1100 1130 t 1130 1130" << allWait + "10" << true;
    // After the byte the read at 1200 waits without a send. The two reads up to 2200 fill a second
    // and bring silence back, and the send then lets the read at 2210 wait.
    QTest::newRow("heard, then silent again: waits at once")
        << console + "s t 1100 1130 h t 1200 1700 t 1700 2200 s t 2210 2240"
        << allWait + "1111" << true;
}

void TestTavrelTime::silence() {
    QFETCH(QString, script);
    TavrelQuiet quiet{};
    // Script times are moved on by 100 seconds, so 0 in a script is not the zero time that quiet
    // starts with. 2129 becomes 102 s and 129000000 ns.
    const auto ms = [](int value) { return at(100 + value / 1000, (value % 1000) * 1000000L); };
    const QStringList words = script.split(' ', Qt::SkipEmptyParts);
    QString waits;
    for (int i = 0; i < words.size(); ++i) {
        if (words[i] == "h") {
            tavrelQuietHeard(&quiet);
        } else if (words[i] == "s") {
            tavrelQuietSent(&quiet);
        } else {
            // Any other word is a mistake in the script and fails the row, as does a read without
            // its two times.
            QCOMPARE(words[i], QString("t"));
            QVERIFY(i + 2 < words.size());
            // The two steps of i take the times of this read, and the loop's own step then goes on
            // to the next action.
            const int start = words[++i].toInt();
            const int end = words[++i].toInt();
            // The question comes before the time-out is reported, because the answer must rest on
            // the history before this read. The report follows for reads that did not wait too;
            // their scripts give the same start and end.
            waits += tavrelQuietWaits(&quiet, ms(start)) ? '1' : '0';
            tavrelQuietTimedOut(&quiet, ms(start), ms(end));
        }
    }
    // The answers are compared as one string, so a failure shows which read of the script went
    // wrong.
    QTEST(waits, "waits");
    QTEST(bool(quiet.silent), "silent");
}

QTEST_APPLESS_MAIN(TestTavrelTime)
#include "tst_tavrel_time.moc"
