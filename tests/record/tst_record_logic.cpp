// The recorder's logic without a line: options, the records' arithmetic and
// text, the board settings it sends, and its pictures.
#include "fake_board.h"
#include "figure.h"
#include "measurements.h"
#include "meters.h"
#include "number_text.h"
#include "record_options.h"
#include "record_text.h"
#include "scripted_link.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <ctime>

using namespace zelvo;
using namespace zelvo::record;
using zelvo::testing::FakeBoard;
using zelvo::testing::ScriptedLink;

// QFETCH and addColumn keep their values in a QVariant, which needs these two types declared. The
// macro has to stand outside any namespace and before the first use.
Q_DECLARE_METATYPE(zelvo::ConsoleEdition)
Q_DECLARE_METATYPE(zelvo::record::Channel)

namespace {

// Splitting at spaces means that no argument in the tables can itself contain one.
QStringList split(const char* text) {
    return QString(text).split(' ', Qt::SkipEmptyParts);
}

// parseOptions gets the arguments without a program name in front, so the first element is already
// a verb or an option.
std::vector<std::string> arguments(const QStringList& list) {
    std::vector<std::string> out;
    for (const QString& s : list)
        out.push_back(s.toStdString());
    return out;
}

// What the options mean, in one line a table can hold.
QString summary(const RecordOptions& o) {
    // These tables are indexed by the numeric value of the enumerators, so their order must follow
    // Verb, Format, Channel and Trigger. Inserting an enumerator without its name here would
    // mislabel the ones after it or read past the end.
    static const char* verbs[] = {"meters", "capture", "curve", "info", "ports", "check", "set"};
    static const char* formats[] = {"csv", "jsonl", "svg", "png", "sr", "text"};
    static const char* channels[] = {"A0", "A1", "A0A1"};
    static const char* triggers[] = {"free", "rising", "falling"};
    QString s = QString("%1 %2").arg(verbs[int(o.verb)], formats[int(o.format)]);
    // An option that wasn't given leaves no trace in the text, so a row's expected meaning also
    // proves what stayed unset.
    if (o.port) s += " port=" + QString::fromStdString(*o.port);
    if (o.output) s += " out=" + QString::fromStdString(*o.output);
    switch (o.verb) {
    case Verb::Meters:
        s += QString(" %1 every=%2")
                 .arg(o.edition == ConsoleEdition::Standard ? "standard" : "extended")
                 .arg(o.everySeconds);
        if (o.count) s += QString(" count=%1").arg(*o.count);
        if (o.durationSeconds) s += QString(" duration=%1").arg(*o.durationSeconds);
        break;
    case Verb::Capture:
        s += QString(" %1 tb=%2 %3:%4")
                 .arg(channels[int(o.channel)])
                 .arg(o.timeBase)
                 .arg(triggers[int(o.trigger)])
                 .arg(o.triggerLevel);
        // The interval of a capture is printed only together with a count or a duration, as it has
        // no meaning for a single capture. The meters print theirs in any case.
        if (o.count) s += QString(" count=%1 every=%2").arg(*o.count).arg(o.everySeconds);
        if (o.durationSeconds)
            s += QString(" duration=%1 every=%2").arg(*o.durationSeconds).arg(o.everySeconds);
        break;
    default:
        break;
    }
    // The size appears only for pictures and the time-out only when it differs from 100 ms. A
    // changed default time-out would therefore show up as extra text in nearly all the accepted
    // rows.
    if (o.format == Format::Svg || o.format == Format::Png)
        s += QString(" %1x%2").arg(o.width).arg(o.height);
    if (o.timeoutMs != 100) s += QString(" timeout=%1").arg(o.timeoutMs);
    if (o.keepGoing) s += " keep-going";
    return s;
}

// Every row of a curve run to its end on the scripted line.
std::vector<CurveRow> wholeCurve(ScriptedLink& scripted, RecordingCanvas& canvas) {
    // The row callback returns true throughout and the stop question is answered with false, so
    // the sweep ends by itself. The result of runCurve is dropped; callers check the number of
    // rows instead.
    WatchedLink link(scripted, 100);
    std::vector<CurveRow> rows;
    runCurve(
        link, canvas,
        [&](const CurveRow& row) {
            rows.push_back(row);
            return true;
        },
        [] { return false; });
    return rows;
}

} // namespace

// Each test that needs a board builds its own ScriptedLink and FakeBoard, so the tests can run in
// any order. WatchedLink wraps the scripted line and is what the recorder's functions talk to. Two
// tests touch state of the whole process, the numeric locale and the time zone, and put it back.
// Qt Test runs each _data function first and then its test once per row.
class TestRecordLogic : public QObject {
    Q_OBJECT
  private slots:
    void acceptedOptions_data();
    void acceptedOptions();
    void rejectedOptions_data();
    void rejectedOptions();
    void durations_data();
    void durations();

    void metersMatchCaptions_data();
    void metersMatchCaptions();
    void silentBoardCostsOneTimeOut_data();
    void silentBoardCostsOneTimeOut();

    void captureSettingsAndSamples_data();
    void captureSettingsAndSamples();
    void triggeredCaptureWaitsLonger();

    void curveDrawsAsTheConsole();
    void curveRows();
    void curveLeavesD11AtZero_data();
    void curveLeavesD11AtZero();
    void impossibleRepliesAreMarked_data();
    void impossibleRepliesAreMarked();
    void curveLeavesOutImpossibleReadings();
    void progressClockIsClamped_data();
    void progressClockIsClamped();

    void numberText_data();
    void numberText();
    void csvFields_data();
    void csvFields();
    void localTimeWithOffset_data();
    void localTimeWithOffset();
    void meterTextOverRange();

    void svgIsXml_data();
    void svgIsXml();
    void pngHasAskedSize();
};

