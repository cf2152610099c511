// zelvo-record as users run it: the built program, the real Tavrel and a
// simulated board of its own per test, without noise.
#include "number_text.h"
#include "record_runner.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

using recordtest::Board;
using recordtest::csvRows;
using recordtest::Result;

namespace {

// Starts the program and returns at once, so a test can signal it, read from it or run a second
// one meanwhile. The environment and folder are set before start() because QProcess hands them
// over at launch. An empty folder leaves the child in the test's own working directory.
void startRecord(QProcess& process, const QStringList& arguments, const QStringList& env = {},
                 const QString& folder = {}) {
    process.setProcessEnvironment(recordtest::environmentWith(env));
    if (!folder.isEmpty()) process.setWorkingDirectory(folder);
    process.start(ZELVO_RECORD_EXE, arguments);
}

// Runs the program to its end through startRecord and recordtest::finish, which hands back the
// exit status and both output streams. Use it where the program ends by itself; a run that needs a
// signal goes through startRecord.
Result record(const QStringList& arguments, const QStringList& env = {},
              const QString& folder = {}) {
    QProcess process;
    startRecord(process, arguments, env, folder);
    return recordtest::finish(process);
}

// The console's caption for a figure as zelvo-record wrote it.
QString caption(const QString& name, const QString& field, const QString& unit,
                const QString& over) {
    // An over-range field has no number to format, so the caller supplies the caption. Callers
    // pass an empty one for columns that must not be over range, and the comparison then fails on
    // it.
    if (field == "over") return over;
    bool ok = false;
    const double value = field.toDouble(&ok);
    // signSlotText keeps one place for the sign, hence the two spaces in "A3  1.667 V" against one
    // in "A4 -30 pF". A field that does not parse is returned with a note, so the failed
    // comparison shows what was written.
    return ok ? name + " " + QString::fromStdString(zelvo::signSlotText(value)) + " " + unit
              : "not a number: " + field;
}

} // namespace

// Qt Test runs the private slots as test cases; a slot ending in _data fills the table that the
// slot of the same name reads with QFETCH, once a row. Most cases start their own Board, run the
// program against its port, then check exit status, standard output, standard error and often the
// numbers the board logged. A failed QVERIFY or QCOMPARE returns from the slot at once, so
// processes and temporary folders are held by objects that clean up on leaving.
class TestRecordProgram : public QObject {
    Q_OBJECT
  private slots:
    void someonesTerminalIsCalledOne();
    void metersShowTheConsolesCaptions_data();
    void metersShowTheConsolesCaptions();
    void metersAsJsonLines();
    void captureLengthsAndTimes_data();
    void captureLengthsAndTimes();
    void captureChannelsReachTheBoard();
    void curveOfTheBenchDiode();
    void pictures_data();
    void pictures();
    void info();
    void portFromSettingsFile_data();
    void portFromSettingsFile();

    void sessionsForPulseView_data();
    void sessionsForPulseView();
    void seriesOfCaptures_data();
    void seriesOfCaptures();
    void interruptedSeriesLeavesWholeFiles();
    void keepGoingThroughABoardRestart_data();
    void keepGoingThroughABoardRestart();

    void interruptedLogIsValidCsv_data();
    void interruptedLogIsValidCsv();
    void interruptedCurve();
    void silentBoard_data();
    void silentBoard();
    void boardHangsUp();
    void busyPort();
    void missingPort();
    void badOptions_data();
    void badOptions();
    void durationEndsTheLog();
    void progressOnlyOnATerminal();
    void outputErrors();
    void help();
};

// Captions stand in the order of the record's columns: A2, A3, D5, A4 capacitance, A4 resistance,
// A7. The test relies on this, since it takes captions[3] as the capacitance.
void TestRecordProgram::metersShowTheConsolesCaptions_data() {
    QTest::addColumn<QStringList>("force");
    QTest::addColumn<QString>("edition");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("captions");
    QTest::newRow("power-on bench")
        << QStringList() << "extended"
        << "C" << QStringList{"A2  2.6 V", "A3  1.667 V",  "D5  1000 Hz",
                              "A4  469 pF",  "A4  10.008 k", "A7  2196 R"};
    // Against the row before, only the A4 resistance differs, 10.268 k instead of 10.008 k, so the
    // edition selects the rule for that one figure here. The German locale must leave the decimal
    // period alone.
    QTest::newRow("power-on bench, standard, decimal-comma locale")
        << QStringList() << "standard"
        << "de_DE.UTF-8" << QStringList{"A2  2.6 V", "A3  1.667 V",  "D5  1000 Hz",
                                        "A4  469 pF",  "A4  10.268 k", "A7  2196 R"};
    // Readings run from 0 to 1023 for 0 to 5 V: 512 gives 512 × 5 / 1023 = 2.502 V and 1 gives
    // .005 V. A7 is over range at 1023, whereas 1022 in the next row still yields a figure.
    QTest::newRow("forced, over range")
        << QStringList{"A2=512", "A3=1", "D5=65536", "A4C=1023", "A4R=1000", "A7=1023"}
        << "extended"
        << "de_DE.UTF-8" << QStringList{"A2  2.502 V", "A3  .005 V", "D5  65536 Hz",
                                        "A4 -30 pF",   "A4 >1 M",    "A7 >100 k"};
    // D5 as high as the board's counter goes: half its 16 MHz clock.
    QTest::newRow("forced, low") << QStringList{"A2=0",  "A3=1023", "D5=7999999",
                                                "A4C=0", "A4R=0",   "A7=1022"}
                                 << "extended"
                                 << "C" << QStringList{"A2  0 V",  "A3  5 V",   "D5  7999999 Hz",
                                                       "A4  0 pF", "A4 -.45 k", "A7  1022000 R"};
    // The A7 figure is cut, not rounded: 1000 × 512 / (1023 - 512) = 1001.96 is expected as 1001.
    // The same formula gives 1022000 for the 1022 of the row before.
    QTest::newRow("forced, standard rule")
        << QStringList{"A4C=512", "A4R=526", "A7=512"} << "standard"
        << "C" << QStringList{"A2  2.6 V", "A3  1.667 V",  "D5  1000 Hz",
                              "A4  997 pF",  "A4  33.434 k", "A7  1001 R"};
    // Only the A4 resistance is forced, so the other five captions must stay as on the power-on
    // bench. This shows that one over-range figure does not spill into its neighbours.
    QTest::newRow("forced, standard over range")
        << QStringList{"A4R=1015"} << "standard"
        << "C" << QStringList{"A2  2.6 V", "A3  1.667 V", "D5  1000 Hz",
                              "A4  469 pF",  "A4 >1 M",     "A7  2196 R"};
}

