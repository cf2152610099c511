// What zelvo-record leaves on the board and takes from it: D11 on every way
// out of a curve, a line that hangs up, replies no board can give.
#include "record_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/resource.h>

using namespace recordtest;

namespace {

// The range a field's formula can reach from the replies a board can give.
struct Range {
    // Both ends are inclusive, and impossible() compares against them as plain doubles without a
    // margin.
    double low, high;
};

// The keys serve for the CSV header and the JSON objects alike, and a name that isn't here goes
// unchecked. The smallest capacitance reading, 1, gives the top of its range, 1022 * 1030 - 30 =
// 1052630 pF, and 1023 gives -30. The current limits are 5 V across 10 kOhm, 0.5 mA either way.
const QMap<QString, Range>& reachable() {
    static const QMap<QString, Range> ranges{
        {"a2_v", {0, 5}},
        {"a3_v", {0, 5}},
        {"d5_hz", {0, 8000000}},
        // Capacitance readings 1..1023; resistance readings 0..999, both editions.
        {"a4_pf", {-30, 1022.0 * 1030 - 30}},
        {"a4_kohm", {-0.485, 1400}},
        {"a7_ohm", {0, 1022000}},
        {"a0", {0, 1023}},
        {"a1", {0, 1023}},
        {"a1_v", {0, 5}},
        {"a0_minus_a1_v", {-5, 5}},
        {"current_ma", {-0.5, 0.5}},
    };
    return ranges;
}

// Empty when the value is one the field can have; else what is wrong.
QString impossible(const QString& name, const QString& value) {
    // Marked fields pass because a mark is the right outcome for a bad reply. Text that is no
    // number fails: ok stays false and the value is reported.
    if (!reachable().contains(name) || value == "invalid" || value == "over") return {};
    bool ok = false;
    const double number = value.toDouble(&ok);
    const Range range = reachable().value(name);
    if (ok && number >= range.low && number <= range.high) return {};
    return name + " = " + value;
}

} // namespace

class TestRecordBoard : public QObject {
    Q_OBJECT
  private slots:
    void curveLeavesD11OnEveryWayOut_data();
    void curveLeavesD11OnEveryWayOut();
    void hangUpIsReportedAsOne_data();
    void hangUpIsReportedAsOne();
    void garbageGivesNoImpossibleValue_data();
    void garbageGivesNoImpossibleValue();
};

// A leave of 0 means that --leave-d11 isn't passed at all, so those rows check the default level.
void TestRecordBoard::curveLeavesD11OnEveryWayOut_data() {
    QTest::addColumn<QString>("way");
    QTest::addColumn<int>("leave"); // the level D11 is left at
    QTest::newRow("Ctrl-C") << "SIGINT" << 0;
    QTest::newRow("SIGTERM") << "SIGTERM" << 0;
    QTest::newRow("hang-up signal") << "SIGHUP" << 0;
    QTest::newRow("hang-up signal, --leave-d11 128") << "SIGHUP" << 128;
    QTest::newRow("reader closed the pipe") << "pipe" << 0;
    QTest::newRow("disk full") << "disk" << 0;
}

void TestRecordBoard::curveLeavesD11OnEveryWayOut() {
    QFETCH(QString, way);
    QFETCH(int, leave);
    // Slow replies stretch the sweep to seconds, so each way out comes mid-way.
    Board board({"--latency", "2"});
    QVERIFY(board.start());
    QTemporaryDir dir;
    QStringList arguments{"curve", "--port", board.port()};
    if (leave) arguments << "--leave-d11" << QString::number(leave);
    QProcess process;
    if (way == "pipe") {
        // The program and its arguments reach bash as $0 and $@, so none of them needs quoting.
        // head quits after 20 lines, and the recorder's next write meets a closed pipe. bash waits
        // for both ends of the pipeline but returns the status of head, which is why 0 is expected
        // below.
        process.start("bash", QStringList{"-c", "\"$0\" \"$@\" | head -n 20 > /dev/null",
                                          ZELVO_RECORD_EXE} +
                                  arguments);
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
    } else if (way == "disk") {
        // A file size limit of 2000 bytes plays the full disk: the CSV outgrows it long before
        // 1024 rows are written, and the write fails.
        const Result result =
            record(arguments + QStringList{"-o", dir.filePath("curve.csv")}, [] {
                const rlimit size{2000, 2000};
                ::setrlimit(RLIMIT_FSIZE, &size);
            });
        QCOMPARE(result.status, 1);
    } else {
        startRecord(process, arguments);
        QByteArray out;
        // Twenty lines show that the sweep is under way before the signal goes out. Sent earlier,
        // it could arrive before D11 was ever raised, and the row would prove little.
        while (out.count('\n') < 20 && process.waitForReadyRead(10000))
            out += process.readAllStandardOutput();
        const int signal = way == "SIGINT" ? SIGINT : way == "SIGTERM" ? SIGTERM : SIGHUP;
        ::kill(pid_t(process.processId()), signal);
        const Result result = finish(process, 10000);
        QCOMPARE(result.status, 4); // an interrupted curve
    }
    const QList<int> sent = board.loggedEndingWith({83, leave});
    QCOMPARE(sent.mid(sent.size() - 2), (QList<int>{83, leave}));
    // A sweep that ran to its end could also finish with the right pair, so the log must be
    // shorter than 2 + 1024 * 6 = 6146 bytes, six for each step and two more.
    QVERIFY2(sent.size() < 2 + 1024 * 6, QByteArray::number(sent.size())); // cut short
}