// The second column is the text summary() makes of the parsed options, defaults included, so each
// row checks the options it doesn't name as well as those it does.
void TestRecordLogic::acceptedOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("meaning");
    QTest::newRow("meters defaults") << split("meters") << "meters csv extended every=1";
    QTest::newRow("meters options")
        << split("meters --every 0.5 --count 10 --edition standard --port COM3 --format jsonl")
        << "meters jsonl port=COM3 standard every=0.5 count=10";
    // The value after = is read like a separate one: 1h30m is 3600 + 1800 = 5400 seconds.
    QTest::newRow("duration, value after =")
        << split("meters --duration=1h30m -o log.csv")
        << "meters csv out=log.csv extended every=1 duration=5400";
    QTest::newRow("verb after options")
        << split("--port ttyUSB0 meters") << "meters csv port=ttyUSB0 extended every=1";
    QTest::newRow("capture defaults") << split("capture") << "capture csv A0 tb=1 free:127";
    QTest::newRow("capture options") << split("capture --channel A0A1 --timebase 20 --trigger "
                                              "falling:200 --format svg --size 800x300 -o x")
                                     << "capture svg out=x A0A1 tb=20 falling:200 800x300";
    // Volts become the nearest of the board's levels, with 255 for 5 V: 2.5 * 255 / 5 = 127.5,
    // which rounds to 128. The default level next to it is 127.
    QTest::newRow("trigger in volts")
        << split("capture --trigger rising:2.5V") << "capture csv A0 tb=1 rising:128";
    // The extension sets the format, and with it the default size of 760x340 enters the summary.
    QTest::newRow("format from file name")
        << split("capture -o trace.png") << "capture png out=trace.png A0 tb=1 free:127 760x340";
    QTest::newRow("jsonl from file name")
        << split("meters -o log.jsonl") << "meters jsonl out=log.jsonl extended every=1";
    QTest::newRow("--format beats the name")
        << split("curve -o c.png --format csv") << "curve csv out=c.png";
    // A dash leaves the output unset, so no out= appears, and the format stays at its default
    // because there is no extension to take it from.
    QTest::newRow("dash is standard output")
        << split("curve -o - --timeout 250") << "curve csv timeout=250";
    QTest::newRow("session from file name")
        << split("capture -o trace.sr") << "capture sr out=trace.sr A0 tb=1 free:127";
    // The name has no extension, so the session format has to come from --format.
    QTest::newRow("series of sessions") << split("capture --count 5 --every 0.5 --format sr -o s")
                                        << "capture sr out=s A0 tb=1 free:127 count=5 every=0.5";
    // A duration alone makes a series, and the interval falls back to one second.
    QTest::newRow("series over a time, to csv, through a replug")
        << split("capture --duration 2h --keep-going")
        << "capture csv A0 tb=1 free:127 duration=7200 every=1 keep-going";
    QTest::newRow("log through a replug")
        << split("meters --keep-going") << "meters csv extended every=1 keep-going";
    QTest::newRow("info") << split("info") << "info text";
    QTest::newRow("info jsonl") << split("info --format jsonl") << "info jsonl";
}

void TestRecordLogic::acceptedOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, meaning);
    const ParseResult parsed = parseOptions(arguments(args));
    // The error is compared first so that a refused row shows the parser's message and not a
    // confusing summary of half-filled options.
    QCOMPARE(QString::fromStdString(parsed.error), QString());
    QCOMPARE(summary(parsed.options), meaning);
}

// The reason is a fragment of the message. It is long enough to tell which rule refused the
// arguments, yet leaves the rest of the wording free to change.
void TestRecordLogic::rejectedOptions_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no verb") << QStringList() << "no verb";
    QTest::newRow("unknown verb") << split("scope") << "unknown verb";
    QTest::newRow("two verbs") << split("meters capture") << "one verb";
    QTest::newRow("unknown option") << split("meters --fast") << "unknown option --fast";
    QTest::newRow("missing value") << split("meters --every") << "needs a value";
    // A following word that looks like an option is not swallowed as the value. With = the value
    // can't be mistaken, so there --port is handed to --every and refused as a number of seconds.
    QTest::newRow("option where a value goes")
        << split("meters --every --port X") << "--every needs a value";
    QTest::newRow("short option where a value goes") << split("curve -o -h") << "-o needs a value";
    QTest::newRow("value after = is taken as it is")
        << split("meters --every=--port") << "--every takes seconds";
    QTest::newRow("twice") << split("meters --count 1 --count 2") << "twice";
    QTest::newRow("count zero") << split("meters --count 0") << "--count";
    QTest::newRow("count not a number") << split("meters --count ten") << "--count";
    QTest::newRow("every comma decimal") << split("meters --every 0,5") << "--every";
    QTest::newRow("every negative") << split("meters --every -1") << "--every";
    QTest::newRow("duration unit") << split("meters --duration 2x") << "--duration";
    QTest::newRow("count and duration") << split("meters --count 2 --duration 1h") << "exclude";
    QTest::newRow("channel of meters")
        << split("meters --channel A0") << "does not apply to meters";
    QTest::newRow("meters as picture") << split("meters --format png") << "pictures";
    QTest::newRow("bad channel") << split("capture --channel A2") << "--channel";
    QTest::newRow("bad time base") << split("capture --timebase 3") << "--timebase";
    QTest::newRow("trigger without level") << split("capture --trigger rising") << "--trigger";
    // Levels run from 0 to 255, so 256 is the first one too high. In volts the same limit is 5 V:
    // 5.5 V would come to 280.5.
    QTest::newRow("trigger level too high")
        << split("capture --trigger rising:256") << "trigger level";
    QTest::newRow("trigger volts too high")
        << split("capture --trigger rising:5.5V") << "trigger level";
    QTest::newRow("size too small") << split("curve --format png --size 10x10") << "--size";
    // No --format is given and the default is csv, so a size has nothing to apply to.
    QTest::newRow("size without picture") << split("curve --size 800x400") << "svg and png only";
    QTest::newRow("edition of capture") << split("capture --edition standard") << "does not apply";
    QTest::newRow("info as csv") << split("info --format csv") << "info writes";
    QTest::newRow("timeout zero") << split("info --timeout 0") << "--timeout";
    QTest::newRow("unknown format") << split("capture --format bmp") << "--format";
    QTest::newRow("meters as session") << split("meters --format sr") << "for captures";
    QTest::newRow("curve as session") << split("curve -o c.sr") << "for captures";
    QTest::newRow("every without a series")
        << split("capture --every 2") << "--count or --duration";
    // Several pictures can't share one stream, so a series of them needs a name that can be
    // numbered.
    QTest::newRow("series of pictures to standard output")
        << split("capture --count 3 --format png") << "give -o NAME.png for NAME-0001.png";
    QTest::newRow("keep going, one capture") << split("capture --keep-going") << "series";
    QTest::newRow("keep going, curve") << split("curve --keep-going") << "does not apply to curve";
    QTest::newRow("keep going twice") << split("meters --keep-going --keep-going") << "twice";
    QTest::newRow("append to a capture")
        << split("capture --append -o c.csv") << "does not apply to capture";
    QTest::newRow("append without a file") << split("meters --append") << "needs -o FILE";
    QTest::newRow("append twice") << split("meters --append --append -o m.csv") << "twice";
}