void TestRecordProgram::metersShowTheConsolesCaptions() {
    QFETCH(QStringList, force);
    QFETCH(QString, edition);
    QFETCH(QString, locale);
    QFETCH(QStringList, captions);
    QStringList boardArguments;
    for (const QString& f : force)
        boardArguments << "--force" << f;
    Board board(boardArguments);
    QVERIFY(board.start());
    // Two records are asked for so that the loop below also checks a repeated one. The locale goes
    // in through LC_ALL, which overrides the other locale variables the test may have inherited.
    const Result result = record(
        {"meters", "--port", board.port(), "--count", "2", "--every", "0.1", "--edition", edition},
        {"LC_ALL=" + locale});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray()); // no progress line: standard error is no terminal
    QVERIFY(result.out.endsWith("\r\n"));
    const QList<QStringList> rows = csvRows(result.out);
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], (QStringList{"time", "a2_v", "a3_v", "d5_hz", "a4_pf", "a4_kohm", "a7_ohm"}));
    for (int r = 1; r < rows.size(); ++r) {
        const QStringList& row = rows[r];
        QCOMPARE(row.size(), 7);
        // The time carries milliseconds and a numeric offset from UTC with a colon, such as
        // +02:00. A bare local time or a trailing Z would not match.
        QVERIFY2(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)")
                     .match(row[0])
                     .hasMatch(),
                 qPrintable(row[0]));
        // The console shows " 0" where it has no capacitance to show; the record says so.
        const QString noCapacitance = captions[3] == "A4  0 pF" ? captions[3] : "over";
        // Turns the figures back into the console's captions so that one list comparison covers
        // the whole record. A2, A3 and D5 get an empty over-range caption because those columns
        // must hold numbers.
        const QStringList written{
            caption("A2", row[1], "V", ""),        caption("A3", row[2], "V", ""),
            caption("D5", row[3], "Hz", ""),       caption("A4", row[4], "pF", noCapacitance),
            caption("A4", row[5], "k", "A4 >1 M"), caption("A7", row[6], "R", "A7 >100 k")};
        QCOMPARE(written, captions);
    }
    // The captions alone cannot settle this case: a written 0 and a written "over" both come out
    // as "A4  0 pF" above. The raw field is therefore checked to be "over".
    if (captions[3] == "A4  0 pF") QCOMPARE(rows[1][4], QString("over"));
    // Meters change no setting on the board: five queries a record.
    QCOMPARE(board.logged(),
             (QList<int>{75, 2, 75, 3, 91, 76, 75, 7, 75, 2, 75, 3, 91, 76, 75, 7}));
}

// A7 is forced over range to see how JSON says so: the value is null and its name stands in
// over_range, where CSV writes "over" in the field.
void TestRecordProgram::metersAsJsonLines() {
    Board board({"--force", "A7=1023"});
    QVERIFY(board.start());
    const Result result = record(
        {"meters", "--port", board.port(), "--count", "2", "--every", "0", "--format", "jsonl"});
    QCOMPARE(result.status, 0);
    const QList<QByteArray> lines = result.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    for (const QByteArray& line : lines) {
        QJsonParseError error;
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(object.value("a3_v").toDouble(), 1.667);
        QCOMPARE(object.value("a4_kohm").toDouble(), 10.008);
        // isNull is true for a null that was written, not for a missing key, which Qt reports as
        // undefined. So the key has to be present even when there is no value.
        QVERIFY(object.value("a7_ohm").isNull());
        QCOMPARE(object.value("over_range").toVariant().toStringList(), QStringList{"a7_ohm"});
        QVERIFY(object.value("time").toString().contains('T'));
    }
}

void TestRecordProgram::captureLengthsAndTimes_data() {
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<int>("select");
    QTest::addColumn<int>("samples");
    // With both channels the first byte kept is at position 1 of the stream, so its time is one
    // conversion and not zero. With A0 alone the record starts at position 0.
    QTest::addColumn<int>("firstPosition"); // of the stream's bytes, for the times
    // The number of samples does not depend on the time base; only their spacing does. 627 bytes
    // come from one channel and 630 from two, for each of the five time bases.
    for (const int tb : {1, 2, 5, 10, 20}) {
        QTest::addRow("A0 %d ms", tb) << tb << "A0" << 69 << 627 << 0;
        QTest::addRow("A0A1 %d ms", tb) << tb << "A0A1" << 70 << 630 << 1;
    }
}

void TestRecordProgram::captureLengthsAndTimes() {
    QFETCH(int, timeBase);
    QFETCH(QString, channel);
    QFETCH(int, select);
    QFETCH(int, samples);
    QFETCH(int, firstPosition);
    Board board;
    QVERIFY(board.start());
    const Result result = record({"capture", "--port", board.port(), "--timebase",
                                  QString::number(timeBase), "--channel", channel});
    QCOMPARE(result.status, 0);
    const QList<QStringList> rows = csvRows(result.out);
    QCOMPARE(rows.size(), samples + 1);
    QCOMPARE(rows[0], (QStringList{"index", "time_s", "channel", "byte", "volts"}));
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList& row = rows[i];
        QCOMPARE(row[0].toInt(), i - 1);
        // Seconds, as an importer takes them, written exactly.
        const long long us = (i - 1 + firstPosition) * 16LL * timeBase;
        // A conversion takes 16 µs for each millisecond of time base. At 20 ms the second A0
        // sample is at 320 µs: "0.000320" is stripped to "0.00032", and the first, "0.000000", to
        // "0". Comparing text and not numbers also catches exponents and needless zeros.
        QCOMPARE(row[1], QString::asprintf("%.6f", us / 1e6).remove(QRegularExpression("\\.?0+$")));
        const int byte = row[3].toInt();
        QVERIFY(byte >= 0 && byte <= 255);
        // Capture bytes have eight bits, so 255 stands for 5 V, unlike the meters' readings, where
        // 1023 does. Byte 128 is about 2.51 V.
        QCOMPARE(row[4].toDouble(), byte * 5.0 / 255);
    }
    // The settings go out before the capture command.
    QCOMPARE(board.logged(), (QList<int>{68, timeBase, select, 65}));
}

