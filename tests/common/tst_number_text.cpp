#include "number_text.h"

#include <QTest>

#include <clocale>
#include <cmath>
#include <limits>

using zelvo::roundHalfEven;
using zelvo::signSlotText;
using zelvo::wholePart;

class TestNumberText : public QObject {
    Q_OBJECT
  private slots:
    void signSlot_data();
    void signSlot();
    void signSlotIgnoresLocale();
    void rounding_data();
    void rounding();
};

void TestNumberText::signSlot_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("half") << 0.5 << " .5";
    QTest::newRow("negative quarter") << -0.25 << "-.25";
    QTest::newRow("whole") << 1000.0 << " 1000";
    QTest::newRow("zero") << 0.0 << " 0";
    QTest::newRow("negative zero") << -0.0 << " 0";
    QTest::newRow("one") << 1.0 << " 1";
    QTest::newRow("minus one") << -1.0 << "-1";
    QTest::newRow("decimals") << 2.502 << " 2.502";
    QTest::newRow("negative decimals") << -0.485 << "-.485";
    QTest::newRow("float sum") << 0.1 + 0.2 << " .3";
    QTest::newRow("one third") << 1.0 / 3 << " .333333333333333";
    QTest::newRow("two thirds rounds") << 2.0 / 3 << " .666666666666667";
    QTest::newRow("15 digits kept") << 123456789012345.0 << " 123456789012345";
    QTest::newRow("16th digit rounds") << 1234567890123456.0 << " 1.23456789012346E+15";
    QTest::newRow("mixed 15 digits") << 15915.963 << " 15915.963";
    QTest::newRow("below 1e15") << 999999999999999.0 << " 999999999999999";
    QTest::newRow("1e15") << 1e15 << " 1E+15";
    QTest::newRow("carry into 1e15") << 999999999999999.9 << " 1E+15";
    QTest::newRow("negative 1e15") << -1e15 << "-1E+15";
    QTest::newRow("mantissa with decimals") << 1.5e16 << " 1.5E+16";
    QTest::newRow("three-digit exponent") << 1e100 << " 1E+100";
    QTest::newRow("largest double")
        << std::numeric_limits<double>::max() << " 1.79769313486232E+308";
    QTest::newRow("1e-4 is plain") << 0.0001 << " .0001";
    QTest::newRow("below 1e-4") << 0.00001 << " 1E-05";
    QTest::newRow("just below 1e-4") << 0.000099999 << " 9.9999E-05";
    QTest::newRow("carry up to 1e-4") << 0.00009999999999999999 << " .0001";
    QTest::newRow("negative small") << -0.000012 << "-1.2E-05";
    QTest::newRow("smallest normal")
        << std::numeric_limits<double>::min() << " 2.2250738585072E-308";
    QTest::newRow("denormal") << std::numeric_limits<double>::denorm_min()
                              << " 4.94065645841247E-324";
    QTest::newRow("infinity") << inf << " Infinity";
    QTest::newRow("minus infinity") << -inf << "-Infinity";
    QTest::newRow("nan") << std::nan("") << " NaN";
}

void TestNumberText::signSlot() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(signSlotText(value)), text);
}

void TestNumberText::signSlotIgnoresLocale() {
    // A German desktop must still see periods.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE"))
        QSKIP("no German locale installed");
    const std::string text = signSlotText(2.5);
    const std::string exponent = signSlotText(1.5e20);
    std::setlocale(LC_NUMERIC, saved.c_str());
    QCOMPARE(QString::fromStdString(text), QString(" 2.5"));
    QCOMPARE(QString::fromStdString(exponent), QString(" 1.5E+20"));
}

void TestNumberText::rounding_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("halfEven");
    QTest::addColumn<double>("whole");

    QTest::newRow("2.5") << 2.5 << 2.0 << 2.0;
    QTest::newRow("3.5") << 3.5 << 4.0 << 3.0;
    QTest::newRow("-2.5") << -2.5 << -2.0 << -3.0;
    QTest::newRow("-3.5") << -3.5 << -4.0 << -4.0;
    QTest::newRow("0.5") << 0.5 << 0.0 << 0.0;
    QTest::newRow("2.7") << 2.7 << 3.0 << 2.0;
    QTest::newRow("-2.7") << -2.7 << -3.0 << -3.0;
    QTest::newRow("2.4999") << 2.4999 << 2.0 << 2.0;
    QTest::newRow("62.5") << 62.5 << 62.0 << 62.0;
    QTest::newRow("whole stays") << 7.0 << 7.0 << 7.0;
    QTest::newRow("beyond 2^52") << 9007199254740993.0 << 9007199254740993.0 << 9007199254740993.0;
}

void TestNumberText::rounding() {
    QFETCH(double, value);
    QFETCH(double, halfEven);
    QFETCH(double, whole);
    QCOMPARE(roundHalfEven(value), halfEven);
    QCOMPARE(wholePart(value), whole);
}

QTEST_GUILESS_MAIN(TestNumberText)
#include "tst_number_text.moc"
