// The package's udev rule: rules udev can read, that keep ModemManager off the
// Arduino boards and grant nothing. udevadm verify checks it where there is one.
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

namespace {

// Reads udev rule files with a small parser of its own and checks what the rules say. parseFile()
// hands each rule line to parseRule(), which splits it into these key, attribute, operator and
// value parts, and then checks that jumps have a target. ignoredVendors() and the tests work on
// the resulting lists. Failure travels as text in an `error` argument. Where udevadm has a verify
// command, the last test has it judge the ModemManager rule as well.
struct Pair {
    QString key, attribute, op, value;
};

// One rule line as udev splits it; empty with `error` set when it cannot.
QList<Pair> parseRule(const QString& line, QString& error) {
    // Matches one pair at the start of the text together with its comma, or up to the end.
    // ATTRS{idVendor}=="2341" gives ATTRS, idVendor, == and 2341. The raw string needs its own
    // delimiter because the pattern itself contains a parenthesis followed by a quote.
    static const QRegularExpression pair(
        R"re(^\s*([A-Z_]+)(?:\{([^}]+)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(,|$))re");
    // Which set applies depends on the operator: == and != compare, the others assign. TAG is in
    // both sets, and ENV is let through separately for either use.
    static const QSet<QString> matchKeys{"ACTION", "SUBSYSTEM", "SUBSYSTEMS", "KERNEL", "KERNELS",
                                         "ATTR",   "ATTRS",     "DRIVER",     "DRIVERS", "TAG"};
    static const QSet<QString> assignKeys{"GOTO",  "LABEL", "TAG",   "SYMLINK", "MODE",
                                          "GROUP", "OWNER", "RUN",   "NAME"};
    QList<Pair> pairs;
    QString rest = line;
    while (!rest.trimmed().isEmpty()) {
        // A pair not followed by a comma or the end doesn't match, so a missing comma makes the
        // whole line unreadable instead of losing its second half.
        const QRegularExpressionMatch m = pair.match(rest);
        if (!m.hasMatch()) {
            error = "cannot read \"" + rest.trimmed() + "\"";
            return {};
        }
        const Pair p{m.captured(1), m.captured(2), m.captured(3), m.captured(4)};
        const bool match = p.op == "==" || p.op == "!=";
        const bool known = p.key == "ENV" || (match ? matchKeys : assignKeys).contains(p.key);
        if (!known) {
            error = p.key + " does not take " + p.op;
            return {};
        }
        if ((p.key == "ATTRS" || p.key == "ATTR" || p.key == "ENV") && p.attribute.isEmpty()) {
            error = p.key + " needs {name}";
            return {};
        }
        pairs << p;
        // Drops the pair just read, comma included, so the next round starts at the following key.
        rest = rest.mid(m.capturedLength());
    }
    return pairs;
}

// Stops at the first unreadable line and returns no rules.
QList<QList<Pair>> parseFile(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot open " + path;
        return {};
    }
    QList<QList<Pair>> rules;
    QSet<QString> gotos, labels;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        // Blank lines have to be skipped here: parseRule() returns an empty list for them, which
        // would count as a failure below.
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#')) continue;
        const QList<Pair> rule = parseRule(line, error);
        if (rule.isEmpty()) return {};
        for (const Pair& p : rule) {
            if (p.key == "GOTO") gotos << p.value;
            if (p.key == "LABEL") labels << p.value;
        }
        rules << rule;
    }
    // Waits until all lines are read, because a GOTO may name a label further down. The rules are
    // returned even when a label is absent, so `error` is what tells.
    for (const QString& target : gotos)
        if (!labels.contains(target)) error = "GOTO \"" + target + "\" has no LABEL";
    return rules;
}

// The vendor ids whose ports the rule keeps from ModemManager.
QSet<QString> ignoredVendors(const QList<QList<Pair>>& rules) {
    // The vendor match and the ignore setting must be in the same rule, in either order. The value
    // is taken whole: "2341|2a03" would count as one entry, not two.
    QSet<QString> vendors;
    for (const QList<Pair>& rule : rules) {
        QString vendor;
        bool ignores = false;
        for (const Pair& p : rule) {
            if (p.key == "ATTRS" && p.attribute == "idVendor" && p.op == "==") vendor = p.value;
            if (p.key == "ENV" && p.attribute == "ID_MM_DEVICE_IGNORE" && p.op == "=" &&
                p.value == "1")
                ignores = true;
        }
        if (ignores && !vendor.isEmpty()) vendors << vendor;
    }
    return vendors;
}

} // namespace

