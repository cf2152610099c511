#include "form1.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QValidator>

#include <functional>
#include <initializer_list>
#include <memory>

class TestForm1 : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();

    void startUpCaptions();
    void shortCoilNote_data();
    void shortCoilNote();
    void initialTexts_data();
    void initialTexts();
    void layout_data();
    void layout();
    void textBoxesCoverLabels();
    void fonts();
    void drawing();
    void tabOrderAndFirstFocus();
    void accessibleNames_data();
    void accessibleNames();
    void geometryEditUpdatesInOrder();
    void typingIntoLTextChangesOnlyResonance();
    void hostileInput_data();
    void hostileInput();
    void megabytePaste();
    void pastedControlCharacters();

  private:
    QLineEdit* box(const char* name) const { return form->findChild<QLineEdit*>(name); }
    QLabel* label(const char* name) const { return form->findChild<QLabel*>(name); }
    QString caption(const char* name) const { return label(name)->text(); }
    void replaceText(QLineEdit* edit, const QString& text);
    void paste(QLineEdit* edit, const QString& text);

    std::unique_ptr<korrin::Form1> form;
};

namespace {

// One row of a table whose columns are all texts.
void textRow(const char* name, std::initializer_list<const char*> texts) {
    QTestData& row = QTest::newRow(name);
    for (const char* text : texts)
        row << QString::fromUtf8(text);
}

// QLineEdit consults its validator inside every write, before textChanged
// goes out: the one place a test can stand inside a write of LText.
class WriteSpy : public QValidator {
  public:
    explicit WriteSpy(std::function<void(const QString&)> seen) : seen_(std::move(seen)) {}
    State validate(QString& text, int&) const override {
        seen_(text);
        return Acceptable;
    }

  private:
    std::function<void(const QString&)> seen_;
};

} // namespace

void TestForm1::init() {
    form = std::make_unique<korrin::Form1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void TestForm1::cleanup() {
    form.reset();
}

void TestForm1::replaceText(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
    QCOMPARE(edit->text(), text);
}

void TestForm1::paste(QLineEdit* edit, const QString& text) {
    QApplication::clipboard()->setText(text);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

void TestForm1::startUpCaptions() {
    QCOMPARE(form->windowTitle(), QStringLiteral("Korrin"));
    QCOMPARE(caption("LoutputLabel"), QStringLiteral(" L =  1 µH"));
    QCOMPARE(caption("L2outputLabel"), QStringLiteral(" L =  1 µH"));
    QCOMPARE(box("LText")->text(), QStringLiteral(" 1"));
    QCOMPARE(caption("foutputLabel"), QStringLiteral(" f =  15915.963 kHz"));
    QCOMPARE(caption("RloutputLabel"), QStringLiteral(" RL =  99.9 Ohm"));
}

void TestForm1::shortCoilNote_data() {
    QTest::addColumn<QString>("length");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("note");
    QTest::newRow("at start-up") << "10"
                                 << " L =  1 µH"
                                 << "Wheeler's formula for a coil of this shape gives .679 µH; "
                                    "the value shown, the long-coil limit d² n² / l, is 47 % "
                                    "above it.";
    QTest::newRow("long coil") << "200"
                               << " L =  .05 µH"
                               << "";
}

void TestForm1::shortCoilNote() {
    QFETCH(QString, length);
    QFETCH(QString, caption);
    QFETCH(QString, note);
    if (length != box("lengText")->text()) replaceText(box("lengText"), length);
    // The caption stays as it is; the note is beside it, for the mouse and
    // for screen readers.
    QCOMPARE(this->caption("LoutputLabel"), caption);
    QCOMPARE(label("LoutputLabel")->toolTip(), note);
    QCOMPARE(label("LoutputLabel")->accessibleDescription(), note);
}

void TestForm1::initialTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    textRow("Label1", {"Label1", "d/mm"});
    textRow("Label2", {"Label2", "l/mm"});
    textRow("Label3", {"Label3", "n"});
    textRow("Label4", {"Label4", "nH/n²"});
    textRow("Label5", {"Label5", "n"});
    textRow("Label6", {"Label6", "L/µH"});
    textRow("Label7", {"Label7", "C/pF"});
    textRow("diamText", {"diamText", "10"});
    textRow("lengText", {"lengText", "10"});
    textRow("nText", {"nText", "10"});
    textRow("alText", {"alText", "10"});
    textRow("n2Text", {"n2Text", "10"});
    textRow("CText", {"CText", "100"});
}

void TestForm1::initialTexts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QObject* control = form->findChild<QObject*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->property("text").toString(), text);
}