void TestRecordProgram::captureChannelsReachTheBoard() {
    // At half level A0 sits near 2.5 V and the diode holds A1 near 0.5 V.
    Board board;
    QVERIFY(board.start());
    // Runs a fresh capture on each call and averages the volts of the rows labelled with the
    // wanted channel; mid(1) drops the header. Without such a row it returns -1, which lies
    // outside the ranges checked below.
    auto mean = [&](const QString& channel, const QString& which) {
        const Result result = record({"capture", "--port", board.port(), "--channel", channel});
        double sum = 0;
        int n = 0;
        for (const QStringList& row : csvRows(result.out).mid(1))
            if (row[2] == which) {
                sum += row[4].toDouble();
                ++n;
            }
        return n ? sum / n : -1;
    };
    const double a0 = mean("A0", "A0");
    const double a1 = mean("A1", "A1");
    QVERIFY2(a0 > 2.2 && a0 < 2.8, qPrintable(QString::number(a0)));
    QVERIFY2(a1 > 0.3 && a1 < 0.7, qPrintable(QString::number(a1)));
    // The two levels are about 2 V apart and the tolerance is 0.2 V, so this fails if the
    // interleaved bytes are given to the wrong channel.
    QVERIFY(qAbs(mean("A0A1", "A0") - a0) < 0.2);
    QVERIFY(qAbs(mean("A0A1", "A1") - a1) < 0.2);

    // A rising trigger starts the capture at the crossing.
    const Result triggered =
        record({"capture", "--port", board.port(), "--trigger", "rising:2.5V"});
    QCOMPARE(triggered.status, 0);
    const QList<QStringList> rows = csvRows(triggered.out);
    // 2.5 V corresponds to 2.5 × 255 / 5 = 127.5, so the first whole byte at or above the trigger
    // level is 128.
    QVERIFY2(rows[1][3].toInt() >= 128, rows[1][3].toLatin1());
}

void TestRecordProgram::curveOfTheBenchDiode() {
    Board board;
    QVERIFY(board.start());
    const Result result = record({"curve", "--port", board.port()}, {"LC_ALL=de_DE.UTF-8"});
    QCOMPARE(result.status, 0);
    const QList<QStringList> rows = csvRows(result.out);
    // One header line and 1024 steps. The comma locale set above must not break the columns
    // either: a decimal comma would add fields and spoil the numbers read below.
    QCOMPARE(rows.size(), 1025);
    QCOMPARE(rows[0],
             (QStringList{"step", "d11_level", "a0", "a1", "a1_v", "a0_minus_a1_v", "current_ma"}));
    // This start value is not used for a decision, because the comparison with the previous step
    // begins at row 201, when a measured current has replaced it.
    double previousCurrent = -1;
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList& row = rows[i];
        QCOMPARE(row[0].toInt(), i - 1);
        // D11 has 256 levels and the sweep 1024 steps, so a level is held for four of them: steps
        // 0 to 3 have level 0, steps 1020 to 1023 level 255.
        QCOMPARE(row[1].toInt(), (i - 1) / 4);
        const double volts = row[4].toDouble();
        const double current = row[6].toDouble();
        // Volts divided by ten give milliamperes, as for a 10 kOhm resistor between A0 and A1: 4 V
        // across it is 0.4 mA.
        QCOMPARE(current, row[5].toDouble() / 10);
        // The silicon diode: no current below 0.3 V, and none of it is lost.
        if (volts < 0.3) QVERIFY2(current < 0.01, qPrintable(row.join(',')));
        // The current has to rise with D11, but neighbouring readings may dip slightly, so a fall
        // of up to 0.01 mA a step is allowed. The first 200 steps are left out of this check.
        if (i > 200) QVERIFY(current >= previousCurrent - 0.01);
        previousCurrent = current;
    }
    const QStringList& last = rows.last();
    // At full level the diode holds A1 near half a volt while most of the voltage drops across the
    // resistor. The 0.3 mA asked for below mean more than 3 V between A0 and A1.
    QVERIFY2(last[4].toDouble() > 0.45 && last[4].toDouble() < 0.65, qPrintable(last.join(',')));
    QVERIFY2(last[6].toDouble() > 0.3, qPrintable(last.join(',')));
    // The sweep sets D11 itself and leaves it at 0.
    const QList<int> sent = board.loggedEndingWith({83, 0});
    QCOMPARE(sent.mid(0, 2), (QList<int>{83, 0}));
    QCOMPARE(sent.mid(sent.size() - 2), (QList<int>{83, 0}));
    // Each step puts six numbers in the log. With the D11 setting of two numbers before the sweep
    // and the one after it, a whole curve makes 2 + 6144 + 2 = 6148, so a repeated or skipped
    // query shows.
    QCOMPARE(sent.size(), 2 + 1024 * 6 + 2);
}

// No row passes --format, so the ending of the file name has to select SVG or PNG. Rows without
// --size expect the default of 760 by 340, the same for captures and curves.
void TestRecordProgram::pictures_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("size");
    QTest::newRow("capture svg") << QStringList{"capture", "--channel", "A0A1"} << "trace.svg"
                                 << QSize(760, 340);
    QTest::newRow("capture png, sized")
        << QStringList{"capture", "--timebase", "20", "--size", "1250x520"} << "trace.png"
        << QSize(1250, 520);
    QTest::newRow("curve png") << QStringList{"curve"} << "diode.png" << QSize(760, 340);
    QTest::newRow("curve svg, sized")
        << QStringList{"curve", "--size", "400x300"} << "diode.svg" << QSize(400, 300);
}

void TestRecordProgram::pictures() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(QSize, size);
    Board board;
    QVERIFY(board.start());
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    // No display: the program must not need one.
    const Result result =
        record(arguments + QStringList{"--port", board.port(), "-o", path},
               {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=xcb", "LC_ALL=de_DE.UTF-8"});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    // Comparing the complete list of files checks two things: the picture has exactly the name
    // asked for, and no temporary file stays beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{file}); // no leftovers
    if (file.endsWith(".png")) {
        QImage image(path);
        QCOMPARE(image.size(), size);
        // Only pixels of the pure colour count; blended ones at the edge of a smoothed line do
        // not. The thresholds are low, enough to show that something was drawn in both colours
        // without fixing the layout.
        int green = 0, black = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                green += image.pixelColor(x, y) == Qt::green;
                black += image.pixelColor(x, y) == Qt::black;
            }
        QVERIFY(green > 1000);
        QVERIFY(black > 200);
        return;
    }
    QFile svg(path);
    QVERIFY(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svg);
    QStringList strokes;
    // readNext is called once a round in the first condition, and the second branch looks at the
    // same token. The svg element gives the size, the path elements their stroke colours. A parse
    // error also ends the loop, which is why hasError is checked after it.
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.name() == QLatin1String("svg")) {
            QCOMPARE(QSize(xml.attributes().value("width").toInt(),
                           xml.attributes().value("height").toInt()),
                     size);
        } else if (xml.isStartElement() && xml.name() == QLatin1String("path")) {
            strokes << xml.attributes().value("stroke").toString();
            // Coordinates keep a period under any locale.
            QVERIFY(!xml.attributes().value("d").contains(','));
        }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    // These are the two colours counted in the PNG, written the SVG way, so both formats are held
    // to the same look.
    QVERIFY(strokes.contains("#00FF00"));
    QVERIFY(strokes.contains("#000000"));
}

