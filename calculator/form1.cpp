#include "form1.h"

#include "coil_formulas.h"
#include "line_shape.h"

#include <QLabel>
#include <QLineEdit>

namespace korrin {

namespace {

// The layout is given in twips; at 96 dpi 15 twips make a pixel, and Qt's own
// high-DPI scaling maps these device-independent pixels onto other screens.
constexpr int twipsPerPixel = 15;

QRect twips(int left, int top, int width, int height) {
    return {left / twipsPerPixel, top / twipsPerPixel, width / twipsPerPixel,
            height / twipsPerPixel};
}

// "MS Sans Serif" where installed; otherwise Liberation Sans (Arial's metrics,
// close to it), then Arial, then whatever sans serif the system has.
QFont windowFont(int pointSize) {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(pointSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QRect& place, const QString& caption) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(place);
    label->setAutoFillBackground(true); // labels are opaque
    // Captions start at the top left, so the tall Label3 lines up with its row.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QLabel* makeResultLabel(QWidget* parent, const char* name, const QRect& place) {
    QLabel* label = makeLabel(parent, name, place, QString());
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::white);
    label->setPalette(palette);
    label->setFont(windowFont(12));
    return label;
}

QLineEdit* makeTextBox(QWidget* parent, const char* name, const QRect& place, const QString& text,
                       const QString& accessibleName) {
    auto* box = new QLineEdit(text, parent);
    box->setObjectName(QLatin1String(name));
    box->setGeometry(place);
    box->setAccessibleName(accessibleName);
    return box;
}

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

Form1::Form1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Korrin"));
    setFont(windowFont(8));
    setFixedSize(twips(0, 0, 3945, 3855).size());

    Label1 = makeLabel(this, "Label1", twips(120, 240, 495, 255), QStringLiteral("d/mm"));
    diamText = makeTextBox(this, "diamText", twips(720, 240, 735, 285), QStringLiteral("10"),
                           QStringLiteral("coil diameter in mm"));
    Label2 = makeLabel(this, "Label2", twips(1560, 240, 375, 255), QStringLiteral("l/mm"));
    lengText = makeTextBox(this, "lengText", twips(2040, 240, 735, 285), QStringLiteral("10"),
                           QStringLiteral("coil length in mm"));
    Label3 = makeLabel(this, "Label3", twips(2880, 240, 375, 375), QStringLiteral("n"));
    nText = makeTextBox(this, "nText", twips(3120, 240, 735, 285), QStringLiteral("10"),
                        QStringLiteral("turns"));
    LoutputLabel = makeResultLabel(this, "LoutputLabel", twips(840, 600, 2655, 375));

    Line1 = new LineShape(120 / twipsPerPixel, 3840 / twipsPerPixel, 1080 / twipsPerPixel, this);
    Line1->setObjectName(QStringLiteral("Line1"));

    Label4 = makeLabel(this, "Label4", twips(240, 1200, 615, 255), QStringLiteral("nH/n\u00B2"));
    alText = makeTextBox(this, "alText", twips(840, 1200, 735, 285), QStringLiteral("10"),
                         QStringLiteral("AL value in nH per turn squared"));
    Label5 = makeLabel(this, "Label5", twips(2520, 1200, 735, 255), QStringLiteral("n"));
    n2Text = makeTextBox(this, "n2Text", twips(2760, 1200, 735, 285), QStringLiteral("10"),
                         QStringLiteral("turns on the core"));
    L2outputLabel = makeResultLabel(this, "L2outputLabel", twips(840, 1560, 2655, 375));

    Line2 = new LineShape(120 / twipsPerPixel, 3840 / twipsPerPixel, 2160 / twipsPerPixel, this);
    Line2->setObjectName(QStringLiteral("Line2"));

    Label6 = makeLabel(this, "Label6", twips(240, 2280, 495, 255), QStringLiteral("L/\u00B5H"));
    LText = makeTextBox(this, "LText", twips(840, 2280, 735, 285), QStringLiteral("1"),
                        QStringLiteral("inductance in \u00B5H"));
    Label7 = makeLabel(this, "Label7", twips(2160, 2280, 495, 255), QStringLiteral("C/pF"));
    CText = makeTextBox(this, "CText", twips(2760, 2280, 735, 285), QStringLiteral("100"),
                        QStringLiteral("capacitance in pF"));
    foutputLabel = makeResultLabel(this, "foutputLabel", twips(840, 2760, 2655, 375));
    RloutputLabel = makeResultLabel(this, "RloutputLabel", twips(840, 3240, 2655, 375));

    // Text boxes lie above labels: nText and n2Text cover all of Label3 and
    // Label5 but the letter at their left edge.
    for (QLineEdit* box : {diamText, lengText, nText, alText, n2Text, LText, CText})
        box->raise();

    QWidget::setTabOrder(diamText, lengText);
    QWidget::setTabOrder(lengText, nText);
    QWidget::setTabOrder(nText, alText);
    QWidget::setTabOrder(alText, n2Text);
    QWidget::setTabOrder(n2Text, LText);
    QWidget::setTabOrder(LText, CText);
    diamText->setFocus();

    // textChanged comes synchronously for every change, typed or written by a
    // routine, so writing LText runs updateResonance before the write returns.
    // Qt raises no change when a write leaves the text as it was; the results
    // would be the same anyway.
    for (QLineEdit* box : {diamText, lengText, nText})
        connect(box, &QLineEdit::textChanged, this, &Form1::updateGeometryInductance);
    for (QLineEdit* box : {alText, n2Text})
        connect(box, &QLineEdit::textChanged, this, &Form1::updateAlInductance);
    for (QLineEdit* box : {LText, CText})
        connect(box, &QLineEdit::textChanged, this, &Form1::updateResonance);

    load();
}

void Form1::load() {
    updateGeometryInductance();
    updateAlInductance();
    updateResonance();
}

void Form1::updateGeometryInductance() {
    const InductanceTexts texts =
        geometryInductance(diamText->text().toStdString(), lengText->text().toStdString(),
                           nText->text().toStdString());
    LoutputLabel->setText(fromUtf8(texts.caption));
    // The caption is the long-coil limit; how far a real short coil lies from
    // it is said beside, never in it.
    LoutputLabel->setToolTip(fromUtf8(texts.note));
    LoutputLabel->setAccessibleDescription(fromUtf8(texts.note));
    LText->setText(fromUtf8(texts.lText));
}

void Form1::updateAlInductance() {
    const InductanceTexts texts =
        alInductance(alText->text().toStdString(), n2Text->text().toStdString());
    L2outputLabel->setText(fromUtf8(texts.caption));
    LText->setText(fromUtf8(texts.lText));
}

void Form1::updateResonance() {
    const ResonanceTexts texts =
        resonance(LText->text().toStdString(), CText->text().toStdString());
    foutputLabel->setText(fromUtf8(texts.frequency));
    RloutputLabel->setText(fromUtf8(texts.reactance));
}

} // namespace korrin
