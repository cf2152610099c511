/*
 * Feeds ready-made argument lists to the parser of the board's command line, without starting a
 * board. A test line is cut into words by split() and handed to parseBoardOptions(), which fills a
 * BoardOptions and returns an error text; an empty text means the line was accepted. Fault modes
 * also go straight to addFault(), which is tested apart from the rest of the line. Slots ending in
 * _data fill a table, and Qt Test calls the slot of the same name once for each row, with fresh
 * options in each call.
 */
#include "board_options.h"

#include <QTest>

using namespace zelvo::board;

namespace {

// Cuts at spaces and knows no quotes, so an argument in these tests cannot hold a space. Runs of
// spaces leave no empty words, and an empty line gives an empty list, as for a program started
// without arguments.
std::vector<std::string> split(const QString& line) {
    std::vector<std::string> args;
    for (const QString& word : line.split(' ', Qt::SkipEmptyParts))
        args.push_back(word.toStdString());
    return args;
}

} // namespace

class TestBoardOptions : public QObject {
    Q_OBJECT
  private slots:
    void accepted();
    void faultSpellings_data();
    void faultSpellings();
    void rejected_data();
    void rejected();
    void logCapAndTakeOver_data();
    void logCapAndTakeOver();
};

void TestBoardOptions::accepted() {
    BoardOptions options;
    // The line mixes "--name value" with "--name=value" and upper with lower case input names, so
    // one call covers both. Repeated --fault and --force options must add up, not replace one
    // another.
    const std::string error = parseBoardOptions(
        split(
            "--link /tmp/zb --log=/tmp/zb.log --daemon --replace --pid-file /tmp/zb.pid --seed 42 "
            "--noise 0 --no-pace --latency 2.5 --fault silent --fault drop=12.5 "
            "--force A2=1023 --force d5=65536 --force A4C=512 --force a4r=511"),
        options);
    QCOMPARE(QString::fromStdString(error), QString());
    QCOMPARE(options.linkPath, std::string("/tmp/zb"));
    QCOMPARE(options.logFile, std::string("/tmp/zb.log"));
    QCOMPARE(options.pidFile, std::string("/tmp/zb.pid"));
    QVERIFY(options.daemon && options.replace && !options.stop);
    QCOMPARE(options.engine.seed, uint64_t(42));
    QCOMPARE(options.engine.noiseLsb, 0);
    QVERIFY(!options.engine.paced);
    // Given in milliseconds, kept in whole microseconds: 2.5 becomes 2500.
    QCOMPARE(options.engine.latencyUs, int64_t(2500));
    QVERIFY(options.engine.faults.silent);
    QCOMPARE(options.engine.faults.dropPercent, 12.5);
    QCOMPARE(options.engine.forced.analog[2], std::optional<int>(1023));
    QVERIFY(!options.engine.forced.analog[0]);
    // 65536 is one more than 16 bits hold, so a count cut to 16 bits would show up as 0.
    QCOMPARE(options.engine.forced.d5Count, std::optional<uint32_t>(65536));
    QCOMPARE(options.engine.forced.a4Capacitance, std::optional<int>(512));
    QCOMPARE(options.engine.forced.a4Resistance, std::optional<int>(511));

    BoardOptions defaults;
    QVERIFY(parseBoardOptions({}, defaults).empty());
    QVERIFY(defaults.engine.paced);
    QCOMPARE(defaults.engine.noiseLsb, 1);
    // 0 is a valid argument of hangup-after, so "no hang-up" is kept as -1.
    QCOMPARE(defaults.engine.faults.hangupAfter, int64_t(-1));
}

void TestBoardOptions::faultSpellings_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("valid");

    QTest::newRow("silent") << "silent" << true;
    QTest::newRow("garbage") << "garbage" << true;
    QTest::newRow("garbage-after") << "garbage-after=7" << true;
    QTest::newRow("hangup-after") << "hangup-after=100" << true;
    QTest::newRow("hangup-after 0") << "hangup-after=0" << true;
    QTest::newRow("late") << "late=20" << true;
    QTest::newRow("late fraction") << "late=0.5" << true;
    QTest::newRow("drop") << "drop=25" << true;
    QTest::newRow("drop all") << "drop=100" << true;
    QTest::newRow("silent with value") << "silent=1" << false;
    QTest::newRow("garbage-after without value") << "garbage-after" << false;
    QTest::newRow("hangup-after negative") << "hangup-after=-1" << false;
    QTest::newRow("hangup-after fraction") << "hangup-after=1.5" << false;
    QTest::newRow("drop above 100") << "drop=101" << false;
    QTest::newRow("drop not a number") << "drop=half" << false;
    QTest::newRow("late with unit") << "late=20ms" << false;
    QTest::newRow("unknown") << "explode" << false;
    QTest::newRow("empty") << "" << false;
}