void TestForm1::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("pixels");
    // Twips of the layout divided by 15.
    QTest::newRow("Label1") << "Label1" << QRect(8, 16, 33, 17);
    QTest::newRow("diamText") << "diamText" << QRect(48, 16, 49, 19);
    QTest::newRow("Label2") << "Label2" << QRect(104, 16, 25, 17);
    QTest::newRow("lengText") << "lengText" << QRect(136, 16, 49, 19);
    QTest::newRow("Label3") << "Label3" << QRect(192, 16, 25, 25);
    QTest::newRow("nText") << "nText" << QRect(208, 16, 49, 19);
    QTest::newRow("LoutputLabel") << "LoutputLabel" << QRect(56, 40, 177, 25);
    QTest::newRow("Line1") << "Line1" << QRect(8, 72, 248, 1);
    QTest::newRow("Label4") << "Label4" << QRect(16, 80, 41, 17);
    QTest::newRow("alText") << "alText" << QRect(56, 80, 49, 19);
    QTest::newRow("Label5") << "Label5" << QRect(168, 80, 49, 17);
    QTest::newRow("n2Text") << "n2Text" << QRect(184, 80, 49, 19);
    QTest::newRow("L2outputLabel") << "L2outputLabel" << QRect(56, 104, 177, 25);
    QTest::newRow("Line2") << "Line2" << QRect(8, 144, 248, 1);
    QTest::newRow("Label6") << "Label6" << QRect(16, 152, 33, 17);
    QTest::newRow("LText") << "LText" << QRect(56, 152, 49, 19);
    QTest::newRow("Label7") << "Label7" << QRect(144, 152, 33, 17);
    QTest::newRow("CText") << "CText" << QRect(184, 152, 49, 19);
    QTest::newRow("foutputLabel") << "foutputLabel" << QRect(56, 184, 177, 25);
    QTest::newRow("RloutputLabel") << "RloutputLabel" << QRect(56, 216, 177, 25);
}

void TestForm1::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, pixels);
    QCOMPARE(form->size(), QSize(263, 257));
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QWidget* control = form->findChild<QWidget*>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->parentWidget(), form.get());
    QCOMPARE(control->geometry(), pixels);
}

void TestForm1::textBoxesCoverLabels() {
    // Only the letter at the labels' left edge shows beside nText and n2Text.
    QCOMPARE(form->childAt(195, 20), label("Label3"));
    QCOMPARE(form->childAt(212, 20), box("nText"));
    QCOMPARE(form->childAt(212, 38), label("Label3"));
    QCOMPARE(form->childAt(175, 85), label("Label5"));
    QCOMPARE(form->childAt(190, 85), box("n2Text"));
}

void TestForm1::fonts() {
    const QStringList families = QFontDatabase::families();
    QString expected;
    for (const char* family : {"MS Sans Serif", "Liberation Sans", "Arial"}) {
        if (families.contains(QLatin1String(family))) {
            expected = QLatin1String(family);
            break;
        }
    }
    for (const char* name : {"Label1", "diamText", "CText", "Label7"}) {
        auto* control = form->findChild<QWidget*>(name);
        const QFontInfo info(control->font());
        if (!expected.isEmpty()) QCOMPARE(info.family(), expected);
        QCOMPARE(control->font().pointSize(), 8);
    }
    for (const char* name : {"LoutputLabel", "L2outputLabel", "foutputLabel", "RloutputLabel"}) {
        QLabel* result = label(name);
        const QFontInfo info(result->font());
        if (!expected.isEmpty()) QCOMPARE(info.family(), expected);
        QCOMPARE(result->font().pointSize(), 12);
        QVERIFY(!info.bold());
        QVERIFY(!info.italic());
    }
}