void TestRecordLogic::rejectedOptions() {
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    const ParseResult parsed = parseOptions(arguments(args));
    // An empty error contains none of the reasons, so arguments that are accepted by mistake fail
    // here too.
    QVERIFY2(QString::fromStdString(parsed.error).contains(reason), parsed.error.c_str());
}

// Units may be left out, as in 1h30m, but have to go from larger to smaller, each at most once. A
// number without a unit counts as seconds only when it stands alone: 90 is taken, the 30 in 1h30
// is not.
void TestRecordLogic::durations_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("seconds"); // -1: rejected
    QTest::newRow("plain seconds") << "90" << 90.0;
    QTest::newRow("fraction") << "0.5" << 0.5;
    QTest::newRow("seconds") << "45s" << 45.0;
    QTest::newRow("minutes") << "30m" << 1800.0;
    QTest::newRow("hours") << "2h" << 7200.0;
    QTest::newRow("hours and minutes") << "1h30m" << 5400.0;
    QTest::newRow("day") << "1d" << 86400.0;
    // A fraction is allowed before a unit as well: 1.5 * 3600 = 5400.
    QTest::newRow("fractional hours") << "1.5h" << 5400.0;
    QTest::newRow("empty") << "" << -1.0;
    QTest::newRow("units out of order") << "30m1h" << -1.0;
    QTest::newRow("unit twice") << "1h1h" << -1.0;
    QTest::newRow("no number") << "h" << -1.0;
    QTest::newRow("trailing number") << "1h30" << -1.0;
    QTest::newRow("negative") << "-5" << -1.0;
}

void TestRecordLogic::durations() {
    QFETCH(QString, text);
    QFETCH(double, seconds);
    const std::optional<double> parsed = parseDuration(text.toStdString());
    // A missing result is folded into -1, which no accepted duration can be. A parser that let -5
    // through would give -5 and fail.
    QCOMPARE(parsed.value_or(-1), seconds);
}

// Each row gives the raw replies of one board, the captions the console shows for them, and the
// figures the CSV line carries. The captions cut off the zero before a decimal point, as in .005,
// while the CSV keeps it.
void TestRecordLogic::metersMatchCaptions_data() {
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<int>("a2");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("capacitance");
    QTest::addColumn<int>("resistance");
    QTest::addColumn<int>("a7");
    QTest::addColumn<QStringList>("captions"); // as the console shows them
    QTest::addColumn<QString>("csv");          // the line after its time

    const ConsoleEdition ext = ConsoleEdition::Extended;
    const ConsoleEdition std_ = ConsoleEdition::Standard;
    // The volts are 512 * 5 / 1023 = 2.50244, kept to three decimals. The A7 figure agrees with
    // 1000 * 512 / (1023 - 512) = 1001.96 cut to a whole number, and the A4 one with 1030 * 511 /
    // 512 - 30 = 997.99 cut to 997.
    QTest::newRow("middle readings")
        << ext << 512 << 1000 << 512 << 511 << 512
        << QStringList{"A2  2.502 V", "D5  1000 Hz", "A4  997 pF", "A4  30.988 k", "A7  1001 R"}
        << "2.502,2.502,1000,997,30.988,1001";
    // A7 at 1023 leaves nothing to divide by and is written as over. The frequency is different:
    // the console shows 16777215 Hz, but the count is more than the board can measure, so the CSV
    // has invalid in its place.
    QTest::newRow("full scale, over range")
        << ext << 1023 << 16777215 << 1023 << 1000 << 1023
        << QStringList{"A2  5 V", "D5  16777215 Hz", "A4 -30 pF", "A4 >1 M", "A7 >100 k"}
        << "5,5,invalid,-30,over,over";
    // A capacitance reading of 0 is where console and CSV part: the caption says 0 pF, while the
    // record has no value and the line says over. A7 at 1022 is the largest resistance with a
    // figure, 1022 * 1000 / 1.
    QTest::newRow("low readings") << ext << 1 << 65536 << 0 << 0 << 1022
                                  << QStringList{"A2  .005 V", "D5  65536 Hz", "A4  0 pF",
                                                 "A4 -.45 k", "A7  1022000 R"}
                                  << "0.005,0.005,65536,over,-0.45,1022000";
    QTest::newRow("standard rule")
        << std_ << 0 << 0 << 512 << 526 << 0
        << QStringList{"A2  0 V", "D5  0 Hz", "A4  997 pF", "A4  33.434 k", "A7  0 R"}
        << "0,0,0,997,33.434,0";
    // The two editions have different limits for the A4 resistance. A reading of 1000 is over
    // range in the extended row above, and 1015 is here.
    QTest::newRow("standard over range")
        << std_ << 0 << 0 << 512 << 1015 << 0
        << QStringList{"A2  0 V", "D5  0 Hz", "A4  997 pF", "A4 >1 M", "A7  0 R"}
        << "0,0,0,997,over,0";
}