// The same facts are checked as text for people and as JSON for scripts. The text must also tell
// where the port's name came from, here the --port option.
void TestRecordProgram::info() {
    Board board;
    QVERIFY(board.start());
    const Result text = record({"info", "--port", board.port()});
    QCOMPARE(text.status, 0);
    QVERIFY2(text.out.contains("port: " + board.port().toUtf8() + " (named by --port)"), text.out);
    QVERIFY(text.out.contains("1000000 baud, no parity, 8 data bits, 1 stop bit"));
    // 532 is the raw reading behind the power-on bench's A2 caption: 532 × 5 / 1023 = 2.6 V.
    QVERIFY2(text.out.contains("answered \"K\" 2 within 100 ms (reading 532)"), text.out);
    const Result json = record({"info", "--port", board.port(), "--format", "jsonl"});
    QCOMPARE(json.status, 0);
    const QJsonObject object = QJsonDocument::fromJson(json.out).object();
    QCOMPARE(object.value("answered").toBool(), true);
    QCOMPARE(object.value("line").toString(), QString("1000000,N,8,1"));
    QCOMPARE(object.value("port").toString(), board.port());
    // info queries only.
    QCOMPARE(board.logged(), (QList<int>{75, 2, 75, 2}));
}

// A plus sign separates several files of one row, the one that must win first. The bool tells
// whether XDG_CONFIG_HOME is given as an absolute path.
void TestRecordProgram::portFromSettingsFile_data() {
    QTest::addColumn<QString>("where"); // which file names the board
    QTest::addColumn<bool>("absoluteXdg");
    QTest::newRow("current folder") << "work/Zelvo.ini" << true;
    QTest::newRow("current folder before config") << "work/Zelvo.ini+xdg/zelvo/Zelvo.ini" << true;
    QTest::newRow("XDG_CONFIG_HOME") << "xdg/zelvo/Zelvo.ini" << true;
    QTest::newRow("relative XDG_CONFIG_HOME: ~/.config") << "home/.config/zelvo/Zelvo.ini" << false;
}

void TestRecordProgram::portFromSettingsFile() {
    QFETCH(QString, where);
    QFETCH(bool, absoluteXdg);
    Board board;
    QVERIFY(board.start());
    QTemporaryDir dir;
    const QStringList files = where.split('+');
    // The three folders are made for each row, also those left empty, so the program must pass
    // over a folder that has no settings file.
    for (const char* name : {"work", "xdg/zelvo", "home/.config/zelvo"})
        QVERIFY(QDir(dir.path()).mkpath(name));
    for (int i = 0; i < files.size(); ++i) {
        QFile ini(dir.filePath(files[i]));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // Only the first file names the board; a later one would fail.
        ini.write(i == 0 ? "\"" + board.port().toUtf8() + "\",9\n" : "/dev/null\n");
    }
    const Result result =
        record({"info"},
               {"HOME=" + dir.filePath("home"),
                "XDG_CONFIG_HOME=" + (absoluteXdg ? dir.filePath("xdg") : QString("xdg"))},
               dir.filePath("work"));
    QCOMPARE(result.status, 0);
    const QString expected =
        "(named in " + QFileInfo(dir.filePath(files[0])).absoluteFilePath() + ")";
    // Finding the board is not enough: the output has to name the file that was used, by absolute
    // path, even when it was found in the current folder.
    QVERIFY2(result.out.contains(expected.toUtf8()), result.out + result.err);
}

void TestRecordProgram::interruptedLogIsValidCsv_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("every");
    QTest::addColumn<int>("records"); // written before the signal
    // The records column is the number to wait for before the signal; more may follow at 0.05 s.
    // With an hour between records, the signal has to end the wait itself, or the ten-second limit
    // in the test runs out.
    QTest::newRow("Ctrl-C") << SIGINT << "0.05" << 3;
    QTest::newRow("SIGTERM") << SIGTERM << "0.05" << 3;
    QTest::newRow("Ctrl-C while waiting an hour") << SIGINT << "3600" << 1;
}

void TestRecordProgram::interruptedLogIsValidCsv() {
    QFETCH(int, signal);
    QFETCH(QString, every);
    QFETCH(int, records);
    Board board;
    QVERIFY(board.start());
    QTemporaryDir dir;
    const QString path = dir.filePath("log.csv");
    QProcess process;
    startRecord(process, {"meters", "--port", board.port(), "--every", every, "-o", path});
    QVERIFY(process.waitForStarted());
    // Each record is in the file as soon as it is measured.
    QFile file(path);
    // Polls for up to 200 × 25 ms = 5 s. The comparison is <= because the header counts as a row:
    // for three records the loop goes on until there are four rows.
    for (int i = 0;
         i < 200 && csvRows(file.open(QIODevice::ReadOnly) ? file.readAll() : "").size() <= records;
         ++i) {
        // The loop's condition opens the file again each round. QFile refuses to open a file that
        // is already open, so without this close the next round would see an empty text.
        file.close();
        QTest::qWait(25);
    }
    file.close();
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    // A process killed by the signal would be reported as CrashExit. A normal exit with status 0
    // shows that the program caught it and finished its file.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.endsWith("\r\n"));
    const QList<QStringList> rows = csvRows(text);
    QVERIFY(rows.size() >= 1 + records);
    for (const QStringList& row : rows.mid(1)) {
        QCOMPARE(row.size(), 7);
        QCOMPARE(row[3], QString("1000"));
    }
    // The query that was going on when the signal came was completed, and
    // the port was given back.
    QCOMPARE(board.logged().size() % 8, 0);
    QCOMPARE(record({"info", "--port", board.port()}).status, 0);
}

