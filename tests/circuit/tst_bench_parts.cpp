/*
 * Cross-checks the netlist, the parts table and the drawing by reducing each text to something
 * comparable: a map of parts by reference, a list of rows, and the plain label text. The set-up
 * slot reads all three once into the fields, and the comparing tests work from those. Table and
 * netlist are compared in both directions, with values as numbers, while the drawing is only
 * searched for each netlist reference. A last test deletes a part from a copy of each text to show
 * that the readers notice.
 */
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <cmath>
#include <optional>

// The bench is described three times: the netlist, the wiring page's parts table and
// the drawing. Every part in one is in the others, with the same value.
namespace {

// An unreadable file gives an empty string, the same as an empty file; initTestCase turns that
// into a failure.
QString readText(const char* path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
    return QString::fromUtf8(f.readAll());
}

// 4.7u, 31.6k, 1n, 470p, 2.2k, 100, 1meg as SPICE reads them.
std::optional<double> spiceNumber(QString text) {
    // "meg" stands before the single letters because the first alternative that matches wins:
    // otherwise "1meg" would be read as 1m, a thousandth instead of a million. Text after the
    // suffix is ignored.
    static const QRegularExpression number("^([0-9.]+(?:e[-+]?[0-9]+)?)(meg|[tgkmunpf])?",
                                           QRegularExpression::CaseInsensitiveOption);
    const auto m = number.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    static const QMap<QString, double> scale = {{"t", 1e12}, {"g", 1e9},   {"meg", 1e6},
                                                {"k", 1e3},  {"m", 1e-3},  {"u", 1e-6},
                                                {"n", 1e-9}, {"p", 1e-12}, {"f", 1e-15}};
    // With no suffix the second capture is empty and the scale falls back to 1, so "100" gives 100
    // and "4.7u" gives 4.7 * 1e-6.
    return m.captured(1).toDouble() * scale.value(m.captured(2).toLower(), 1.0);
}

// "1 kΩ", "4.7 µF, 10 V or more", "33 pF, C0G/NP0": the first value with a unit.
std::optional<double> tableNumber(const QString& text) {
    // Unlike SPICE's suffixes these are case-sensitive, since m is 1e-3 and M is 1e6 here. The
    // unit is required, so in "4.7 µF, 10 V or more" only the 4.7 can match.
    static const QRegularExpression number("([0-9.]+)\\s*([pnuµmkM]?)(Ω|F)");
    const auto m = number.match(text);
    if (!m.hasMatch()) return std::nullopt;
    static const QMap<QString, double> scale = {{"p", 1e-12}, {"n", 1e-9}, {"u", 1e-6},
                                                {"µ", 1e-6},  {"m", 1e-3}, {"k", 1e3},
                                                {"M", 1e6}};
    return m.captured(1).toDouble() * scale.value(m.captured(2), 1.0);
}

// Which fields count depends on `kind`: `value` is set for R and C only and is NaN when it can't
// be read, `model` is set for D and U.
struct Part {
    QString kind;  // R, C, D (its model in `model`), J (a wire), U (the board)
    double value = 0.0;
    QString model;
};

// The netlist's parts: top-level elements without an underscore in their name.
QMap<QString, Part> netlistParts(const QString& text) {
    QMap<QString, QString> params;
    QStringList lines;
    for (const QString& raw : text.split('\n')) {
        // Comments after ';' go first, then a line starting with '+' is joined to the one before
        // it, so that each entry of `lines` is a complete card.
        const QString line = raw.section(';', 0, 0).trimmed();
        if (line.startsWith('+') && !lines.isEmpty())
            lines.last() += ' ' + line.mid(1);
        else
            lines << line;
    }
    static const QRegularExpression assignment("(\\w+)\\s*=\\s*([^\\s]+)");
    // Parameters are collected in a pass of their own, so an element may use one that is defined
    // further down.
    for (const QString& line : lines) {
        if (!line.toLower().startsWith(".param")) continue;
        for (auto it = assignment.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            params[m.captured(1).toLower()] = m.captured(2);
        }
    }
    QMap<QString, Part> parts;
    bool inside = false;
    for (const QString& line : lines) {
        const QString lower = line.toLower();
        if (lower.startsWith(".subckt")) inside = true;
        if (lower.startsWith(".ends")) {
            inside = false;
            continue;
        }
        // Elements between .subckt and .ends belong to a model's inside, not to the bench, and
        // must not count as parts.
        if (inside || line.isEmpty() || line.startsWith('*') || line.startsWith('.') ||
            line.startsWith('+'))
            continue;
        const QStringList f = line.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        const QString name = f[0].toUpper();
        if (name.contains('_')) continue;
        Part p;
        QString ref = name;
        QString value = f.last();
        // Only a plain name in braces is resolved. An expression finds no parameter and leaves an
        // empty value, which becomes NaN below.
        if (value.startsWith('{') && value.endsWith('}'))
            value = params.value(value.mid(1, value.size() - 2).toLower());
        switch (name[0].toLatin1()) {
        case 'R':
        case 'C':
            p.kind = name.left(1);
            // NaN makes the comparison in tableAndNetlistAgree false, so an unreadable value fails
            // there instead of passing as zero.
            p.value = spiceNumber(value).value_or(std::nan(""));
            break;
        case 'D':
            p.kind = "D";
            p.model = f.size() > 3 ? f[3] : QString();
            // The first letter only tells SPICE the element's type. Dropping it gives the
            // reference used in the table, as XU1 becomes U1; resistors and capacitors keep
            // theirs, as the letter is part of it.
            ref = name.mid(1);
            break;
        case 'V':
            p.kind = "J";
            ref = name.mid(1);
            break;
        case 'X':
            p.kind = "U";
            p.model = f.last();
            ref = name.mid(1);
            break;
        default:
            // An unexpected element is kept, not skipped, so that it fails the comparison with the
            // table.
            p.kind = "?";
        }
        parts[ref] = p;
    }
    return parts;
}

struct TableRow {
    QStringList refs;
    int quantity = 0;
    QString part;
};

// The parts table under "## Parts": Ref | Qty | Part | Between | Note.
QList<TableRow> tableRows(const QString& text) {
    QList<TableRow> rows;
    const qsizetype start = text.indexOf("\n## Parts");
    if (start < 0) return rows;
    bool inTable = false;
    // The first mid drops the newline that was matched, the second the heading itself, which would
    // otherwise end the loop at once as the next "## " section.
    for (const QString& line : text.mid(start + 1).split('\n').mid(1)) {
        if (line.startsWith("## ")) break;
        if (!line.startsWith('|')) {
            if (inTable) break;
            continue;
        }
        inTable = true;
        // The leading '|' yields an empty first cell, so Ref is cell 1, Qty cell 2 and Part cell
        // 3.
        const QStringList cells = line.split('|');
        if (cells.size() < 5) continue;
        const QString ref = cells[1].trimmed();
        if (ref == "Ref" || ref.startsWith("---")) continue;
        TableRow row;
        for (const QString& r : ref.split(',')) row.refs << r.trimmed().toUpper();
        // A quantity that is no number becomes 0 and then disagrees with the count of references.
        row.quantity = cells[2].trimmed().toInt();
        row.part = cells[3].trimmed();
        rows << row;
    }
    return rows;
}

// Every text of the drawing, its tags removed.
QString drawingText(const QString& svg) {
    QString text = svg;
    // Comments go first, so a label that is commented out doesn't count as drawn.
    text.remove(QRegularExpression("<!--.*?-->", QRegularExpression::DotMatchesEverythingOption));
    static const QRegularExpression texts("<text[^>]*>(.*?)</text>",
                                          QRegularExpression::DotMatchesEverythingOption);
    QStringList out;
    for (auto it = texts.globalMatch(text); it.hasNext();) {
        QString t = it.next().captured(1);
        // Inner tags vanish without a space, so a label split by them closes up again:
        // "R<tspan>1</tspan>" becomes "R1".
        t.remove(QRegularExpression("<[^>]*>"));
        out << t;
    }
    // The newline keeps neighbouring labels apart; run together as "R1R2", neither would be found
    // as a whole word.
    return out.join('\n');
}

} // namespace