void TestForm1::drawing() {
    const QImage image = form->grab().toImage();
    const QByteArray path = qgetenv("KORRIN_SCREENSHOT");
    if (!path.isEmpty()) QVERIFY(image.save(QString::fromLocal8Bit(path)));

    // Device-independent pixels, whatever scale the screen has.
    const qreal scale = image.devicePixelRatio();
    QCOMPARE(image.size(), QSize(263, 257) * scale);
    const auto at = [&](int x, int y) {
        return image.pixelColor((QPointF(x, y) * scale).toPoint());
    };
    const QColor ink = form->palette().color(QPalette::WindowText);
    const QColor background = form->palette().color(QPalette::Window);
    QVERIFY(ink != background);
    // The lines: one pixel high, from x 8 up to but not including 256.
    for (int y : {72, 144}) {
        QCOMPARE(at(8, y), ink);
        QCOMPARE(at(255, y), ink);
        QCOMPARE(at(256, y), background);
        QCOMPARE(at(100, y - 1), background);
        QCOMPARE(at(100, y + 1), background);
    }
    // Result labels are white right to their edges, past their text.
    for (int y : {40, 64, 104, 184, 216, 240})
        QCOMPARE(at(230, y), QColor(Qt::white));
    QCOMPARE(at(55, 50), background);
}

void TestForm1::tabOrderAndFirstFocus() {
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QCOMPARE(QApplication::focusWidget(), box("diamText"));
    for (const char* name :
         {"lengText", "nText", "alText", "n2Text", "LText", "CText", "diamText"}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), box(name));
    }
    for (QLabel* each : form->findChildren<QLabel*>())
        QCOMPARE(each->focusPolicy(), Qt::NoFocus);
}

void TestForm1::accessibleNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("spoken");
    textRow("diamText", {"diamText", "coil diameter in mm"});
    textRow("lengText", {"lengText", "coil length in mm"});
    textRow("nText", {"nText", "turns"});
    textRow("alText", {"alText", "AL value in nH per turn squared"});
    textRow("n2Text", {"n2Text", "turns on the core"});
    textRow("LText", {"LText", "inductance in µH"});
    textRow("CText", {"CText", "capacitance in pF"});
    // Labels are read as they show.
    textRow("Label4", {"Label4", "nH/n²"});
    textRow("foutputLabel", {"foutputLabel", " f =  15915.963 kHz"});
}

void TestForm1::accessibleNames() {
    QFETCH(QString, name);
    QFETCH(QString, spoken);
    QAccessibleInterface* accessible =
        QAccessible::queryAccessibleInterface(form->findChild<QWidget*>(name));
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), spoken);
}

void TestForm1::geometryEditUpdatesInOrder() {
    QLineEdit* lText = box("LText");
    QStringList order;
    WriteSpy spy([&](const QString& text) {
        order << QStringLiteral("LText %1").arg(text);
        // LoutputLabel is already written, the resonance band not yet.
        order << caption("LoutputLabel") << caption("foutputLabel") << caption("RloutputLabel");
    });
    lText->setValidator(&spy);
    // Connected after the window's own handler, so this sees the write's end.
    connect(lText, &QLineEdit::textChanged, this,
            [&] { order << caption("foutputLabel") << caption("RloutputLabel"); });

    replaceText(box("lengText"), QStringLiteral("3"));
    lText->setValidator(nullptr);
    disconnect(lText, nullptr, this, nullptr);

    const QStringList expected = {
        QStringLiteral("LText  3.333"),        QStringLiteral(" L =  3.333 µH"),
        QStringLiteral(" f =  15915.963 kHz"), QStringLiteral(" RL =  99.9 Ohm"),
        QStringLiteral(" f =  8717.968 kHz"),  QStringLiteral(" RL =  182.5 Ohm")};
    QCOMPARE(order, expected);
    QCOMPARE(caption("L2outputLabel"), QStringLiteral(" L =  1 µH"));
}

void TestForm1::typingIntoLTextChangesOnlyResonance() {
    replaceText(box("LText"), QStringLiteral("10"));
    QCOMPARE(caption("foutputLabel"), QStringLiteral(" f =  5033.069 kHz"));
    QCOMPARE(caption("RloutputLabel"), QStringLiteral(" RL =  316.2 Ohm"));
    QCOMPARE(caption("LoutputLabel"), QStringLiteral(" L =  1 µH"));
    QCOMPARE(caption("L2outputLabel"), QStringLiteral(" L =  1 µH"));
    QCOMPARE(box("diamText")->text(), QStringLiteral("10"));

    // The next edit of an inductance band overwrites what was typed.
    replaceText(box("alText"), QStringLiteral("0.7"));
    QCOMPARE(caption("L2outputLabel"), QStringLiteral(" L =  .07 µH"));
    QCOMPARE(box("LText")->text(), QStringLiteral(" .07"));
    QCOMPARE(caption("LoutputLabel"), QStringLiteral(" L =  1 µH"));
}