class TestUdevRule : public QObject {
    Q_OBJECT
  private slots:
    void parser_data();
    void parser();
    void ruleReads_data();
    void ruleReads();
    void keepsModemManagerOffTheBoards();
    void grantsNoAccess();
    void udevadmVerify();
};

// Each unreadable line breaks one rule of parseRule(): quotes, operator, key, comma or attribute
// name. SUBSYSTEM="tty" fails because SUBSYSTEM can be compared but not assigned.
void TestUdevRule::parser_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("readable");
    QTest::newRow("match and set") << R"(ATTRS{idVendor}=="2341", ENV{ID_MM_DEVICE_IGNORE}="1")"
                                   << true;
    QTest::newRow("no quotes") << R"(ATTRS{idVendor}==2341)" << false;
    QTest::newRow("match with =") << R"(SUBSYSTEM="tty")" << false;
    QTest::newRow("unknown key") << R"(VENDOR=="2341")" << false;
    QTest::newRow("missing comma") << R"(ACTION=="add" SUBSYSTEM=="tty")" << false;
    QTest::newRow("ATTRS without a name") << R"(ATTRS=="2341")" << false;
}

void TestUdevRule::parser() {
    QFETCH(QString, line);
    QFETCH(bool, readable);
    QString error;
    QCOMPARE(!parseRule(line, error).isEmpty(), readable);
}

void TestUdevRule::ruleReads_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("ModemManager rule") << "70-zelvo-modemmanager.rules";
    QTest::newRow("example for one board") << "60-zelvo-board.rules";
}

void TestUdevRule::ruleReads() {
    QFETCH(QString, file);
    QString error;
    const auto rules = parseFile(QString(ZELVO_UDEV_DIR) + "/" + file, error);
    // Checked first, so that a failure shows the parser's message and not just an empty list.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!rules.isEmpty());
}

void TestUdevRule::keepsModemManagerOffTheBoards() {
    QString error;
    const auto rules = parseFile(QString(ZELVO_UDEV_DIR) + "/70-zelvo-modemmanager.rules", error);
    // Compares the exact set, so an added vendor fails as much as a lost one.
    QCOMPARE(ignoredVendors(rules), (QSet<QString>{"2341", "2a03"}));
}

void TestUdevRule::grantsNoAccess() {
    QString error;
    const auto rules = parseFile(QString(ZELVO_UDEV_DIR) + "/70-zelvo-modemmanager.rules", error);
    for (const QList<Pair>& rule : rules)
        for (const Pair& p : rule) {
            // The operator isn't looked at: any use of these keys fails, whatever the value.
            QVERIFY2(p.key != "MODE" && p.key != "GROUP" && p.key != "OWNER", qPrintable(p.key));
            QVERIFY2(!(p.key == "TAG" && p.value == "uaccess"), "uaccess");
        }
}

void TestUdevRule::udevadmVerify() {
    const QString udevadm = QStandardPaths::findExecutable("udevadm");
    if (udevadm.isEmpty()) QSKIP("no udevadm here; the parse above stands in for it");
    QProcess help;
    help.start(udevadm, {"verify", "--help"});
    // Asks for the help text first, so a udevadm that doesn't know verify skips the test instead
    // of failing it. A timeout or failed start skips it too.
    if (!help.waitForFinished(10000) || help.exitCode() != 0)
        QSKIP("this udevadm has no verify");
    QProcess verify;
    verify.start(udevadm, {"verify", QString(ZELVO_UDEV_DIR) + "/70-zelvo-modemmanager.rules"});
    QVERIFY(verify.waitForFinished(10000));
    // Passes only on exit code 0; otherwise udevadm's own error output becomes the failure
    // message.
    QVERIFY2(verify.exitCode() == 0, verify.readAllStandardError());
}

QTEST_GUILESS_MAIN(TestUdevRule)
#include "tst_udev_rule.moc"