class TestBenchParts : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void tableAndNetlistAgree();
    void drawingNamesEveryPart();
    void readersCatchAMissingPart();

  private:
    QMap<QString, Part> netlist_;
    QList<TableRow> table_;
    QString drawing_;
};

void TestBenchParts::initTestCase() {
    netlist_ = netlistParts(readText(BENCH_CIR));
    table_ = tableRows(readText(WIRING_MD));
    drawing_ = drawingText(readText(WIRING_SVG));
    // The other tests loop over these containers and would pass without checking anything if a
    // reader returned nothing. A failure here keeps QtTest from running them.
    QVERIFY(netlist_.size() > 1);
    QVERIFY(table_.size() > 1);
    QVERIFY(!drawing_.isEmpty());
}

// Each row's parts are in the netlist with the row's value and part number, the
// quantity counts its references, and the netlist has no part the table lacks.
void TestBenchParts::tableAndNetlistAgree() {
    QSet<QString> listed;
    for (const TableRow& row : table_) {
        QCOMPARE(row.quantity, int(row.refs.size()));
        for (const QString& ref : row.refs) {
            QVERIFY2(!listed.contains(ref), qPrintable(ref + " twice in the table"));
            listed << ref;
            QVERIFY2(netlist_.contains(ref), qPrintable(ref + " is not in the netlist"));
            const Part& p = netlist_[ref];
            if (p.kind == "R" || p.kind == "C") {
                const std::optional<double> v = tableNumber(row.part);
                QVERIFY2(v, qPrintable(ref + ": no value in \"" + row.part + "\""));
                // The tolerance is relative, one part in 1e9: it absorbs the rounding of the
                // scaling but no real difference, whether the value is in picofarads or kilohms.
                QVERIFY2(std::abs(*v - p.value) <= 1e-9 * std::abs(p.value),
                         qPrintable(QString("%1: table %2, netlist %3").arg(ref).arg(*v).arg(p.value)));
            } else if (p.kind == "D" || p.kind == "U") {
                QVERIFY2(row.part.contains(p.model, Qt::CaseInsensitive),
                         qPrintable(ref + ": \"" + row.part + "\" is not " + p.model));
            } else {
                QCOMPARE(p.kind, QString("J"));
                QVERIFY2(row.part.contains("wire"), qPrintable(ref + " is a wire"));
            }
        }
    }
    // The loop above only finds parts the netlist lacks; this one finds those the table lacks.
    for (auto it = netlist_.cbegin(); it != netlist_.cend(); ++it)
        QVERIFY2(listed.contains(it.key()), qPrintable(it.key() + " is not in the parts table"));
}