void TestRecordProgram::interruptedCurve() {
    // Slow replies stretch the sweep to seconds, so the signal comes mid-way.
    Board board({"--latency", "2"});
    QVERIFY(board.start());
    QProcess process;
    startRecord(process, {"curve", "--port", board.port()});
    QByteArray out;
    // Waits for the header and at least 19 steps before the signal. The loop also ends when no
    // output comes for ten seconds, and the row count below then fails.
    while (out.count('\n') < 20 && process.waitForReadyRead(10000))
        out += process.readAllStandardOutput();
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(10000));
    // Collects what the program wrote between the last read and its exit; the row counts below
    // need the complete output.
    out += process.readAllStandardOutput();
    const QList<QStringList> rows = csvRows(out);
    QVERIFY2(rows.size() >= 20 && rows.size() < 1025, QByteArray::number(rows.size()));
    QVERIFY(out.endsWith("\r\n"));
    // A part of a curve is no curve: said, and a status of its own.
    QCOMPARE(process.exitCode(), 4);
    const QByteArray said = process.readAllStandardError();
    // The header is taken off the count: 31 rows must be reported as "kept 30 of the 1024 steps".
    QVERIFY2(said.contains("kept " + QByteArray::number(rows.size() - 1) + " of the 1024 steps"),
             said);
    // Stopped between steps, D11 left at 0.
    const QList<int> sent = board.loggedEndingWith({83, 0});
    QCOMPARE(sent.mid(sent.size() - 2), (QList<int>{83, 0}));
    // Ties the log to the output: with 30 steps written, the board must have seen 2 + 180 + 2 =
    // 184 numbers. A step measured but not written would make the two disagree.
    QCOMPARE(sent.size(), 2 + (rows.size() - 1) * 6 + 2);
}

// The output column is what may stand on standard output when no answer came. CSV from meters and
// curve has its header by then; JSON lines and captures have nothing. The info row's value is not
// compared, since that case returns earlier.
void TestRecordProgram::silentBoard_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("meters") << QStringList{"meters"}
                            << QByteArray("time,a2_v,a3_v,d5_hz,a4_pf,a4_kohm,a7_ohm\r\n");
    QTest::newRow("meters jsonl") << QStringList{"meters", "--format", "jsonl"} << QByteArray();
    QTest::newRow("capture") << QStringList{"capture", "--timebase", "20", "--trigger",
                                            "rising:100"}
                             << QByteArray();
    QTest::newRow("curve") << QStringList{"curve"}
                           << QByteArray("step,d11_level,a0,a1,a1_v,a0_minus_a1_v,current_ma\r\n");
    QTest::newRow("info") << QStringList{"info"} << QByteArray();
}

// An unanswered query must end with status 3 and leave no invented reading in the output. For the
// curve the log shows how far it got: 83, 0 before the sweep, 83, 0 and 75, 0 for the first step,
// then the closing 83, 0.
void TestRecordProgram::silentBoard() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    Board board({"--fault", "silent"});
    QVERIFY(board.start());
    const Result result = record(arguments + QStringList{"--port", board.port()});
    QCOMPARE(result.status, 3);
    QVERIFY2(result.err.contains("did not answer") || result.err.isEmpty(), result.err);
    // For info a silent board is a finding and not a failure to report: it goes to standard
    // output, while the status stays 3. The other verbs must complain on standard error.
    if (arguments[0] == "info") {
        QVERIFY(result.out.contains("board: no answer to \"K\" 2 within 100 ms"));
        return;
    }
    QVERIFY2(result.err.contains("did not answer"), result.err);
    // No -1 readings pass for values.
    QCOMPARE(result.out, output);
    // The sweep stops at its first unanswered query and still leaves D11 at 0.
    if (arguments[0] == "curve")
        QCOMPARE(board.loggedEndingWith({83, 0}), (QList<int>{83, 0, 83, 0, 75, 0, 83, 0}));
}

void TestRecordProgram::boardHangsUp() {
    // 13 reply bytes a record: two records, then the line goes.
    Board board({"--fault", "hangup-after=26"});
    // 26 bytes are exactly two records, so the line goes during the third. That record must leave
    // no row behind, and the two before it must be whole.
    QVERIFY(board.start());
    const Result result = record({"meters", "--port", board.port(), "--every", "0"});
    QCOMPARE(result.status, 3);
    QVERIFY2(result.err.contains("hung up"), result.err);
    const QList<QStringList> rows = csvRows(result.out);
    QCOMPARE(rows.size(), 1 + 2);
    QCOMPARE(rows[2][3], QString("1000"));
    QVERIFY(result.out.endsWith("\r\n"));
}

void TestRecordProgram::busyPort() {
    Board board;
    QVERIFY(board.start());
    QProcess holder;
    startRecord(holder, {"meters", "--port", board.port(), "--every", "0.2"});
    QVERIFY(holder.waitForStarted());
    QVERIFY(holder.waitForReadyRead(10000)); // the port is open once the header came
    // Taken while the holder still runs, because QProcess reports 0 as the process id once the
    // process has ended.
    const qint64 holderPid = holder.processId();
    // The capture runs to its end while the holder has the port. Its result is checked after the
    // holder has been stopped, and the holder's own status 0 shows that the second program did not
    // disturb it.
    const Result result = record({"capture", "--port", board.port()});
    ::kill(pid_t(holder.processId()), SIGTERM);
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(holder.exitCode(), 0);
    QCOMPARE(result.status, 2);
    QCOMPARE(result.out, QByteArray());
    // The board keeps the line's other side open; it is not the one to close.
    const QByteArray who =
        "busy: zelvo-record (pid " + QByteArray::number(holderPid) + ") holds it.";
    QVERIFY2(result.err.contains(who), result.err);
}

void TestRecordProgram::missingPort() {
    QTemporaryDir dir;
    const Result result = record({"meters", "--port", dir.filePath("no-such-port")});
    QCOMPARE(result.status, 2);
    QVERIFY2(result.err.contains("cannot open the port") && result.err.contains("named by --port"),
             result.err);
    // A folder exists but is no serial port. It must give the same status as a missing path.
    const Result notATerminal = record({"info", "--port", dir.path()});
    QCOMPARE(notATerminal.status, 2);
}

// These cases need no board: the arguments are wrong in themselves, so the program must refuse
// them before it opens a port. The last row sees to it that --port is not swallowed as the value
// of --every.
void TestRecordProgram::badOptions_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("said");
    QTest::newRow("nothing") << QStringList() << QByteArray("no verb");
    QTest::newRow("unknown verb") << QStringList{"record"} << QByteArray("unknown verb");
    QTest::newRow("unknown option")
        << QStringList{"meters", "--verbose"} << QByteArray("unknown option --verbose");
    QTest::newRow("bad time base")
        << QStringList{"capture", "--timebase", "7"} << QByteArray("--timebase takes");
    QTest::newRow("option of another verb")
        << QStringList{"curve", "--channel", "A1"} << QByteArray("does not apply to curve");
    QTest::newRow("value missing")
        << QStringList{"meters", "--count"} << QByteArray("--count needs a value");
    QTest::newRow("option in place of a value")
        << QStringList{"meters", "--every", "--port", "X"} << QByteArray("--every needs a value");
}

