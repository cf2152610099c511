// Captures as sigrok sessions, read back by Debian's sigrok-cli, and the
// text of a series of records: indexed names, times, gaps.
#include "record_options.h"
#include "record_text.h"
#include "sr_session.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace zelvo::record;

// Builds captures by hand, turns them into sigrok sessions and checks them twice: against values
// worked out in the data tables, and against what the external sigrok-cli program reports after
// reading the written archive. samples() makes the input, joined() turns a session's volts back
// into bytes for comparing, and sigrokCli() runs the program. The other tests hold the text output
// of a series to exact strings: file names, seconds, CSV and JSON rows, and rows for gaps. The
// declaration here lets Channel be a column of the data tables and has to stand outside any
// namespace.
Q_DECLARE_METATYPE(zelvo::record::Channel)

namespace {

// A capture as captureOnce gives it: bytes from the stream's position
// `first` on, the channel by position.
std::vector<Sample> samples(Channel channel, int timeBase, const std::vector<int>& bytes) {
    // Times are in microseconds, 16 times the time base for each position: at time base 2,
    // position 3 is at 96. A lone channel counts positions from 0, the pair from 1, which makes
    // the pair's first byte an A0 and its second an A1.
    std::vector<Sample> out;
    const bool pair = channel == Channel::A0A1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::size_t position = pair ? i + 1 : i;
        const char* name = pair                     ? (position % 2 ? "A0" : "A1")
                           : channel == Channel::A1 ? "A1"
                                                    : "A0";
        out.push_back(
            {int(i), (long long)position * 16 * timeBase, name, bytes[i], bytes[i] * 5.0 / 255});
    }
    return out;
}

// Undoes the volts scaling of samples(): byte 10 is about 0.196 V, and 0.196 * 255 / 5 rounds back
// to 10. Rounding absorbs the float error, which is far below half a step of about 0.02 V. No
// values give an empty string.
QString joined(const std::vector<float>& values) {
    QStringList parts;
    for (const float v : values)
        parts << QString::number(qRound(v * 255 / 5));
    return parts.join(' ');
}

struct CliResult {
    QByteArray out, err;
    // Stays -1 unless the program ended by itself, so a failed start, a timeout or a crash can't
    // pass for exit code 0.
    int status = -1;
};