void TestRecordLogic::metersMatchCaptions() {
    QFETCH(ConsoleEdition, edition);
    QFETCH(int, a2);
    QFETCH(int, count);
    QFETCH(int, capacitance);
    QFETCH(int, resistance);
    QFETCH(int, a7);
    QFETCH(QStringList, captions);
    QFETCH(QString, csv);

    ScriptedLink scripted;
    FakeBoard board(scripted);
    // A2 and A3 get the same reading, which is why the first two CSV figures agree in each row.
    board.analog[2] = a2;
    board.analog[3] = a2;
    board.analog[7] = a7;
    board.count = count;
    board.capacitance = capacitance;
    board.resistance = resistance;
    WatchedLink link(scripted, 100);
    Missing missing;
    const std::optional<MeterRecord> record = readMeterRecord(link, edition, missing);
    QVERIFY(record);
    // The console's order, each query on an empty buffer.
    QCOMPARE(board.commands,
             (std::vector<std::vector<int>>{{75, 2}, {75, 3}, {91}, {76}, {75, 7}}));
    // Five queries, five clears: a byte left over from an earlier reply would otherwise be read as
    // the start of the next.
    QCOMPARE(scripted.count(ScriptedLink::Routine::ClearBuffer), 5);

    // Each figure written gives the console's caption for the same reply.
    auto caption = [](const char* name, const std::optional<double>& value, const char* unit,
                      const char* over) {
        // signSlotText keeps one place for the sign. After "A4 " the value 997 gives two spaces,
        // and in -30 the minus takes the second.
        return QString::fromStdString(value ? name + signSlotText(*value) + unit : over);
    };
    QCOMPARE(caption("A2 ", record->a2Volts, " V", ""), captions[0]);
    QCOMPARE(caption("D5 ", record->d5Hertz, " Hz", ""), captions[1]);
    // No value means a reading of zero here, for which the console shows 0 pF and not an
    // over-range mark.
    QCOMPARE(caption("A4 ", record->a4Picofarads, " pF", "A4  0 pF"), captions[2]);
    QCOMPARE(caption("A4 ", record->a4Kilohms, " k", "A4 >1 M"), captions[3]);
    QCOMPARE(caption("A7 ", record->a7Ohms, " R", "A7 >100 k"), captions[4]);
    // And the console itself shows the same.
    QCOMPARE(QString::fromStdString(voltageCaption("A2", a2)), captions[0]);
    QCOMPARE(QString::fromStdString(capacitanceCaption(capacitance)), captions[2]);
    QCOMPARE(QString::fromStdString(a4ResistanceCaption(resistance, edition)), captions[3]);
    QCOMPARE(QString::fromStdString(a7ResistanceCaption(a7)), captions[4]);

    const QString line = QString::fromStdString(meterCsvLine(*record));
    QVERIFY(line.endsWith("\r\n"));
    // The text before the first comma is the time, which differs from run to run; chopped(2) takes
    // off the CR and LF checked above.
    QCOMPARE(line.section(',', 1).chopped(2), csv);
}

// The query is named as the user would see it: byte 75 is "K" followed by its input, and 91 is
// "[". With two queries answered the third one is missing, the frequency after A2 and A3.
void TestRecordLogic::silentBoardCostsOneTimeOut_data() {
    QTest::addColumn<int>("answered"); // queries answered before the board falls silent
    QTest::addColumn<QString>("query");
    QTest::newRow("silent from the start") << 0 << "\"K\" 2";
    QTest::newRow("after two queries") << 2 << "\"[\"";
    QTest::newRow("before the last query") << 4 << "\"K\" 7";
}

void TestRecordLogic::silentBoardCostsOneTimeOut() {
    QFETCH(int, answered);
    QFETCH(QString, query);
    ScriptedLink scripted;
    FakeBoard board(scripted);
    int queries = 0;
    // The handler has to be copied before it is replaced. Calling scripted.onSend from inside the
    // new one would recurse without end.
    const auto answer = scripted.onSend;
    scripted.onSend = [&](int byte) {
        // These three bytes open a query; the inputs 2, 3 and 7 that follow "K" match none of
        // them. With answered at 2, the counter is 0 and 1 for the first two queries and 2 for the
        // third, which turns the board silent before it can reply. The counter only grows, so the
        // board stays silent.
        if (byte == 75 || byte == 91 || byte == 76) board.silent = queries++ >= answered;
        answer(byte);
    };
    WatchedLink link(scripted, 100);
    Missing missing;
    QVERIFY(!readMeterRecord(link, ConsoleEdition::Extended, missing));
    QCOMPARE(QString::fromStdString(missing.query), query);
    // One read waits out the time-out; the rest return at once.
    QCOMPARE(scripted.timeouts, 1);
    // The board logs the unanswered query too, hence the one more. Any further command would mean
    // that the reader went on asking a silent board.
    QCOMPARE(int(board.commands.size()), answered + 1);
}

void TestRecordLogic::captureSettingsAndSamples_data() {
    QTest::addColumn<Channel>("channel");
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<int>("select");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("firstByte");
    QTest::addColumn<QString>("channels"); // of the first three samples
    QTest::addColumn<qint64>("lastTimeUs");
    // One sample takes 16 us times the time base. The 627th has index 626, so at 1 ms a division
    // it lies at 10016 us, just past ten divisions; at 20 ms the step is 320 us.
    QTest::newRow("A0 1 ms") << Channel::A0 << 1 << 69 << 627 << 0 << "A0 A0 A0"
                             << qint64(626 * 16);
    QTest::newRow("A0 20 ms") << Channel::A0 << 20 << 69 << 627 << 0 << "A0 A0 A0"
                              << qint64(626 * 320);
    QTest::newRow("A1 5 ms") << Channel::A1 << 5 << 71 << 627 << 0 << "A1 A1 A1"
                             << qint64(626 * 80);
    // The console drops the stream's first byte; times still count from it.
    QTest::newRow("A0A1 2 ms") << Channel::A0A1 << 2 << 70 << 630 << 1 << "A0 A1 A0"
                               << qint64(630 * 32);
    QTest::newRow("A0A1 10 ms") << Channel::A0A1 << 10 << 70 << 630 << 1 << "A0 A1 A0"
                                << qint64(630 * 160);
}