void TestRecordProgram::badOptions() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, said);
    const Result result = record(arguments);
    // 64 is the conventional EX_USAGE status of sysexits.h. It keeps a wrong command line apart
    // from the statuses 1 to 4 that the other tests expect for failures during a run.
    QCOMPARE(result.status, 64);
    QCOMPARE(result.out, QByteArray());
    QVERIFY2(result.err.contains("Usage: zelvo-record"), result.err);
    QVERIFY2(result.err.contains(said), result.err);
    QCOMPARE(result.err.count('\n'), 2); // what is wrong, then the usage line
}

void TestRecordProgram::help() {
    const Result result = record({"--help"});
    QCOMPARE(result.status, 0);
    for (const char* word :
         {"meters", "capture", "curve", "info", "sets what it needs", "--port", "Exit status"})
        QVERIFY2(result.out.contains(word), word);
}

void TestRecordProgram::durationEndsTheLog() {
    Board board;
    QVERIFY(board.start());
    // Records at 0, 1 and 2 seconds; the next would be at the end.
    const Result result = record({"meters", "--port", board.port(), "--duration", "2.5s"});
    QCOMPARE(result.status, 0);
    // Records come one second apart here without --every, so 2.5 s has room for three; one at 3 s
    // would be too late. The extra row is the header.
    QCOMPARE(csvRows(result.out).size(), 1 + 3);
}

void TestRecordProgram::progressOnlyOnATerminal() {
    Board board;
    QVERIFY(board.start());
    int master = -1, slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    QProcess process;
    // Runs in the child just before the program is executed, when QProcess has already set up the
    // standard streams. Only standard error is moved to the pseudo-terminal; standard output stays
    // a pipe, which lets the test tell records from progress.
    process.setChildProcessModifier([slave] { ::dup2(slave, STDERR_FILENO); });
    startRecord(process, {"meters", "--port", board.port(), "--count", "3", "--every", "0"});
    QVERIFY(process.waitForFinished(30000));
    ::close(slave);
    QCOMPARE(process.exitCode(), 0);
    QByteArray shown;
    char buffer[4096];
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // The terminal is read once the program has ended and keeps what was written until then. Its
    // other side is closed and the descriptor does not block, so the read fails when nothing is
    // left and the loop ends.
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, got);
    ::close(master);
    QVERIFY2(shown.contains("1 of 3 records") && shown.contains("3 of 3 records"), shown);
    // The records themselves stay on standard output, without progress.
    QCOMPARE(csvRows(process.readAllStandardOutput()).size(), 4);
}

void TestRecordProgram::outputErrors() {
    Board board;
    QVERIFY(board.start());
    QTemporaryDir dir;
    const Result unwritable = record(
        {"meters", "--port", board.port(), "--count", "1", "-o", dir.filePath("missing/log.csv")});
    QCOMPARE(unwritable.status, 1);
    QVERIFY2(unwritable.err.contains("cannot write"), unwritable.err);
    // For a picture the message has to name the missing folder, not just the file that could not
    // be written. The log above is held to a more general message; both end with status 1.
    const Result picture =
        record({"curve", "--port", board.port(), "-o", dir.filePath("missing/c.svg")});
    QCOMPARE(picture.status, 1);
    QVERIFY2(picture.err.contains("the folder " + dir.filePath("missing").toLocal8Bit() +
                                  " does not exist"),
             picture.err);

    // A reader that has seen enough ends the log quietly.
    QProcess pipeline;
    // bash takes the arguments after the script as $0 and $1, so the paths need no quoting of
    // their own. head leaves after three lines and breaks the pipe; PIPESTATUS[0] is the
    // recorder's status and not that of head. A program killed by SIGPIPE would give 141 instead
    // of 0.
    pipeline.start("bash", {"-c",
                            "\"$0\" meters --port \"$1\" --every 0.05 | head -n 3 > /dev/null; "
                            "echo \"${PIPESTATUS[0]}\"",
                            ZELVO_RECORD_EXE, board.port()});
    QVERIFY(pipeline.waitForFinished(30000));
    QCOMPARE(pipeline.readAllStandardOutput(), QByteArray("0\n"));
    QCOMPARE(pipeline.readAllStandardError(), QByteArray());
}

namespace {

// Returns nothing if sigrok-cli cannot be started, takes more than a minute or ends with an error.
// The callers turn that into an empty summary or no samples, so their comparisons fail.
QByteArray sigrokCli(const QStringList& arguments) {
    QProcess process;
    process.start("sigrok-cli", arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) return {};
    return process.readAllStandardOutput();
}

// What sigrok-cli says of a session: "62500 A0,A1 629", empty when it cannot read it.
QString sessionSummary(const QString& path) {
    const QByteArray shown = sigrokCli({"-i", path, "--show"});
    QString rate, count;
    QStringList names;
    // The offsets are the lengths of the labels: 12 for "Samplerate: " and 21 for "Analog sample
    // count: ". From "- A0: analog" the first two and last eight characters are cut, which leaves
    // A0.
    for (const QByteArray& line : shown.split('\n')) {
        if (line.startsWith("Samplerate: ")) rate = line.mid(12);
        if (line.startsWith("Analog sample count: ")) count = line.mid(21);
        if (line.startsWith("- ") && line.endsWith(": analog")) names << line.mid(2).chopped(8);
    }
    return shown.isEmpty() ? QString() : rate + " " + names.join(',') + " " + count;
}

// The samples of a session by channel, read back by sigrok-cli.
QList<QList<double>> sessionSamples(const QString& path) {
    QList<QList<double>> rows;
    for (const QByteArray& line : sigrokCli({"-i", path, "-O", "csv"}).split('\n')) {
        QList<double> row;
        bool ok = true;
        for (const QByteArray& field : line.trimmed().split(','))
            row << field.toDouble(&ok);
        // Lines whose last field is not a number, such as column titles, are passed over, and so
        // are empty ones. What stays is one list of volts for each sample, a value for each
        // channel.
        if (ok && !line.trimmed().isEmpty()) rows << row;
    }
    return rows;
}

// A file that does not exist yet reads as empty, so it can be polled while the program is still
// about to create it.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits up to ten seconds for what() to be true, checking as files grow.
bool eventually(const std::function<bool()>& what) {
    for (int i = 0; i < 400; ++i) {
        if (what()) return true;
        QTest::qWait(25);
    }
    // One last look after the final wait; otherwise a change during those 25 ms would be missed.
    return what();
}

} // namespace