CliResult sigrokCli(const QStringList& arguments) {
    QProcess process;
    process.start("sigrok-cli", arguments);
    CliResult result;
    // False when the program can't be started as well as when it still runs after 60 seconds; both
    // output fields are then left empty.
    if (!process.waitForFinished(60000)) return result;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data fills the table for the
// slot of the same name. QFETCH finds a column by its name and type, so both have to agree with
// addColumn.
class TestRecordSession : public QObject {
    Q_OBJECT
  private slots:
    void sessionOfACapture_data();
    void sessionOfACapture();
    void sigrokCliReadsItBack_data();
    void sigrokCliReadsItBack();
    void indexedNames_data();
    void indexedNames();
    void exactSeconds_data();
    void exactSeconds();
    void seriesRowsNameTheirCapture();
    void gapsHoldNoReading();
};

// The expected rate is 1,000,000 over 16 times the time base: 62500 at 1, 3125 at 20. In the
// five-byte A0A1 row the first sample pairs A0's 1 with A1's 2, the next joins A0's 3 to the held
// 2, so five bytes give four samples.
void TestRecordSession::sessionOfACapture_data() {
    QTest::addColumn<Channel>("channel");
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<QString>("bytes");
    QTest::addColumn<long long>("rate");
    QTest::addColumn<QStringList>("channels"); // name=bytes of each
    QTest::newRow("A0, 1 ms") << Channel::A0 << 1 << "10 20 30" << 62500LL
                              << QStringList{"A0=10 20 30"};
    QTest::newRow("A1, 20 ms") << Channel::A1 << 20 << "0 255" << 3125LL << QStringList{"A1=0 255"};
    // A0 at odd positions, A1 at even ones: each holds its last conversion,
    // from the first A1 on.
    QTest::newRow("A0A1, 2 ms") << Channel::A0A1 << 2 << "1 2 3 4 5" << 31250LL
                                << QStringList{"A0=1 3 3 5", "A1=2 2 4 4"};
    // With a single byte there is no moment at which both channels have a value. Both are still
    // listed, but empty.
    QTest::newRow("A0A1, 5 ms, no A1 yet")
        << Channel::A0A1 << 5 << "7" << 12500LL << QStringList{"A0=", "A1="};
}

void TestRecordSession::sessionOfACapture() {
    QFETCH(Channel, channel);
    QFETCH(int, timeBase);
    QFETCH(QString, bytes);
    QFETCH(long long, rate);
    QFETCH(QStringList, channels);
    std::vector<int> values;
    for (const QString& b : bytes.split(' ', Qt::SkipEmptyParts))
        values.push_back(b.toInt());
    const SrSession session = captureSession(samples(channel, timeBase, values), channel, timeBase);
    QCOMPARE(session.samplerate, rate);
    QStringList got;
    for (const SrChannel& c : session.channels)
        got << QString::fromStdString(c.name) + "=" + joined(c.volts);
    // One comparison covers the names, their order and the values, and fails on a missing or extra
    // channel too.
    QCOMPARE(got, channels);
    // Every channel the same length, as one sample rate needs.
    for (const SrChannel& c : session.channels)
        QCOMPARE(c.volts.size(), session.channels[0].volts.size());
}

void TestRecordSession::sigrokCliReadsItBack_data() {
    QTest::addColumn<Channel>("channel");
    QTest::addColumn<int>("timeBase");
    QTest::addColumn<int>("length"); // bytes in the capture
    QTest::newRow("A0, 1 ms, as captured") << Channel::A0 << 1 << 627;
    QTest::newRow("A1, 10 ms") << Channel::A1 << 10 << 627;
    QTest::newRow("A0A1, 20 ms") << Channel::A0A1 << 20 << 630;
}

void TestRecordSession::sigrokCliReadsItBack() {
    QFETCH(Channel, channel);
    QFETCH(int, timeBase);
    QFETCH(int, length);
    std::vector<int> bytes;
    // 37 is odd, so 256 steps in a row reach each value once: 11, 48, 85 and so on, wrapping from
    // 233 to 14.
    for (int i = 0; i < length; ++i)
        bytes.push_back((i * 37 + 11) % 256); // every byte value, in no order
    const SrSession session = captureSession(samples(channel, timeBase, bytes), channel, timeBase);
    std::string error;
    const std::string archive = srBytes(session, error);
    QVERIFY2(!archive.empty(), error.c_str());
    // Deletes the directory when it goes out of scope, so it has to outlive both sigrok-cli runs.
    QTemporaryDir dir;
    const QString path = dir.filePath("capture.sr");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(archive.data(), qint64(archive.size())), qint64(archive.size()));
    // Writes out what QFile still buffers, since another process reads the file next.
    file.close();

    const CliResult shown = sigrokCli({"-i", path, "--show"});
    QVERIFY2(shown.status == 0, shown.err);
    // Taken from the session and not from `length`, because a pair gives fewer samples than bytes.
    const qsizetype count = qsizetype(session.channels[0].volts.size());
    // The newline ends the number, so a rate of 3125 can't be found inside 31250.
    QVERIFY2(shown.out.contains("Samplerate: " + QByteArray::number(session.samplerate) + "\n"),
             shown.out);
    QVERIFY2(shown.out.contains("Analog sample count: " + QByteArray::number(count) + "\n"),
             shown.out);
    // Cuts two characters in front and the eight of ": analog" behind: "- A0: analog" leaves "A0".
    QStringList names;
    for (const QByteArray& line : shown.out.split('\n'))
        if (line.endsWith(": analog")) names << QString(line.mid(2).chopped(8));
    const QStringList expected = channel == Channel::A0A1 ? QStringList{"A0", "A1"}
                                 : channel == Channel::A1 ? QStringList{"A1"}
                                                          : QStringList{"A0"};
    QCOMPARE(names, expected);

    // The samples, one row a sample time, in sigrok-cli's six digits.
    const CliResult csv = sigrokCli({"-i", path, "-O", "csv"});
    QVERIFY2(csv.status == 0, csv.err);
    // Picks out the data rows by their first field; comment, heading and empty lines don't look
    // like a number and are dropped.
    const QRegularExpression number(R"(^-?[0-9.]+(e[-+]?[0-9]+)?$)");
    QList<QStringList> rows;
    for (const QByteArray& line : csv.out.split('\n')) {
        const QStringList fields = QString(line).trimmed().split(',');
        if (number.match(fields[0]).hasMatch()) rows << fields;
    }
    // Has to come before the loop, which uses the row number to index the session's volts as well.
    QCOMPARE(rows.size(), count);
    for (int i = 0; i < rows.size(); ++i)
        for (std::size_t k = 0; k < session.channels.size(); ++k) {
            const double want = session.channels[k].volts[std::size_t(i)];
            // Six digits leave an error of up to 5e-6 from 1 V up, and the limit grows with the
            // value to 2.5e-5 at 5 V. Neighbouring bytes are about 0.02 V apart, so a value off by
            // one still fails.
            QVERIFY2(qAbs(rows[i][int(k)].toDouble() - want) < 5e-6 * qMax(1.0, want),
                     qPrintable(QString("sample %1 of %2: %3, not %4")
                                    .arg(i)
                                    .arg(QString::fromStdString(session.channels[k].name))
                                    .arg(rows[i][int(k)])
                                    .arg(want)));
        }
}