void TestRecordLogic::captureSettingsAndSamples() {
    QFETCH(Channel, channel);
    QFETCH(int, timeBase);
    QFETCH(int, select);
    QFETCH(int, samples);
    QFETCH(int, firstByte);
    QFETCH(QString, channels);
    QFETCH(qint64, lastTimeUs);
    ScriptedLink scripted;
    FakeBoard board(scripted);
    WatchedLink link(scripted, 100);
    RecordingCanvas canvas;
    const auto captured = captureOnce(link, {channel, timeBase, Trigger::Free, 127}, canvas);
    QVERIFY(captured);
    // The order matters: the time base and the channel are set first, and the start command, 65
    // for a free run, goes last because the samples follow it.
    QCOMPARE(board.commands, (std::vector<std::vector<int>>{{68, timeBase}, {select}, {65}}));
    QCOMPARE(int(captured->size()), samples);
    const Sample& first = captured->front();
    QCOMPARE(first.index, 0);
    QCOMPARE(first.byte, firstByte);
    // The index counts the samples kept and the byte position counts the stream. For A0A1 the
    // first sample has index 0 but byte position 1, so its time is one step and not zero.
    QCOMPARE(first.timeUs, firstByte * 16LL * timeBase);
    QCOMPARE(QString("%1 %2 %3")
                 .arg((*captured)[0].channel, (*captured)[1].channel, (*captured)[2].channel),
             channels);
    QCOMPARE(captured->back().timeUs, lastTimeUs);
    QCOMPARE(captured->back().index, samples - 1);
    const Sample& some = (*captured)[100];
    // The samples are single bytes with 255 for 5 V, so 51 is 1 V. This scale differs from the
    // meters, whose readings go up to 1023.
    QCOMPARE(some.volts, some.byte * 5.0 / 255);
    // The picture is the console's: 20 grid lines, then one segment a sample.
    const int segments = channel == Channel::A0A1 ? 628 : 626;
    // A trace has one segment fewer than points: 627 samples give 626. With both channels the 630
    // samples alternate, 315 each, and two traces of 314 segments make 628.
    QCOMPARE(int(canvas.segments.size()), 20 + segments);
}

void TestRecordLogic::triggeredCaptureWaitsLonger() {
    ScriptedLink scripted;
    FakeBoard board(scripted);
    WatchedLink link(scripted, 100);
    RecordingCanvas canvas;
    QVERIFY(captureOnce(link, {Channel::A0, 10, Trigger::Rising, 200}, canvas));
    // A rising edge starts the capture with 66 and the level in place of the bare 65.
    QCOMPARE(board.commands.back(), (std::vector<int>{66, 200}));
    // The first byte may wait for the edge and ten divisions of auto trigger.
    std::vector<double> timeouts;
    for (const auto& call : scripted.calls)
        if (call.routine == ScriptedLink::Routine::TimeOuts) timeouts.push_back(call.argument);
    // At 10 ms a division the first wait is 100 + 200 + 50 = 350 ms. The time-out then goes back
    // to 100, so a line lost later in the capture is noticed as soon as usual. Comparing the whole
    // list also shows that it isn't set a third time.
    QCOMPARE(timeouts, (std::vector<double>{100 + 20 * 10 + 50, 100}));
}

void TestRecordLogic::curveDrawsAsTheConsole() {
    auto bench = [](int input, int level) {
        // The levels 0 to 255 give A0 readings from 0 to 1020. A1 follows A0 up to level 28, where
        // both are 112, and then almost flattens: at level 255 it is 110 + 25 = 135. A straight
        // line would hide mistakes in the smoothing that a bend brings out.
        const int a0 = level * 4;
        const int a1 = std::min(a0, 110 + a0 / 40); // a diode-like knee
        return input == 0 ? a0 : a1;
    };
    ScriptedLink consoleLine;
    FakeBoard consoleBoard(consoleLine);
    consoleBoard.analogFromLevel = bench;
    RecordingCanvas consoleCanvas;
    // The console's own sweep is the reference. It runs on a separate line and board with the same
    // bench, so neither run can influence the other.
    runCurveSweep(consoleLine, consoleCanvas);

    ScriptedLink ourLine;
    FakeBoard ourBoard(ourLine);
    ourBoard.analogFromLevel = bench;
    WatchedLink link(ourLine, 100);
    RecordingCanvas canvas;
    int rows = 0;
    QCOMPARE(runCurve(
                 link, canvas, [&](const CurveRow&) { return ++rows > 0; }, [] { return false; }),
             CurveEnd::Done);
    QCOMPARE(rows, 1024);
    // Equal command lists mean the same settings and queries in the same order, which the points
    // compared below depend on.
    QCOMPARE(ourBoard.commands, consoleBoard.commands);
    QCOMPARE(int(canvas.segments.size()), 20 + 1024);
    // The recorder draws 20 grid lines before the curve and the console's sweep draws none, so
    // they are skipped to line the two lists up.
    const std::vector<Segment> curve(canvas.segments.begin() + 20, canvas.segments.end());
    // The sizes have to agree before the loop, which uses one index for both lists. A failed
    // QCOMPARE leaves the function, so the loop can't run past the end.
    QCOMPARE(int(curve.size()), int(consoleCanvas.segments.size()));
    for (std::size_t i = 0; i < curve.size(); ++i) {
        const auto& theirs = consoleCanvas.segments[i];
        // The end of each segment is the new point of that step; the starts are not compared.
        QCOMPARE(curve[i].x2, theirs.x2);
        QCOMPARE(curve[i].y2, theirs.y2);
        QCOMPARE(curve[i].colour, theirs.colour);
    }
}

void TestRecordLogic::curveRows() {
    // Readings steady at A0 = 600, A1 = 200: the console's first point is
    // (6.11, 253) and the points approach (122.2, 158).
    ScriptedLink scripted;
    FakeBoard board(scripted);
    board.analog[0] = 600;
    board.analog[1] = 200;
    RecordingCanvas canvas;
    const std::vector<CurveRow> rows = wholeCurve(scripted, canvas);
    QCOMPARE(int(rows.size()), 1024);
    // The points are smoothed and go a twentieth of the way at each step: the first is 122.2 / 20
    // = 6.11. The raw readings stay as they came, so a0Raw is 600 at once, while the volts come
    // from the smoothed A1, 200 / 20 = 10.
    QCOMPARE(rows[0].point.x, 6.11);
    QCOMPARE(rows[0].point.y, 253.0);
    QCOMPARE(rows[0].a0Raw, 600.0);
    QCOMPARE(rows[0].a1Volts, 10 * 5 / 1023.0);
    // D11 goes up by one level every four steps: step 9 is at 9 / 4 = 2, and the last, 1023, at
    // 255.
    QCOMPARE(rows[9].level, 2);
    QCOMPARE(rows[1023].level, 255);
    // After 1024 steps the distance left is 0.95 to the power of 1024, far below the tolerance.
    QVERIFY(qAbs(rows[1023].point.x - 122.2) < 1e-6);
    QVERIFY(qAbs(rows[1023].point.y - 158) < 1e-6);
    // 400 readings across 10 kOhm: 1.955 V, 0.1955 mA.
    QVERIFY(qAbs(rows[1023].differenceVolts - 400 * 5 / 1023.0) < 1e-9);
    // The voltage falls across 10 kOhm, so volts divided by ten are milliamperes.
    QVERIFY(qAbs(rows[1023].milliamps - rows[1023].differenceVolts / 10) < 1e-12);
    const QString line = QString::fromStdString(curveCsvLine(rows[0]));
    // The first four fields are the step, the level and the two raw readings, none of them
    // smoothed.
    QCOMPARE(line.section(',', 0, 3), QString("0,0,600,200"));
    QCOMPARE(QString::fromStdString(curveCsvHeader()),
             QString("step,d11_level,a0,a1,a1_v,a0_minus_a1_v,current_ma\r\n"));
}