void TestBoardOptions::faultSpellings() {
    QFETCH(QString, mode);
    QFETCH(bool, valid);

    FaultPlan plan;
    std::string error;
    QCOMPARE(addFault(mode.toStdString(), plan, error), valid);
    QCOMPARE(error.empty(), valid);
    if (mode == "hangup-after=100") QCOMPARE(plan.hangupAfter, int64_t(100));
    if (mode == "late=0.5") QCOMPARE(plan.lateUs, int64_t(500));
    if (mode == "garbage-after=7") QCOMPARE(plan.garbageAfter, 7);
}

void TestBoardOptions::rejected_data() {
    QTest::addColumn<QString>("line");

    QTest::newRow("unknown option") << "--speed 9600";
    QTest::newRow("link without path") << "--link";
    QTest::newRow("daemon without pid file") << "--daemon";
    QTest::newRow("stop without pid file") << "--stop";
    QTest::newRow("replace without pid file") << "--replace";
    QTest::newRow("daemon and stop") << "--daemon --stop --pid-file /tmp/p";
    QTest::newRow("seed not a number") << "--seed x";
    QTest::newRow("negative noise") << "--noise -1";
    QTest::newRow("latency not a number") << "--latency soon";
    QTest::newRow("negative latency") << "--latency -5";
    QTest::newRow("bad fault") << "--fault sometimes";
    QTest::newRow("force unknown input") << "--force A8=5";
    QTest::newRow("force above full scale") << "--force A0=1024";
    // 16777216 is 2 to the 24th; the largest count that fits is 16777215.
    QTest::newRow("force count beyond 24 bits") << "--force D5=16777216";
    QTest::newRow("force without value") << "--force A0";
    QTest::newRow("flag with a value") << "--no-pace=1";
    QTest::newRow("stray word") << "board";
    QTest::newRow("log cap without size") << "--log-max";
    QTest::newRow("log cap negative") << "--log-max -1";
    QTest::newRow("log cap in an unknown unit") << "--log-max 5T";
    // 99999999999 times 2 to the 30th is about 1.07e20, while a signed 64-bit number ends near
    // 9.2e18. The digits alone would still fit; it is the unit that takes the value out of range.
    QTest::newRow("log cap beyond reason") << "--log-max 99999999999G";
    QTest::newRow("take-over without a link") << "--force";
    QTest::newRow("take-over with a value") << "--force=yes --link /tmp/zb";
}

void TestBoardOptions::rejected() {
    QFETCH(QString, line);
    BoardOptions options;
    // The presence of an error is checked, not its wording. A new row should therefore hold a
    // single mistake; with two, the wrong one could make it pass.
    QVERIFY(!parseBoardOptions(split(line), options).empty());
}

// "--force" pins an input when an INPUT=VALUE word follows, and takes over a link when it stands
// last or before another option. The rows put it in each of these places, and the last one makes
// sure that a pin alone leaves forceLink false.
void TestBoardOptions::logCapAndTakeOver_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<qint64>("logMax");
    QTest::addColumn<bool>("forceLink");
    QTest::newRow("defaults") << "" << qint64(64) * 1024 * 1024 << false;
    QTest::newRow("bytes") << "--log-max 4096" << qint64(4096) << false;
    QTest::newRow("kibibytes") << "--log-max=512K" << qint64(512) * 1024 << false;
    QTest::newRow("mebibytes") << "--log-max 64m" << (qint64(64) << 20) << false;
    // The first factor is 64-bit because 2 * 1024 * 1024 * 1024 is 2147483648, one more than a
    // 32-bit int holds.
    QTest::newRow("gibibytes") << "--log-max 2G" << qint64(2) * 1024 * 1024 * 1024 << false;
    QTest::newRow("no cap") << "--log-max 0" << qint64(0) << false;
    QTest::newRow("take over, at the end") << "--link /tmp/zb --force" << (qint64(64) << 20) << true;
    QTest::newRow("take over, before an option")
        << "--force --link /tmp/zb" << (qint64(64) << 20) << true;
    QTest::newRow("pin beside take-over")
        << "--force A0=5 --link /tmp/zb --force" << (qint64(64) << 20) << true;
    QTest::newRow("pin only") << "--link /tmp/zb --force A0=5" << (qint64(64) << 20) << false;
}

void TestBoardOptions::logCapAndTakeOver() {
    QFETCH(QString, line);
    QFETCH(qint64, logMax);
    QFETCH(bool, forceLink);
    BoardOptions options;
    const std::string error = parseBoardOptions(split(line), options);
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(qint64(options.logMaxBytes), logMax);
    QCOMPARE(options.forceLink, forceLink);
    // The pin must be there when the row gave A0=5, also beside a take-over, and absent otherwise.
    QCOMPARE(options.engine.forced.analog[0].has_value(), line.contains("A0=5"));
}

QTEST_GUILESS_MAIN(TestBoardOptions)
#include "tst_board_options.moc"