// The index goes before the ending, padded to four digits but never cut. A dot in a folder name or
// at the start of a file name doesn't begin an ending.
void TestRecordSession::indexedNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("indexed");
    QTest::newRow("ending") << "trace.png" << 3 << "trace-0003.png";
    QTest::newRow("folder with a dot") << "runs.d/trace.sr" << 12 << "runs.d/trace-0012.sr";
    QTest::newRow("no ending") << "runs.d/trace" << 1 << "runs.d/trace-0001";
    QTest::newRow("hidden file") << ".trace" << 1 << ".trace-0001";
    QTest::newRow("past four digits") << "t.svg" << 12345 << "t-12345.svg";
}

void TestRecordSession::indexedNames() {
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(QString, indexed);
    QCOMPARE(QString::fromStdString(indexedName(name.toStdString(), index)), indexed);
}

// Microseconds become decimal seconds without passing through rounding: 10080 is 0.010080, written
// 0.01008. A whole number has no decimal point.
void TestRecordSession::exactSeconds_data() {
    QTest::addColumn<qint64>("microseconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << qint64(0) << "0";
    QTest::newRow("one sample") << qint64(16) << "0.000016";
    QTest::newRow("a double would not be exact") << qint64(48) << "0.000048";
    QTest::newRow("trailing zeros go") << qint64(10080) << "0.01008";
    QTest::newRow("whole seconds") << qint64(3000000) << "3";
    QTest::newRow("negative") << qint64(-1500000) << "-1.5";
}

void TestRecordSession::exactSeconds() {
    QFETCH(qint64, microseconds);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(secondsText(microseconds)), text);
}

// The sample agrees with itself: byte 51 is 51 * 5 / 255 = 1 V. Both sides format the same
// `start`, so this checks where the time appears, not how isoLocalTime writes it.
void TestRecordSession::seriesRowsNameTheirCapture() {
    const auto start = std::chrono::system_clock::now();
    const CaptureOfSeries of{7, start};
    const Sample sample{3, 48, "A1", 51, 1.0};
    const QString time = QString::fromStdString(isoLocalTime(start));
    QCOMPARE(QString::fromStdString(captureCsvHeader(true)),
             QString("capture,capture_start,index,time_s,channel,byte,volts\r\n"));
    QCOMPARE(QString::fromStdString(captureCsvLine(sample, &of)),
             "7," + time + ",3,0.000048,A1,51,1\r\n");
    // A single capture keeps its own columns.
    QCOMPARE(QString::fromStdString(captureCsvLine(sample)), QString("3,0.000048,A1,51,1\r\n"));
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(captureJsonLine(sample, &of))).object();
    QCOMPARE(json.value("capture").toInt(), 7);
    QCOMPARE(json.value("capture_start").toString(), time);
    QCOMPARE(json.value("time_s").toDouble(), 0.000048);
}

void TestRecordSession::gapsHoldNoReading() {
    const auto time = std::chrono::system_clock::now();
    const QString stamp = QString::fromStdString(isoLocalTime(time));
    // A gap row keeps its time and fills the other columns with the word gap. For a capture that
    // makes 2 + 5 columns, as many as the series header has.
    QCOMPARE(QString::fromStdString(meterGapCsvLine(time)), stamp + ",gap,gap,gap,gap,gap,gap\r\n");
    QCOMPARE(QString::fromStdString(captureGapCsvLine({4, time})),
             "4," + stamp + ",gap,gap,gap,gap,gap\r\n");
    for (const std::string& line : {meterGapJsonLine(time), captureGapJsonLine({4, time})}) {
        QJsonParseError error;
        const QJsonObject json =
            QJsonDocument::fromJson(QByteArray::fromStdString(line), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(json.value("gap").toBool(), true);
        int numbers = 0, nulls = 0;
        for (auto it = json.begin(); it != json.end(); ++it) {
            // The capture number is exempt, since it tells which capture is absent and isn't a
            // reading.
            numbers += it.value().isDouble() && it.key() != "capture";
            nulls += it.value().isNull();
        }
        QCOMPARE(numbers, 0); // nothing made up
        QVERIFY(nulls >= 5);
    }
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below is there
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRecordSession)
#include "tst_record_session.moc"
