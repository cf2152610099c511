#include "leading_number.h"

#include <QTest>

#include <bit>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>

using korrin::leadingNumber;

class TestLeadingNumber : public QObject {
    Q_OBJECT
  private slots:
    void reads_data();
    void reads();
    void ignoresLocale();
};

namespace {

const double inf = std::numeric_limits<double>::infinity();

// Exact comparison, sign of zero included; QCOMPARE on doubles is fuzzy.
bool same(double a, double b) {
    return std::bit_cast<quint64>(a) == std::bit_cast<quint64>(b);
}

QByteArray repeated(char c, int count) {
    return QByteArray(count, c);
}

} // namespace

void TestLeadingNumber::reads_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("number");

    QTest::newRow("whole") << QByteArray("10") << 10.0;
    QTest::newRow("sign slot blank") << QByteArray(" 1") << 1.0;
    QTest::newRow("blank inside") << QByteArray("1 0") << 10.0;
    QTest::newRow("tab and line feed inside") << QByteArray("\t1\n0 ") << 10.0;
    QTest::newRow("blanks everywhere") << QByteArray(" - 1 . 5 e + 2 ") << -150.0;
    QTest::newRow("minus") << QByteArray("-5") << -5.0;
    QTest::newRow("plus") << QByteArray("+5") << 5.0;
    QTest::newRow("period first") << QByteArray(".5") << 0.5;
    QTest::newRow("period last") << QByteArray("5.") << 5.0;
    QTest::newRow("negative fraction") << QByteArray("-.25") << -0.25;
    QTest::newRow("second period ends") << QByteArray("1.2.3") << 1.2;
    QTest::newRow("comma ends") << QByteArray("2,2") << 2.0;
    QTest::newRow("unit ends") << QByteArray("4.7uH") << 4.7;
    QTest::newRow("exponent") << QByteArray("1E+15") << 1e15;
    QTest::newRow("small exponent") << QByteArray("1e-3") << 1e-3;
    QTest::newRow("exponent after period") << QByteArray("5.e1") << 50.0;
    QTest::newRow("signed everything") << QByteArray("+.5e+2") << 50.0;
    QTest::newRow("bare exponent letter") << QByteArray("1e") << 1.0;
    QTest::newRow("exponent sign without digits") << QByteArray("1E-") << 1.0;
    QTest::newRow("exponent then letter") << QByteArray("2E3x") << 2000.0;
    QTest::newRow("exponent with period ends") << QByteArray("2E1.5") << 20.0;
    QTest::newRow("no D exponent") << QByteArray("1D3") << 1.0;
    QTest::newRow("no radix prefix") << QByteArray("&H10") << 0.0;
    QTest::newRow("double sign") << QByteArray("--1") << 0.0;
    QTest::newRow("mixed signs") << QByteArray("+-1") << 0.0;
    QTest::newRow("empty") << QByteArray("") << 0.0;
    QTest::newRow("only blanks") << QByteArray(" \t\n") << 0.0;
    QTest::newRow("no digits") << QByteArray("abc") << 0.0;
    QTest::newRow("lone period") << QByteArray(".") << 0.0;
    QTest::newRow("lone sign") << QByteArray("-") << 0.0;
    QTest::newRow("period and exponent") << QByteArray(".e5") << 0.0;
    QTest::newRow("inf is a word") << QByteArray("inf") << 0.0;
    QTest::newRow("NaN is a word") << QByteArray("NaN") << 0.0;
    QTest::newRow("carriage return ends") << QByteArray("\r5") << 0.0;
    QTest::newRow("control character ends") << QByteArray("5\x01"
                                                          "6")
                                            << 5.0;
    QTest::newRow("nul ends") << QByteArray("5\0"
                                            "6",
                                            3)
                              << 5.0;
    QTest::newRow("utf-8 ends") << QByteArray("3\xC2\xB5H") << 3.0;
    QTest::newRow("negative zero") << QByteArray("-0") << -0.0;
    QTest::newRow("zeros with exponent") << QByteArray("000.000e999999") << 0.0;
    QTest::newRow("leading zeros") << QByteArray("007.50") << 7.5;

    // Nearest double, not something close.
    QTest::newRow("one tenth") << QByteArray("0.1") << 0.1;
    QTest::newRow("hard case near smallest normal")
        << QByteArray("2.2250738585072011e-308") << 2.2250738585072011e-308;
    QTest::newRow("tie goes to even") << QByteArray("9007199254740993") << 9007199254740992.0;
    QTest::newRow("largest double")
        << QByteArray("1.7976931348623157e308") << std::numeric_limits<double>::max();
    QTest::newRow("just below half of smallest denormal")
        << QByteArray("2.4703282292062327e-324") << 0.0;
    QTest::newRow("just above half of smallest denormal")
        << QByteArray("2.4703282292062328e-324") << std::numeric_limits<double>::denorm_min();

    // Out of a double's range.
    QTest::newRow("1E400") << QByteArray("1E400") << inf;
    QTest::newRow("-1E400") << QByteArray("-1E400") << -inf;
    QTest::newRow("rounds past largest") << QByteArray("1.7976931348623159e308") << inf;
    QTest::newRow("1E-400") << QByteArray("1E-400") << 0.0;
    QTest::newRow("-1E-400") << QByteArray("-1E-400") << -0.0;

    // Huge texts: read in one pass, rounded as if read in full.
    const int mega = 1 << 20;
    QTest::newRow("megabyte of digits") << repeated('1', mega) << inf;
    QTest::newRow("megabyte of blanks") << repeated(' ', mega) + "7" << 7.0;
    QTest::newRow("megabyte of periods") << repeated('.', mega) << 0.0;
    QTest::newRow("megabyte of fraction zeros") << "0." + repeated('0', mega) + "1" << 0.0;
    QTest::newRow("fraction zeros made up by exponent")
        << "0." + repeated('0', mega) + "15e" + QByteArray::number(mega + 1) << 1.5;
    QTest::newRow("whole zeros taken back by exponent")
        << "25" + repeated('0', mega) + "e-" + QByteArray::number(mega + 1) << 2.5;
    QTest::newRow("megabyte exponent") << "1e" + repeated('9', mega) << inf;
    QTest::newRow("megabyte negative exponent") << "1e-" + repeated('9', mega) << 0.0;
    // A tie between two doubles broken only by a digit far past the 800th.
    QTest::newRow("tie broken far away")
        << "9007199254740993." + repeated('0', 5000) + "1" << 9007199254740994.0;
    QTest::newRow("tie kept over many zeros")
        << "9007199254740993." + repeated('0', 5000) << 9007199254740992.0;
}

void TestLeadingNumber::reads() {
    QFETCH(QByteArray, text);
    QFETCH(double, number);
    const double read = leadingNumber(std::string(text.constData(), text.size()));
    QVERIFY2(
        same(read, number),
        qPrintable(
            QStringLiteral("read %1, expected %2").arg(read, 0, 'g', 17).arg(number, 0, 'g', 17)));
}

void TestLeadingNumber::ignoresLocale() {
    // A desktop with a decimal comma must still read the period, and only it.
    const char* previous = std::setlocale(LC_ALL, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE"))
        QSKIP("no German locale installed");
    const double period = leadingNumber("2.5");
    const double comma = leadingNumber("2,5");
    std::setlocale(LC_ALL, saved.c_str());
    QCOMPARE(period, 2.5);
    QCOMPARE(comma, 2.0);
}

QTEST_APPLESS_MAIN(TestLeadingNumber)
#include "tst_leading_number.moc"