// Each step asks for A0 and then A1, so 20 answered queries are ten whole steps. With 21 the A0 of
// the next step is answered and its A1 is not; half a step gives no row, and both cases end with
// ten.
void TestRecordLogic::curveLeavesD11AtZero_data() {
    QTest::addColumn<int>("stopAt");   // step at which a stop is asked, -1 never
    QTest::addColumn<int>("silentAt"); // "K" queries answered before silence, -1 never
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("rows");
    QTest::newRow("whole sweep") << -1 << -1 << int(CurveEnd::Done) << 1024;
    QTest::newRow("stopped") << 10 << -1 << int(CurveEnd::Stopped) << 10;
    QTest::newRow("silent on A1") << -1 << 21 << int(CurveEnd::TimedOut) << 10;
    QTest::newRow("silent on A0") << -1 << 20 << int(CurveEnd::TimedOut) << 10;
}

void TestRecordLogic::curveLeavesD11AtZero() {
    QFETCH(int, stopAt);
    QFETCH(int, silentAt);
    QFETCH(int, end);
    QFETCH(int, rows);
    ScriptedLink scripted;
    FakeBoard board(scripted);
    int queries = 0;
    const auto answer = scripted.onSend;
    scripted.onSend = [&](int byte) {
        // The level sent after 83 is a byte as well and would be counted once it reached 75, at
        // step 300. A silent case therefore has to begin well before that, as those at step 10 do.
        if (byte == 75 && silentAt >= 0) board.silent = queries++ >= silentAt;
        answer(byte);
    };
    WatchedLink link(scripted, 100);
    RecordingCanvas canvas;
    int written = 0;
    // The stop is asked for by the number of rows written. That is never negative, so a stopAt of
    // -1 can't match and the sweep runs on.
    const CurveEnd result = runCurve(
        link, canvas, [&](const CurveRow&) { return ++written > 0; },
        [&] { return written == stopAt; });
    QCOMPARE(int(result), end);
    QCOMPARE(written, rows);
    QCOMPARE(board.commands.front(), (std::vector<int>{83, 0}));
    // D11 is set back to 0 even when the board has stopped answering. Setting it needs no reply,
    // so it can be sent on a silent line without a second time-out.
    QCOMPARE(board.commands.back(), (std::vector<int>{83, 0}));
    QCOMPARE(board.d11Level, 0);
    QVERIFY(scripted.timeouts <= 1);
    // Nothing more is asked once a reply has not come.
    if (silentAt >= 0) {
        // The last command is the reset of D11, so the last query is the one before it. Its input
        // follows from the count: 20 is even and stopped at A0, 21 is odd and stopped at A1.
        const auto& lastQuery = board.commands[board.commands.size() - 2];
        QCOMPARE(lastQuery, (std::vector<int>{75, silentAt % 2}));
    }
}

// The text has as few digits as will read back to the same double, in plain or exponent form,
// whichever is shorter.
void TestRecordLogic::numberText_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("three decimals") << 2.488 << "2.488";
    QTest::newRow("below one") << 0.005 << "0.005";
    QTest::newRow("negative") << -0.45 << "-0.45";
    // The sign of a negative zero is dropped. The comparison after reading back still holds,
    // because 0 and -0 are equal as doubles.
    QTest::newRow("negative zero") << -0.0 << "0";
    QTest::newRow("whole") << 16777215.0 << "16777215";
    // 1022000 has seven characters and 1.022e+06 has nine, so the plain form is kept. For 8000000
    // the exponent form, 8e+06, is the shorter one.
    QTest::newRow("large whole, no exponent") << 1022000.0 << "1022000";
    QTest::newRow("all digits kept") << 127 * 5.0 / 255 << "2.4901960784313726";
    QTest::newRow("sum that is not 0.3") << 0.1 + 0.2 << "0.30000000000000004";
    QTest::newRow("tiny") << 1e-10 << "1e-10";
    QTest::newRow("tiny, two digits") << 2.5e-7 << "2.5e-07";
    QTest::newRow("huge") << 1e22 << "1e+22";
    QTest::newRow("huge, not exact in binary") << 1.2345678901234566e25 << "1.2345678901234566e+25";
    QTest::newRow("smallest") << 5e-324 << "5e-324";
}

void TestRecordLogic::numberText() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(decimalText(value)), text);
    // It reads back as the very same double.
    QVERIFY(std::strtod(text.toLatin1().constData(), nullptr) == value);
    // The locale of the process does not reach the text.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns null when the German locale isn't installed, and this part is then
    // skipped. That locale writes a comma for the decimal point, which would split a CSV field in
    // two. strtod follows the locale too, so the reading back has to come before the switch.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        QCOMPARE(QString::fromStdString(decimalText(value)), text);
        std::setlocale(LC_NUMERIC, saved.c_str());
    }
}

// A field is quoted only when it holds a comma, a quote or a line end, and a quote inside it is
// doubled.
void TestRecordLogic::csvFields_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("written");
    QTest::newRow("plain") << "A0"
                           << "A0";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("line end") << "a\nb"
                              << "\"a\nb\"";
}

void TestRecordLogic::csvFields() {
    QFETCH(QString, field);
    QFETCH(QString, written);
    QCOMPARE(QString::fromStdString(csvField(field.toStdString())), written);
}

void TestRecordLogic::localTimeWithOffset_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QString>("text");
    // 2026-07-01 12:00:00.250 UTC
    QTest::newRow("UTC") << QByteArray("UTC0") << "2026-07-01T12:00:00.250+00:00";
    // In this notation the offset counts westward, so CET-1 is an hour ahead of UTC, and July
    // falls in summer time, which adds another. The rule is spelled out in full, so no time zone
    // files are needed on the machine.
    QTest::newRow("east, summer time")
        << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << "2026-07-01T14:00:00.250+02:00";
    // NST3:30 is behind UTC by three and a half hours; the minutes of the offset must carry the
    // same sign as its hours.
    QTest::newRow("west, half hours") << QByteArray("NST3:30") << "2026-07-01T08:30:00.250-03:30";
}