// The drawing labels every part of the netlist by its reference.
void TestBenchParts::drawingNamesEveryPart() {
    for (auto it = netlist_.cbegin(); it != netlist_.cend(); ++it) {
        // The word boundaries keep R1 from being satisfied by the label R12.
        const QRegularExpression word("\\b" + QRegularExpression::escape(it.key()) + "\\b",
                                      QRegularExpression::CaseInsensitiveOption);
        QVERIFY2(word.match(drawing_).hasMatch(), qPrintable(it.key() + " is not in the drawing"));
    }
}

// The readers themselves see a part that goes missing from any of the three.
void TestBenchParts::readersCatchAMissingPart() {
    QString netlist = readText(BENCH_CIR);
    netlist.replace(QRegularExpression("^C4 .*$", QRegularExpression::MultilineOption), "");
    // C4 must be in the unaltered netlist, or its absence after the deletion would prove nothing.
    QVERIFY(netlist_.contains("C4"));
    QVERIFY(!netlistParts(netlist).contains("C4"));

    QString table = readText(WIRING_MD);
    table.replace(QRegularExpression("^\\| R12 .*$", QRegularExpression::MultilineOption), "");
    bool found = false;
    for (const TableRow& row : tableRows(table)) found = found || row.refs.contains("R12");
    QVERIFY(!found);

    const QString svg = readText(WIRING_SVG);
    QVERIFY(drawingText(svg).contains("R11"));
    // The deletion is made on a copy, and the check above has already shown that the label is
    // found while it is there.
    QString without = svg;
    without.replace("R11", "");
    QVERIFY(!drawingText(without).contains("R11"));
}

QTEST_APPLESS_MAIN(TestBenchParts)
#include "tst_bench_parts.moc"
