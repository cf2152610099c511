#include "coil_formulas.h"

#include <QTest>

#include <initializer_list>

using korrin::alInductance;
using korrin::geometryInductance;
using korrin::resonance;
using korrin::wheelerMicrohenry;

class TestCoilFormulas : public QObject {
    Q_OBJECT
  private slots:
    void geometry_data();
    void geometry();
    void al_data();
    void al();
    void resonanceBand_data();
    void resonanceBand();
    void overflowedLReadsBackAsOverflow();
    void wheeler_data();
    void wheeler();
    void shortCoilNote_data();
    void shortCoilNote();
};

namespace {

// One row of a table whose columns are all texts.
void textRow(const char* name, std::initializer_list<const char*> texts) {
    QTestData& row = QTest::newRow(name);
    for (const char* text : texts)
        row << QString::fromUtf8(text);
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

void TestCoilFormulas::geometry_data() {
    QTest::addColumn<QString>("d");
    QTest::addColumn<QString>("l");
    QTest::addColumn<QString>("n");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("lText");

    textRow("start-up", {"10", "10", "10", " L =  1 µH", " 1"});
    textRow("cut to whole nH", {"10", "3", "10", " L =  3.333 µH", " 3.333"});
    textRow("0.7 squared lies below .49", {"0.7", "1", "10", " L =  .048 µH", " .048"});
    textRow("negative d as its magnitude", {"-10", "10", "10", " L =  1 µH", " 1"});
    textRow("empty d", {"", "10", "10", " L =  0 µH", " 0"});
    textRow("empty l", {"10", "", "10", " L =  0 µH", " 0"});
    textRow("zero l", {"10", "0", "10", " L =  0 µH", " 0"});
    textRow("negative l", {"10", "-1", "10", " L =  0 µH", " 0"});
    textRow("empty n", {"10", "10", "", " L =  0 µH", " 0"});
    textRow("negative n", {"10", "10", "-1", " L =  0 µH", " 0"});
    textRow("exponent form", {"1E9", "1", "1", " L =  1E+15 µH", " 1E+15"});
    textRow("large but in range", {"1E150", "1", "1", " L =  1E+297 µH", " 1E+297"});
    textRow("d squared underflows", {"1E-200", "1", "1", " L =  0 µH", " 0"});

    const char* overflow = " L = Overflow µH";
    textRow("d beyond a double", {"1E400", "10", "10", overflow, "Overflow"});
    textRow("l beyond a double", {"10", "1E400", "10", overflow, "Overflow"});
    textRow("n beyond a double, negative", {"10", "10", "-1E400", overflow, "Overflow"});
    textRow("input beyond a double beats the zero test",
            {"1E400", "0", "10", overflow, "Overflow"});
    textRow("d squared overflows", {"1E200", "1", "1", overflow, "Overflow"});
    textRow("division overflows", {"1E10", "1E-300", "1", overflow, "Overflow"});
    textRow("word in an input", {"Overflow", "10", "10", overflow, "Overflow"});
}

void TestCoilFormulas::geometry() {
    QFETCH(QString, d);
    QFETCH(QString, l);
    QFETCH(QString, n);
    QFETCH(QString, caption);
    QFETCH(QString, lText);
    const auto texts = geometryInductance(utf8(d), utf8(l), utf8(n));
    QCOMPARE(QString::fromStdString(texts.caption), caption);
    QCOMPARE(QString::fromStdString(texts.lText), lText);
}

void TestCoilFormulas::al_data() {
    QTest::addColumn<QString>("al");
    QTest::addColumn<QString>("n");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("lText");

    textRow("start-up", {"10", "10", " L =  1 µH", " 1"});
    textRow("exact 70 nH", {"0.7", "10", " L =  .07 µH", " .07"});
    textRow("cut to whole nH", {"3.3", "7", " L =  .161 µH", " .161"});
    textRow("negative AL", {"-10", "10", " L = -1 µH", "-1"});
    textRow("cut towards minus infinity", {"-1.5", "1", " L = -.002 µH", "-.002"});
    textRow("negative zero shows as zero", {"-0", "10", " L =  0 µH", " 0"});
    textRow("no digits", {"abc", "10", " L =  0 µH", " 0"});
    textRow("empty n", {"10", "", " L =  0 µH", " 0"});

    const char* overflow = " L = Overflow µH";
    textRow("product overflows", {"1E300", "1E10", overflow, "Overflow"});
    textRow("negative product overflows", {"-1E300", "1E10", overflow, "Overflow"});
    textRow("AL beyond a double", {"1E400", "0", overflow, "Overflow"});
    textRow("n beyond a double", {"10", "1E400", overflow, "Overflow"});
}

void TestCoilFormulas::al() {
    QFETCH(QString, al);
    QFETCH(QString, n);
    QFETCH(QString, caption);
    QFETCH(QString, lText);
    const auto texts = alInductance(utf8(al), utf8(n));
    QCOMPARE(QString::fromStdString(texts.caption), caption);
    QCOMPARE(QString::fromStdString(texts.lText), lText);
}

void TestCoilFormulas::resonanceBand_data() {
    QTest::addColumn<QString>("L");
    QTest::addColumn<QString>("C");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("reactance");

    // f is cut to whole hertz before RL is formed: 99.9, not 100.
    textRow("start-up", {" 1", "100", " f =  15915.963 kHz", " RL =  99.9 Ohm"});
    textRow("10 uH, 1000 pF", {"10", "1000", " f =  1591.596 kHz", " RL =  99.9 Ohm"});
    textRow("100 uH, 100 pF", {"100", "100", " f =  1591.596 kHz", " RL =  999.9 Ohm"});
    textRow("zero C", {"1", "0", " f =  0 kHz", " RL =  0 Ohm"});
    textRow("C without digits", {"1", "pF", " f =  0 kHz", " RL =  0 Ohm"});
    textRow("comma is no separator", {"1", "2,2", " f =  112542.858 kHz", " RL =  707.1 Ohm"});
    textRow("unit ignored", {"4.7uH", "100", " f =  7341.486 kHz", " RL =  216.7 Ohm"});
    textRow("exponent in L", {"1E3", "100", " f =  503.306 kHz", " RL =  3162.2 Ohm"});
    textRow("negative L, no negative zero", {"-1", "100", " f =  0 kHz", " RL =  0 Ohm"});
    textRow("zero L", {" 0", "100", " f =  0 kHz", " RL =  0 Ohm"});
    textRow("below one hertz", {" 1E+15", "100", " f =  0 kHz", " RL =  0 Ohm"});
    textRow("L times C overflows, f is truly 0", {"1E300", "1E300", " f =  0 kHz", " RL =  0 Ohm"});
    textRow("L times C denormal",
            {"1E-150", "1E-150", " f =  1.59159736710614E+155 kHz", " RL =  1000 Ohm"});

    textRow("only RL overflows", {"1E306", "1E-308", " f =  1591605.23 kHz", " RL = Overflow Ohm"});
    textRow("L times C underflows to zero",
            {"1E-200", "1E-200", " f = Overflow kHz", " RL = Overflow Ohm"});
    textRow("L beyond a double", {"1E400", "100", " f = Overflow kHz", " RL = Overflow Ohm"});
    textRow("C beyond a double", {"1", "1E400", " f = Overflow kHz", " RL = Overflow Ohm"});
    textRow("negative L beyond a double",
            {"-1E400", "100", " f = Overflow kHz", " RL = Overflow Ohm"});
    textRow("word spaced out", {" Over flow", "100", " f = Overflow kHz", " RL = Overflow Ohm"});
    textRow("number before the word wins",
            {"1Overflow", "100", " f =  15915.963 kHz", " RL =  99.9 Ohm"});
    textRow("part of the word reads as 0", {"Overflo", "100", " f =  0 kHz", " RL =  0 Ohm"});
}

void TestCoilFormulas::resonanceBand() {
    QFETCH(QString, L);
    QFETCH(QString, C);
    QFETCH(QString, frequency);
    QFETCH(QString, reactance);
    const auto texts = resonance(utf8(L), utf8(C));
    QCOMPARE(QString::fromStdString(texts.frequency), frequency);
    QCOMPARE(QString::fromStdString(texts.reactance), reactance);
}

void TestCoilFormulas::overflowedLReadsBackAsOverflow() {
    // What an overflowing band writes into the L box must not read back as a
    // plausible zero resonance.
    const auto geometryTexts = geometryInductance("1E200", "1", "1");
    const auto alTexts = alInductance("1E300", "1E10");
    for (const auto& lText : {geometryTexts.lText, alTexts.lText}) {
        const auto texts = resonance(lText, "100");
        QCOMPARE(QString::fromStdString(texts.frequency), QStringLiteral(" f = Overflow kHz"));
        QCOMPARE(QString::fromStdString(texts.reactance), QStringLiteral(" RL = Overflow Ohm"));
    }
}

void TestCoilFormulas::wheeler_data() {
    QTest::addColumn<double>("d");
    QTest::addColumn<double>("l");
    QTest::addColumn<double>("n");
    QTest::addColumn<double>("microhenry");
    // Wheeler's L = d² n² / (18 d + 40 l) µH, d and l in inches, worked in
    // inches: 1 in is 25.4 mm exactly, so the metric form must agree.
    QTest::newRow("1 in x 1 in, 10 turns") << 25.4 << 25.4 << 10.0 << 100.0 / 58;
    QTest::newRow("1 in x 2 in, 20 turns") << 25.4 << 50.8 << 20.0 << 400.0 / 98;
    QTest::newRow("2 in x 5 in, 100 turns") << 50.8 << 127.0 << 100.0 << 40000.0 / 236;
    QTest::newRow("0.5 in x 0.25 in, 8 turns") << 12.7 << 6.35 << 8.0 << 16.0 / 19;
    // The radius form r² n² / (9 r + 10 l), as often printed, is the same.
    QTest::newRow("radius form, r = 0.75 in, l = 3 in, 40 turns")
        << 38.1 << 76.2 << 40.0 << 0.5625 * 1600 / (9 * 0.75 + 30);
}

void TestCoilFormulas::wheeler() {
    QFETCH(double, d);
    QFETCH(double, l);
    QFETCH(double, n);
    QFETCH(double, microhenry);
    QVERIFY2(std::abs(wheelerMicrohenry(d, l, n) / microhenry - 1) < 1e-12,
             qPrintable(QString::number(wheelerMicrohenry(d, l, n), 'g', 17)));
}

void TestCoilFormulas::shortCoilNote_data() {
    QTest::addColumn<QString>("d");
    QTest::addColumn<QString>("l");
    QTest::addColumn<QString>("n");
    QTest::addColumn<QString>("note");
    const QString wheeler = QStringLiteral("Wheeler's formula for a coil of this shape gives ");
    const QString shown =
        QStringLiteral(" µH; the value shown, the long-coil limit d² n² / l, is ");
    // The shown value against Wheeler's: 47 % above for l = d, 93 % for
    // l = d/2, 6 % for l = 10 d; within 5 % no note.
    QTest::newRow("as long as wide") << "10"
                                     << "10"
                                     << "10" << wheeler + ".679" + shown + "47 % above it.";
    QTest::newRow("half as long") << "10"
                                  << "5"
                                  << "10" << wheeler + "1.04" + shown + "93 % above it.";
    QTest::newRow("ten times as long") << "10"
                                       << "100"
                                       << "10" << wheeler + ".0942" + shown + "6 % above it.";
    QTest::newRow("long coil") << "10"
                               << "200"
                               << "10"
                               << "";
    QTest::newRow("no turns") << "10"
                              << "10"
                              << "0"
                              << "";
    QTest::newRow("no length") << "10"
                               << ""
                               << "10"
                               << "";
    QTest::newRow("no diameter") << ""
                                 << "10"
                                 << "10"
                                 << "";
    QTest::newRow("negative diameter") << "-10"
                                       << "10"
                                       << "10" << wheeler + ".679" + shown + "47 % above it.";
    QTest::newRow("out of range") << "1E400"
                                  << "10"
                                  << "10"
                                  << "";
}

void TestCoilFormulas::shortCoilNote() {
    QFETCH(QString, d);
    QFETCH(QString, l);
    QFETCH(QString, n);
    QFETCH(QString, note);
    const auto texts = geometryInductance(d.toStdString(), l.toStdString(), n.toStdString());
    QCOMPARE(QString::fromStdString(texts.note), note);
}

QTEST_APPLESS_MAIN(TestCoilFormulas)
#include "tst_coil_formulas.moc"