void TestRecordLogic::localTimeWithOffset() {
    QFETCH(QByteArray, zone);
    QFETCH(QString, text);
    // A null result means that TZ was not set, which is different from being set to nothing, and
    // the two are restored in different ways.
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    ::tzset();
    const auto time =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1782907200250LL));
    const QString written = QString::fromStdString(isoLocalTime(time));
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    ::tzset();
    // The zone is put back before this comparison because a failed QCOMPARE leaves the function at
    // once.
    QCOMPARE(written, text);
}

// The resistances are left without a value, which stands for over range: null in JSON with the
// name listed in over_range, the word over in CSV. A3 and D5 are not set either but start at 0, so
// they are written as plain zeros.
void TestRecordLogic::meterTextOverRange() {
    MeterRecord record;
    record.time = std::chrono::system_clock::now();
    record.a2Volts = 2.5;
    record.a4Picofarads = 469;
    const QString json = QString::fromStdString(meterJsonLine(record));
    QVERIFY(json.endsWith("}\n"));
    QVERIFY2(json.contains("\"a4_pf\":469,\"a4_kohm\":null,\"a7_ohm\":null,\"over_range\":[\"a4_"
                           "kohm\",\"a7_ohm\"]"),
             qPrintable(json));
    QCOMPARE(QString::fromStdString(meterCsvLine(record)).section(',', 1),
             QString("2.5,0,0,469,over,over\r\n"));
    QCOMPARE(QString::fromStdString(meterCsvHeader()),
             QString("time,a2_v,a3_v,d5_hz,a4_pf,a4_kohm,a7_ohm\r\n"));
}

void TestRecordLogic::svgIsXml_data() {
    QTest::addColumn<bool>("curve");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::newRow("capture") << false << 760 << 340;
    QTest::newRow("curve, wide") << true << 1200 << 300;
}

void TestRecordLogic::svgIsXml() {
    QFETCH(bool, curve);
    QFETCH(int, width);
    QFETCH(int, height);
    ScriptedLink scripted;
    FakeBoard board(scripted);
    WatchedLink link(scripted, 100);
    RecordingCanvas canvas;
    Figure figure;
    if (curve) {
        runCurve(
            link, canvas, [](const CurveRow&) { return true; }, [] { return false; });
        figure = curveFigure(canvas.segments);
    } else {
        // The curve has one trace and this capture has two, so only here does red appear. At 5 ms
        // a division the ten divisions end at 50, the label looked for below.
        QVERIFY(captureOnce(link, {Channel::A0A1, 5, Trigger::Free, 127}, canvas));
        figure = captureFigure(canvas.segments, 5, true);
    }
    // A label with markup characters must not break the document.
    figure.legend = "A0 < A1 & \"both\"";
    QXmlStreamReader xml(QByteArray::fromStdString(svgText(figure, width, height)));
    QMap<QString, int> colours;
    QStringList texts;
    QString root;
    while (!xml.atEnd()) {
        // After an error atEnd() is true, so a broken document ends the loop instead of hanging
        // it, and hasError() reports it afterwards.
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        if (root.isEmpty()) {
            root = xml.name().toString();
            QCOMPARE(xml.attributes().value("width").toInt(), width);
            QCOMPARE(xml.attributes().value("height").toInt(), height);
        }
        if (xml.name() == QLatin1String("path"))
            colours[xml.attributes().value("stroke").toString()] += 1;
        // readElementText moves the reader on to the closing tag, so the attributes of an element
        // have to be read before it.
        if (xml.name() == QLatin1String("text")) texts << xml.readElementText();
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(root, QString("svg"));
    QVERIFY(colours.contains("#00FF00"));
    QVERIFY(colours.contains("#000000"));
    // Red is the colour of the second channel, so it must be there for the capture and absent for
    // the curve.
    QCOMPARE(colours.contains("#FF0000"), !curve);
    QVERIFY(texts.contains(curve ? "A1 (V)" : "time (ms)"));
    QVERIFY(texts.contains(curve ? "0.45" : "50"));
    QVERIFY(texts.contains("A0 < A1 & \"both\""));
}

void TestRecordLogic::pngHasAskedSize() {
    ScriptedLink scripted;
    FakeBoard board(scripted);
    board.capture = std::vector<int>(640, 255); // the top grid line, in black
    WatchedLink link(scripted, 100);
    RecordingCanvas canvas;
    QVERIFY(captureOnce(link, {Channel::A0, 1, Trigger::Free, 127}, canvas));
    // The figure is made in the console's coordinates, and plotArea gives the mapping from these
    // to pixels for the same size. The two sizes must agree, or the probes below would look in the
    // wrong places.
    const std::string bytes = pngBytes(captureFigure(canvas.segments, 1, false), 900, 400);
    QImage image;
    QVERIFY(image.loadFromData(QByteArray::fromStdString(bytes), "PNG"));
    QCOMPARE(image.size(), QSize(900, 400));
    const PlotArea area = plotArea(900, 400);
    // A vertical grid line in green, the trace in black on the top line.
    auto near = [&image](double x, double y, const QColor& colour) {
        // A pixel either way is allowed for rounding, but the colour must match exactly in at
        // least one of the nine.
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (image.pixelColor(int(x) + dx, int(y) + dy) == colour) return true;
        return false;
    };
    QVERIFY(near(area.x(312.5), area.y(130), Qt::green));
    QVERIFY(near(area.x(300), area.y(3), Qt::black));
    // Full-scale samples lie at 258 - 255 = 3. Black in the middle or at the bottom would mean a
    // trace drawn at the wrong height or upside down.
    QVERIFY(!near(area.x(300), area.y(130), Qt::black));
    QVERIFY(!near(area.x(300), area.y(258), Qt::black));
}

void TestRecordLogic::impossibleRepliesAreMarked_data() {
    QTest::addColumn<int>("a2");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("capacitance");
    QTest::addColumn<int>("resistance");
    QTest::addColumn<int>("a7");
    QTest::addColumn<QString>("csv"); // the line after its time
    QTest::addColumn<QStringList>("invalid");
    QTest::newRow("A2 at full scale") << 1023 << 1000 << 512 << 511 << 512
                                      << "5,2.502,1000,997,30.988,1001" << QStringList();
    // One above the converter's largest reading is enough to be refused: 1023 still gives 5 V in
    // the row before.
    QTest::newRow("A2 above full scale")
        << 1024 << 1000 << 512 << 511 << 512 << "invalid,2.502,1000,997,30.988,1001"
        << QStringList{"a2_v"};
    QTest::newRow("A2 and A7 all ones")
        << 65535 << 1000 << 512 << 511 << 4000 << "invalid,2.502,1000,997,30.988,invalid"
        << QStringList{"a2_v", "a7_ohm"};
    // Exactly 8000000 is still accepted. It is written as 8e+06 because that is the shorter text
    // for the same number.
    QTest::newRow("D5 at half the clock") << 512 << 8000000 << 512 << 511 << 512
                                          << "2.502,2.502,8e+06,997,30.988,1001"
                                          << QStringList();
    QTest::newRow("D5 beyond the counter")
        << 512 << 13076920 << 512 << 511 << 512 << "2.502,2.502,invalid,997,30.988,1001"
        << QStringList{"d5_hz"};
    // A resistance reading of 2000 is invalid, while one of 1000 is merely over range: the
    // converter can give the second and not the first. The two A4 figures are marked separately.
    QTest::newRow("A4 pair beyond the converter")
        << 512 << 1000 << 1100 << 2000 << 512 << "2.502,2.502,1000,invalid,invalid,1001"
        << QStringList{"a4_pf", "a4_kohm"};
}

void TestRecordLogic::impossibleRepliesAreMarked() {
    QFETCH(int, a2);
    QFETCH(int, count);
    QFETCH(int, capacitance);
    QFETCH(int, resistance);
    QFETCH(int, a7);
    QFETCH(QString, csv);
    QFETCH(QStringList, invalid);
    ScriptedLink scripted;
    FakeBoard board(scripted);
    board.analog[2] = a2;
    board.analog[3] = 512;
    board.analog[7] = a7;
    board.count = count;
    board.capacitance = capacitance;
    board.resistance = resistance;
    WatchedLink link(scripted, 100);
    Missing missing;
    const std::optional<MeterRecord> record =
        readMeterRecord(link, ConsoleEdition::Extended, missing);
    QVERIFY(record); // an impossible reply is still a reply: the log goes on
    QCOMPARE(QString::fromStdString(meterCsvLine(*record)).section(',', 1).chopped(2), csv);
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(meterJsonLine(*record))).object();
    // An absent list and an empty one both come out empty here, so the rows without a mark pass
    // either way.
    QCOMPARE(json.value("invalid").toVariant().toStringList(), invalid);
    for (const QString& name : invalid)
        QVERIFY(json.value(name).isNull());
}