void TestRecordProgram::sessionsForPulseView_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("summary");
    // The sample rate is the inverse of the conversion time: 16 µs gives 62500, 160 µs gives 6250
    // and 320 µs gives 3125. A session of both channels has one sample less than the 630 rows of
    // the CSV, because it begins when both have a value.
    QTest::newRow("A0, 1 ms") << QStringList{"--format", "sr"} << "62500 A0 627";
    QTest::newRow("A1, 10 ms") << QStringList{"--channel", "A1", "--timebase", "10"}
                               << "6250 A1 627";
    // Interleaved: each channel held between its conversions, from the first A1.
    QTest::newRow("A0A1, 20 ms") << QStringList{"--channel", "A0A1", "--timebase", "20"}
                                 << "3125 A0,A1 629";
}

void TestRecordProgram::sessionsForPulseView() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, summary);
    Board board;
    QVERIFY(board.start());
    QTemporaryDir dir;
    // Without --format the name's ending says it.
    const QString path = dir.filePath(arguments[0] == "--format" ? "capture" : "capture.sr");
    const Result result =
        record(QStringList{"capture", "--port", board.port(), "-o", path} + arguments);
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    QCOMPARE(sessionSummary(path), summary);
    const QList<QList<double>> samples = sessionSamples(path);
    QCOMPARE(samples.size(), summary.section(' ', 2).toInt());
    // The size check above has already left the test if nothing was read, so samples[0] exists
    // here.
    QList<double> sums(samples[0].size(), 0.0);
    for (const QList<double>& row : samples)
        for (int k = 0; k < row.size(); ++k) {
            // Volts of a sample byte, to sigrok-cli's six digits.
            const double byte = row[k] * 255 / 5;
            // Byte 128 is read back as about 2.5098 V, which gives 127.9998, close enough to a
            // whole number. Volts on another scale would mostly fall between two bytes.
            QVERIFY2(qAbs(byte - qRound(byte)) < 1e-3 && byte >= 0 && byte <= 255,
                     qPrintable(QString::number(row[k])));
            sums[k] += row[k];
        }
    // The bench: A0 at half level near 2.5 V, the diode's A1 near 0.5 V.
    const QStringList names = summary.section(' ', 1, 1).split(',');
    for (int k = 0; k < names.size(); ++k) {
        const double mean = sums[k] / samples.size();
        QVERIFY2(names[k] == "A0" ? mean > 2.2 && mean < 2.8 : mean > 0.3 && mean < 0.7,
                 qPrintable(names[k] + " " + QString::number(mean)));
    }
}

void TestRecordProgram::seriesOfCaptures_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("csv, one file") << "series.csv";
    QTest::newRow("json lines, one file") << "series.jsonl";
    QTest::newRow("sessions, one a capture") << "series.sr";
    QTest::newRow("pictures, one a capture") << "series.png";
}

void TestRecordProgram::seriesOfCaptures() {
    QFETCH(QString, file);
    Board board;
    QVERIFY(board.start());
    QTemporaryDir dir;
    const QString path = dir.filePath(file);
    const Result result =
        record({"capture", "--port", board.port(), "--count", "3", "--every", "0.3", "-o", path});
    QCOMPARE(result.status, 0);
    QCOMPARE(result.err, QByteArray());
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    // A session or a picture holds one capture, so the name gets a number from 0001 on, and no
    // file of the plain name may appear. CSV and JSON lines keep all three captures in one file.
    if (file.endsWith(".sr") || file.endsWith(".png")) {
        const QString ending = file.section('.', 1);
        QCOMPARE(files, (QStringList{"series-0001." + ending, "series-0002." + ending,
                                     "series-0003." + ending}));
        for (const QString& name : files) {
            if (ending == "sr")
                QCOMPARE(sessionSummary(dir.filePath(name)), QString("62500 A0 627"));
            else
                QCOMPARE(QImage(dir.filePath(name)).size(), QSize(760, 340));
        }
        return;
    }
    QCOMPARE(files, QStringList{file});
    // Every row names its capture and when that capture started.
    QList<QStringList> rows;
    const QByteArray text = readAll(path);
    if (file.endsWith(".csv")) {
        rows = csvRows(text);
        QCOMPARE(rows.takeFirst(), (QStringList{"capture", "capture_start", "index", "time_s",
                                                "channel", "byte", "volts"}));
    } else {
        for (const QByteArray& line : text.trimmed().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            // Brings a JSON line into the order of the first four CSV columns, so the loop below
            // can check both formats alike. Channel, byte and volts are not compared here.
            rows << QStringList{QString::number(o.value("capture").toInt()),
                                o.value("capture_start").toString(),
                                QString::number(o.value("index").toInt()),
                                QString::number(o.value("time_s").toDouble())};
        }
    }
    QCOMPARE(rows.size(), 3 * 627);
    QStringList starts;
    for (int i = 0; i < rows.size(); ++i) {
        // Rows 0 to 626 belong to capture 1; row 627 is index 0 of capture 2. Index and time start
        // again with each capture.
        QCOMPARE(rows[i][0].toInt(), 1 + i / 627);
        QCOMPARE(rows[i][2].toInt(), i % 627);
        QCOMPARE(rows[i][3].toDouble(), (i % 627) * 16e-6);
        // The first row of a capture gives its start time, and the other 626 must repeat it.
        if (i % 627 == 0)
            starts << rows[i][1];
        else
            QCOMPARE(rows[i][1], starts.last());
    }
    // One start each, --every apart at least.
    QList<QDateTime> times;
    for (const QString& start : starts)
        times << QDateTime::fromString(start, Qt::ISODateWithMs);
    QVERIFY2(times[0].isValid(), qPrintable(starts[0]));
    // The 10 ms below the 300 asked for allow for timing. Only the first time is checked for
    // validity above, but msecsTo gives 0 for an invalid one, so a bad second or third time fails
    // here.
    QVERIFY(times[0].msecsTo(times[1]) >= 290 && times[1].msecsTo(times[2]) >= 290);
}

void TestRecordProgram::interruptedSeriesLeavesWholeFiles() {
    Board board;
    QVERIFY(board.start());
    QTemporaryDir dir;
    QProcess process;
    startRecord(process, {"capture", "--port", board.port(), "--count", "1000", "--every", "0.2",
                          "-o", dir.filePath("s.sr")});
    QVERIFY(process.waitForStarted());
    // Waiting for the second file puts the signal in the middle of the series, with at least two
    // captures kept.
    QVERIFY(eventually([&] { return QFile::exists(dir.filePath("s-0002.sr")); }));
    ::kill(pid_t(process.processId()), SIGINT);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QStringList files = QDir(dir.path()).entryList(QDir::Files);
    QVERIFY(files.size() >= 2 && files.size() < 1000);
    for (int i = 0; i < files.size(); ++i) {
        // QDir sorts by name, and four digits keep that order the order of capture. Position i
        // must therefore hold number i + 1, which rules out a missing number as well as a
        // temporary file.
        QCOMPARE(files[i], QString::asprintf("s-%04d.sr", i + 1)); // and nothing half-made
        QCOMPARE(sessionSummary(dir.filePath(files[i])), QString("62500 A0 627"));
    }
    const QByteArray said = process.readAllStandardError();
    QVERIFY2(said.contains("stopped after " + QByteArray::number(files.size()) + " of 1000"), said);
}