void TestRecordBoard::hangUpIsReportedAsOne_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("after"); // reply bytes before the line goes
    // The meters get no count or duration, so it is the lost line that ends them. A capture keeps
    // 627 one-byte samples, so 300 bytes cut it about half way.
    QTest::newRow("meters") << QStringList{"meters", "--every", "0"} << 26;
    QTest::newRow("curve") << QStringList{"curve"} << 200;
    QTest::newRow("capture") << QStringList{"capture"} << 300;
}

void TestRecordBoard::hangUpIsReportedAsOne() {
    QFETCH(QStringList, arguments);
    QFETCH(int, after);
    Board board({"--fault", QString("hangup-after=%1").arg(after)});
    QVERIFY(board.start());
    const Result result = record(arguments + QStringList{"--port", board.port()});
    QCOMPARE(result.status, 3);
    // A lost line and a silent board need different remedies from the user, so the message must
    // name the first and not mention the second.
    QVERIFY2(result.err.contains("hung up") && !result.err.contains("did not answer"), result.err);
}

void TestRecordBoard::garbageGivesNoImpossibleValue_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("rows");
    QTest::newRow("meters, CSV") << QStringList{"meters", "--count", "40", "--every", "0"} << 40;
    QTest::newRow("meters, JSON lines")
        << QStringList{"meters", "--count", "40", "--every", "0", "--format", "jsonl"} << 40;
    QTest::newRow("curve, CSV") << QStringList{"curve"} << 1024;
    QTest::newRow("curve, JSON lines") << QStringList{"curve", "--format", "jsonl"} << 1024;
}

void TestRecordBoard::garbageGivesNoImpossibleValue() {
    QFETCH(QStringList, arguments);
    QFETCH(int, rows);
    Board board({"--fault", "garbage"});
    QVERIFY(board.start());
    const Result result = record(arguments + QStringList{"--port", board.port()});
    QCOMPARE(result.status, 0); // the run goes on past each impossible reply
    QStringList wrong;
    int invalid = 0;
    if (arguments.contains("jsonl")) {
        // Without trimmed() the last line end would give an empty extra element, and the count
        // would be one too high.
        const QList<QByteArray> lines = result.out.trimmed().split('\n');
        QCOMPARE(lines.size(), rows);
        for (const QByteArray& line : lines) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            const QStringList marked = object.value("invalid").toVariant().toStringList();
            invalid += marked.size();
            const QStringList over = object.value("over_range").toVariant().toStringList();
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (!reachable().contains(it.key())) continue;
                // A null has to be explained by its name in one of the two lists. A number goes
                // through impossible() as text with 17 digits, enough to keep the double exact at
                // the ends of a range.
                if (it.value().isNull() && !marked.contains(it.key()) && !over.contains(it.key()))
                    wrong << it.key() + " without a value or a mark";
                else if (!it.value().isNull())
                    if (const QString bad =
                            impossible(it.key(), QString::number(it.value().toDouble(), 'g', 17));
                        !bad.isEmpty())
                        wrong << bad;
            }
        }
    } else {
        const QList<QStringList> table = csvRows(result.out);
        // The header takes one row, and its names pick the range for each column below.
        QCOMPARE(table.size(), 1 + rows);
        for (const QStringList& row : table.mid(1))
            for (int i = 0; i < row.size(); ++i) {
                invalid += row[i] == "invalid";
                if (const QString bad = impossible(table[0][i], row[i]); !bad.isEmpty())
                    wrong << bad;
            }
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 5).join("; ")));
    QVERIFY(invalid > 0); // garbage was there to be caught
}

QTEST_GUILESS_MAIN(TestRecordBoard)
#include "tst_record_board.moc"