void TestRecordLogic::curveLeavesOutImpossibleReadings() {
    // A0 = 600 and A1 = 200 all along, but A0 reads 1024 while D11 is at 10
    // (steps 40 to 43): those rows are marked, their A0 written as no number,
    // and the curve goes on from step 39 as if they had not been.
    ScriptedLink scripted;
    FakeBoard board(scripted);
    // Level 10 covers the four steps from 4 * 10 = 40 to 43. The reading of 1024 is one more than
    // the converter can give.
    board.analogFromLevel = [](int input, int level) {
        return input == 0 ? (level == 10 ? 1024 : 600) : 200;
    };
    RecordingCanvas canvas;
    const std::vector<CurveRow> rows = wholeCurve(scripted, canvas);
    QCOMPARE(int(rows.size()), 1024);
    // A1 itself was read correctly and keeps its 200, but its volts come from the smoothed point,
    // which this row doesn't have.
    QCOMPARE(QString::fromStdString(curveCsvLine(rows[40])),
             QString("40,10,invalid,200,invalid,invalid,invalid\r\n"));
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(curveJsonLine(rows[43]))).object();
    QCOMPARE(json.value("invalid").toVariant().toStringList(),
             (QStringList{"a0", "a1_v", "a0_minus_a1_v", "current_ma"}));
    QVERIFY(json.value("a0").isNull());
    QCOMPARE(json.value("a1").toDouble(), 200.0);
    QVERIFY(!rows[43].valid && rows[44].valid && rows[39].valid);
    CurveFilter filter;
    CurvePoint expected{};
    // Steps 0 to 39 feed the filter 40 times and step 44 is the next, so 41 calls give its point.
    // Had the bad rows entered the filter, the result would differ.
    for (int step = 0; step < 41; ++step)
        expected = filter.next(600, 200);
    QCOMPARE(rows[44].point.x, expected.x);
    QCOMPARE(rows[44].point.y, expected.y);
    // One segment for each step that has a point.
    const auto black = std::count_if(canvas.segments.begin(), canvas.segments.end(),
                                     [](const Segment& s) { return s.colour == colour::black; });
    // The rows still number 1024, but the four without a point add no segment. The grid has other
    // colours, so counting black takes in the curve alone.
    QCOMPARE(int(black), 1024 - 4);
}

void TestRecordLogic::progressClockIsClamped_data() {
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("start") << 0.0 << "0:00:00";
    QTest::newRow("an hour and a bit") << 3661.5 << "1:01:01";
    // This is 359999999 seconds; one more would need six digits for the hours.
    QTest::newRow("largest shown") << 99999 * 3600.0 + 3599 << "99999:59:59";
    QTest::newRow("beyond it") << 99999 * 3600.0 + 3600 << "99999:59:59";
    // The value is about 8.6e24, more than a 64-bit integer can hold. Converting such a double is
    // undefined in C++, so the clamp has to come before the conversion.
    QTest::newRow("a duration of 1e20 days") << 1e20 * 86400 << "99999:59:59";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "99999:59:59";
    QTest::newRow("negative") << -5.0 << "0:00:00";
    // Comparisons with NaN are false, so a clamp made of plain comparisons can let it through;
    // here it has to end up as zero.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "0:00:00";
}

void TestRecordLogic::progressClockIsClamped() {
    QFETCH(double, seconds);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(clockText(seconds)), text);
}

QTEST_MAIN(TestRecordLogic)
#include "tst_record_logic.moc"
