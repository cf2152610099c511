#include "tavrel_time.h"

#include <QTest>

#include <climits>
#include <cmath>
#include <limits>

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
};

void TestTavrelTime::deadline_data() {
    QTest::addColumn<timespec>("now");
    QTest::addColumn<double>("milliseconds");
    QTest::addColumn<timespec>("deadline");

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("read time-out") << at(10, 0) << 30.0 << at(10, 30000000);
    QTest::newRow("carry into seconds") << at(10, 999000000) << 1.5 << at(11, 500000);
    QTest::newRow("whole seconds") << at(10, 250) << 3000.0 << at(13, 250);
    QTest::newRow("fraction kept") << at(10, 0) << 2.5 << at(10, 2500000);
    QTest::newRow("tenth without noise") << at(10, 0) << 0.1 << at(10, 100000);
    QTest::newRow("micro steps") << at(10, 0) << 0.0015 << at(10, 1500);
    QTest::newRow("below a nanosecond rounds up") << at(10, 0) << 1e-7 << at(10, 1);
    QTest::newRow("1.5 ns rounds up") << at(10, 0) << 1.5e-6 << at(10, 2);
    QTest::newRow("one nanosecond at the edge") << at(10, 999999999) << 1e-6 << at(11, 0);
    QTest::newRow("largest TIMEOUTS") << at(10, 0) << 32767.0 << at(42, 767000000);
    QTest::newRow("huge is cut") << at(10, 0) << 1e300 << at(10 + 1000000000LL, 0);
    QTest::newRow("infinity is cut") << at(10, 5) << inf << at(10 + 1000000000LL, 5);
}

void TestTavrelTime::deadline() {
    QFETCH(timespec, now);
    QFETCH(double, milliseconds);
    QFETCH(timespec, deadline);
    timespec computed = at(-1, -1);
    QVERIFY(tavrelDeadline(now, milliseconds, &computed));
    QCOMPARE(static_cast<long long>(computed.tv_sec), static_cast<long long>(deadline.tv_sec));
    QCOMPARE(computed.tv_nsec, deadline.tv_nsec);
}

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
    QTest::newRow("across a second") << at(10, 999500000) << at(11, 500000) << 1;
    QTest::newRow("borrow") << at(10, 999000000) << at(12, 1) << 1002;
    QTest::newRow("reached") << at(10, 5) << at(10, 5) << 0;
    QTest::newRow("passed by a ns") << at(10, 6) << at(10, 5) << 0;
    QTest::newRow("passed by seconds") << at(20, 0) << at(10, 999999999) << 0;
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

    QTest::newRow("console line") << 1000000 << 8 << 'N' << 1 << 101;
    QTest::newRow("9600 8N1") << 9600 << 8 << 'N' << 1 << 105;
    QTest::newRow("50 8N1") << 50 << 8 << 'N' << 1 << 900;
    QTest::newRow("50 7E2") << 50 << 7 << 'E' << 2 << 980;
    QTest::newRow("no speed") << 0 << 8 << 'N' << 1 << 100;
}

void TestTavrelTime::writeLimit() {
    QFETCH(int, baud);
    QFETCH(int, dataBits);
    QFETCH(char, parity);
    QFETCH(int, stopBits);
    QTEST(tavrelWriteLimitMs(baud, dataBits, parity, stopBits), "milliseconds");
}

QTEST_APPLESS_MAIN(TestTavrelTime)
#include "tst_tavrel_time.moc"