void TestForm1::hostileInput_data() {
    QTest::addColumn<QString>("boxName");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lCaption"); // of the band's own label, if any
    QTest::addColumn<QString>("lText");
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("reactance");

    const char* overflowL = " L = Overflow µH";
    const char* overflowF = " f = Overflow kHz";
    const char* overflowRl = " RL = Overflow Ohm";
    textRow("1E400 turns", {"nText", "1E400", overflowL, "Overflow", overflowF, overflowRl});
    textRow("1E400 pF", {"CText", "1E400", "", " 1", overflowF, overflowRl});
    textRow("-0 AL", {"alText", "-0", " L =  0 µH", " 0", " f =  0 kHz", " RL =  0 Ohm"});
    textRow("NaN pF", {"CText", "NaN", "", " 1", " f =  0 kHz", " RL =  0 Ohm"});
    textRow("inf uH", {"LText", "inf", "", "inf", " f =  0 kHz", " RL =  0 Ohm"});
    textRow("d squared overflows",
            {"diamText", "1E200", overflowL, "Overflow", overflowF, overflowRl});
}

void TestForm1::hostileInput() {
    QFETCH(QString, boxName);
    QFETCH(QString, text);
    QFETCH(QString, lCaption);
    QFETCH(QString, lText);
    QFETCH(QString, frequency);
    QFETCH(QString, reactance);

    replaceText(box(qPrintable(boxName)), text);
    if (!lCaption.isEmpty()) {
        const bool alBand = boxName == QLatin1String("alText");
        QCOMPARE(caption(alBand ? "L2outputLabel" : "LoutputLabel"), lCaption);
    }
    QCOMPARE(box("LText")->text(), lText);
    QCOMPARE(caption("foutputLabel"), frequency);
    QCOMPARE(caption("RloutputLabel"), reactance);
}

void TestForm1::megabytePaste() {
    QLineEdit* diam = box("diamText");
    paste(diam, QString(1 << 20, QLatin1Char('7')));
    // A text box holds up to Qt's default 32767 characters; far past a double.
    QCOMPARE(diam->text(), QString(diam->maxLength(), QLatin1Char('7')));
    QCOMPARE(caption("LoutputLabel"), QStringLiteral(" L = Overflow µH"));
    QCOMPARE(box("LText")->text(), QStringLiteral("Overflow"));
    QCOMPARE(caption("foutputLabel"), QStringLiteral(" f = Overflow kHz"));
    QCOMPARE(caption("RloutputLabel"), QStringLiteral(" RL = Overflow Ohm"));

    // Editing on from there still works.
    replaceText(diam, QStringLiteral("10"));
    QCOMPARE(caption("LoutputLabel"), QStringLiteral(" L =  1 µH"));
    QCOMPARE(caption("RloutputLabel"), QStringLiteral(" RL =  99.9 Ohm"));
}

void TestForm1::pastedControlCharacters() {
    // Tabs and line feeds are dropped; a carriage return or any other control
    // character ends the number.
    QString text = QStringLiteral("4\t7\n0\r5");
    text += QChar(0);
    text += QStringLiteral("\x01\x1b\x7f");
    paste(box("CText"), text);
    QCOMPARE(box("CText")->text(), text);
    QCOMPARE(caption("foutputLabel"), QStringLiteral(" f =  7341.486 kHz"));
    QCOMPARE(caption("RloutputLabel"), QStringLiteral(" RL =  46.1 Ohm"));

    paste(box("nText"), QStringLiteral("\x01"
                                       "10"));
    QCOMPARE(caption("LoutputLabel"), QStringLiteral(" L =  0 µH"));
    QCOMPARE(box("LText")->text(), QStringLiteral(" 0"));
    QCOMPARE(caption("RloutputLabel"), QStringLiteral(" RL =  0 Ohm"));
}

QTEST_MAIN(TestForm1)
#include "tst_form1.moc"