// Where the board comes back, the test ends the program by a signal. Where it stays away, the
// duration of four seconds has to end it, even though no board answers.
void TestRecordProgram::keepGoingThroughABoardRestart_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("comesBack");
    QTest::newRow("meters, csv") << QStringList{"meters"} << "log.csv" << true;
    QTest::newRow("meters, json lines") << QStringList{"meters"} << "log.jsonl" << true;
    QTest::newRow("captures, csv")
        << QStringList{"capture", "--duration", "1h"} << "log.csv" << true;
    QTest::newRow("meters, the board stays away")
        << QStringList{"meters", "--duration", "4"} << "log.csv" << false;
}

void TestRecordProgram::keepGoingThroughABoardRestart() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(bool, comesBack);
    QTemporaryDir dir;
    // The program is given this link as its port. A new simulated board can then take the place of
    // the first under the same path, as when a board is plugged in again.
    const QString link = dir.filePath("board");
    const QStringList boardArguments{"--noise", "0", "--link", link};
    auto first = std::make_unique<BoardProcess>(boardArguments);
    QVERIFY(first->start());
    const QString path = dir.filePath(file);
    const bool json = file.endsWith(".jsonl");
    // Each row: "data" or "gap", as the file has it so far.
    auto kinds = [&] {
        QStringList out;
        const QByteArray text = readAll(path);
        if (json) {
            for (const QByteArray& line : text.split('\n')) {
                if (line.isEmpty()) continue;
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                const bool gap = o.value("gap").toBool();
                // A gap holds no number; a reading always does.
                if (gap != o.value("a2_v").isNull()) return QStringList{"bad: " + line};
                out << (gap ? "gap" : "data");
            }
            return out;
        }
        QString last;
        for (const QStringList& row : csvRows(text).mid(1)) {
            const bool gap = row.last() == "gap";
            // A gap fills the columns that would hold measurements: six in a meters row, which
            // keeps its time, and five in a capture row, which keeps its number and start.
            if (gap && row.count("gap") != 5 && row.count("gap") != 6)
                return QStringList{"bad: " + row.join(',')};
            const QString kind = gap ? "gap" : "data";
            // A capture is many rows; count it once.
            if (arguments[0] == "capture" && row[0] == last) continue;
            last = row[0];
            out << kind;
        }
        return out;
    };
    QProcess recorder;
    startRecord(recorder, arguments + QStringList{"--port", link, "--keep-going", "--every", "0.2",
                                                  "-o", path});
    QVERIFY(recorder.waitForStarted());
    // Each stage waits for the file to show the one before it: two readings before the board is
    // ended, two gaps before a new one is started. Without these waits the sequence checked at the
    // end would depend on timing.
    QVERIFY(eventually([&] { return kinds().count("data") >= 2; }));
    QVERIFY(first->endWith(SIGTERM));
    QVERIFY2(eventually([&] { return kinds().count("gap") >= 2; }), qPrintable(kinds().join(' ')));
    std::unique_ptr<BoardProcess> second;
    if (comesBack) {
        // The same link, a new board behind it.
        second = std::make_unique<BoardProcess>(boardArguments);
        QVERIFY(second->start());
        QVERIFY2(eventually([&] { return kinds().join(' ').contains("gap data data"); }),
                 qPrintable(kinds().join(' ')));
        ::kill(pid_t(recorder.processId()), SIGINT);
    }
    QVERIFY(recorder.waitForFinished(15000));
    QCOMPARE(recorder.exitStatus(), QProcess::NormalExit);
    const QByteArray said = recorder.readAllStandardError();
    QVERIFY2(said.contains("waiting for it to come back"), said);
    // Read again after the program has ended, so the checks below see the final file and not a
    // state on the way.
    const QString sequence = kinds().join(' ');
    QVERIFY2(!sequence.contains("bad"), qPrintable(sequence));
    // At least two readings, then at least one gap. What follows is left open here and settled by
    // the ending checked in the branches below.
    QVERIFY2(QRegularExpression("^data( data)+( gap)+").match(sequence).hasMatch(),
             qPrintable(sequence));
    if (comesBack) {
        // Ended as asked, with the board answering.
        QCOMPARE(recorder.exitCode(), 0);
        QVERIFY2(said.contains("answers again"), said);
        QVERIFY2(sequence.endsWith("data"), qPrintable(sequence));
    } else {
        // The status tells that the board was still away at the end.
        QCOMPARE(recorder.exitCode(), 3);
        QVERIFY2(said.contains("ended while the board"), said);
        QVERIFY2(sequence.endsWith("gap"), qPrintable(sequence));
    }
}

// A pseudo-terminal that a process of the test's own has as its controlling
// terminal, as a terminal window's shell has: never opened, and called what it is.
void TestRecordProgram::someonesTerminalIsCalledOne() {
    int master = -1;
    int slave = -1;
    char name[64] = {};
    QVERIFY(openpty(&master, &slave, name, nullptr, nullptr) == 0);
    const pid_t child = fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // A process can only take a controlling terminal as the leader of a session that has none,
        // so setsid comes before the ioctl. The child leaves by _exit, which skips the exit
        // handlers and buffers it shares with the test after the fork.
        setsid();
        if (ioctl(slave, TIOCSCTTY, 0) != 0) _exit(2);
        pause();
        _exit(0);
    }
    // The child has its own copy of this descriptor and keeps the terminal open while it sits in
    // pause().
    close(slave);
    // Gives the child time to take the terminal; nothing signals that it has done so.
    QTest::qWait(100);
    const Result result = record({"info", "--port", QString::fromLatin1(name)});
    // The child is ended and reaped before the result is checked, so a failed check leaves no
    // process behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(master);
    QCOMPARE(result.status, 2);
    QVERIFY2(result.err.contains("is a terminal in use, not a serial port"), result.err);
}

// Builds a main without a GUI application, so the tests need no display themselves; QImage works
// without one.
QTEST_GUILESS_MAIN(TestRecordProgram)
#include "tst_record_program.moc"
