#include "labor.h"

#include "scope_view.h"
#include "scroll_bar.h"
#include "settings.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

namespace zelvo {

namespace {

// Layouts are given in twips; at 96 dpi 15 twips make one pixel, and Qt's
// device-independent pixels scale the whole window on other screens.
constexpr int px(int twips) {
    return twips / 15;
}

QFont captionFont() {
    // The layout was drawn for "MS Sans Serif" 8.25 pt bold; where it is missing
    // the Arial-metric Liberation Sans keeps captions the same width. Pixel size
    // 11 is 8.25 pt at 96 dpi, and keeps text in proportion to the pixel layout
    // whatever DPI the display reports.
    QFont::insertSubstitutions("MS Sans Serif",
                               {"Microsoft Sans Serif", "Liberation Sans", "Arial", "DejaVu Sans"});
    QFont font("MS Sans Serif");
    font.setPixelSize(11);
    font.setWeight(QFont::Bold);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

int sliderIndex(Slider slider) {
    return static_cast<int>(slider);
}
int captionIndex(Caption caption) {
    return static_cast<int>(caption);
}

} // namespace

Labor::Labor(ConsoleEdition edition, SerialLink& link, QWidget* parent)
    : QWidget(parent), edition_(edition), picture5_(new ScopeView(this)),
      controller_(edition, link, *this, *picture5_) {
    const bool extended = edition == ConsoleEdition::Extended;
    setObjectName("Labor");
    setWindowTitle("Zelvo-Labor");
    setFixedSize(px(13305), px(8490));
    // The client area's corner opens at (106, 100); setGeometry places the
    // client area, not the frame.
    setGeometry(px(1590), px(1500), px(13305), px(8490));
    setFont(captionFont());
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, QColor::fromRgb(colour::lightGrey));
    windowPalette.setColor(QPalette::WindowText, Qt::black);
    setPalette(windowPalette);
    setAutoFillBackground(true);

    picture5_->setObjectName("Picture5");
    picture5_->setGeometry(px(240), px(240), px(12135), px(4815));
    picture5_->setAccessibleName("Oscilloscope display");

    using S = Slider;
    sliders_[sliderIndex(S::VScroll1)] =
        addScrollBar("VScroll1", Qt::Vertical, 12600, 240, 375, 4815, 255, 1, 127, "Trigger level");
    sliders_[sliderIndex(S::HScroll3)] =
        addScrollBar("HScroll3", Qt::Horizontal, 240, 5280, 3735, 375, 6, 1, 6, "Time base", 2);
    labels_[2] = addLabel("Label3", 4080, 5400, 975, 255, "1 ms/div", "Time base per division");
    sliders_[sliderIndex(S::HScroll4)] = addScrollBar("HScroll4", Qt::Horizontal, 5400, 5280, 1815,
                                                      375, extended ? 7 : 2, 1, 0, "Channel mode");
    labels_[3] = addLabel("Label4", 7320, 5400, 975, 255, "A0", "Channels shown");

    command1_ = new QPushButton("Halt", this);
    command1_->setObjectName("Command1");
    command1_->setGeometry(px(8520), px(5280), px(855), px(375));
    command1_->setAutoDefault(false);
    command1_->setDefault(false);
    command1_->setAccessibleName("Halt or resume the display");

    sliders_[sliderIndex(S::HScroll7)] =
        addScrollBar("HScroll7", Qt::Horizontal, 9600, 5280, 1935, 375, 2, 1, 0, "Trigger mode");
    labels_[9] = addLabel("Label10", 11640, 5400, 855, 255, "free run", "Trigger mode");
    sliders_[sliderIndex(S::HScroll1)] = addScrollBar("HScroll1", Qt::Horizontal, 240, 6000, 4935,
                                                      375, 5000, 100, 1000, "D7 frequency");
    labels_[0] = addLabel("Label1", 5280, 6120, 1215, 255, "D7 1000 Hz", "D7 output frequency");
    sliders_[sliderIndex(S::HScroll5)] = addScrollBar("HScroll5", Qt::Horizontal, 6720, 6000, 4935,
                                                      375, 255, 1, 127, "D11 output level");
    labels_[4] = addLabel("Label5", 11760, 6120, 1215, 255, "D11 2,5 V", "D11 output level");
    sliders_[sliderIndex(S::HScroll2)] = addScrollBar("HScroll2", Qt::Horizontal, 240, 6600, 4935,
                                                      375, 5000, 100, 2000, "D4 frequency");
    labels_[1] = addLabel("Label2", 5280, 6720, 1215, 255, "D4 2000 Hz", "D4 output frequency");
    sliders_[sliderIndex(S::HScroll6)] = addScrollBar("HScroll6", Qt::Horizontal, 6720, 6600, 4935,
                                                      375, 255, 1, 127, "D3 output level");
    labels_[5] = addLabel("Label6", 11760, 6720, 1215, 255, "D3 2,5 V", "D3 output level");
    sliders_[sliderIndex(S::HScroll9)] =
        addScrollBar("HScroll9", Qt::Horizontal, 240, 7200, 4935, 375, 255, 64, 0, "D3 phase");
    labels_[14] = addLabel("Label15", 5280, 7320, 1215, 255, "D3 Phase ", "D3 output phase");
    sliders_[sliderIndex(S::HScroll8)] = addScrollBar("HScroll8", Qt::Horizontal, 6720, 7200, 4935,
                                                      375, 1088, 30, 0, "D6 frequency");
    labels_[10] = addLabel("Label11", 11760, 7320, 1215, 255, "D6 0 Hz", "D6 divider frequency");

    if (extended) {
        sliders_[sliderIndex(S::HScroll10)] = addScrollBar("HScroll10", Qt::Horizontal, 240, 7920,
                                                           1815, 375, 3, 1, 0, "D11 waveform");
        labels_[15] = addLabel("Label16", 2160, 8040, 1455, 255, "D11 Sinus", "D11 waveform");
    }
    struct Readout {
        const char* name;
        int standardLeft, standardWidth, extendedLeft, extendedWidth;
        const char* caption;
        const char* description;
        int index;
    };
    static constexpr Readout readouts[] = {
        {"Label7", 480, 1455, 3840, 1215, "A2  0 V", "A2 voltage", 6},
        {"Label8", 2280, 1455, 5280, 1215, "A3  0 V", "A3 voltage", 7},
        {"Label9", 4080, 1575, 6720, 1575, "D5  0 Hz", "D5 frequency count", 8},
        {"Label12", 6600, 1335, 8520, 1335, "A4 0 pF", "A4 capacitance", 11},
        {"Label13", 8280, 1455, 10080, 1455, "A4  0 k", "A4 resistance", 12},
        {"Label14", 10080, 1335, 11760, 1335, "A7 0 k", "A7 resistance", 13},
    };
    for (const Readout& r : readouts) {
        labels_[r.index] =
            addLabel(r.name, extended ? r.extendedLeft : r.standardLeft, 8040,
                     extended ? r.extendedWidth : r.standardWidth, 255, r.caption, r.description);
    }

    // Focus order; labels take no focus.
    QWidget* order[] = {picture5_,
                        sliders_[sliderIndex(S::HScroll1)],
                        command1_,
                        sliders_[sliderIndex(S::HScroll2)],
                        sliders_[sliderIndex(S::HScroll3)],
                        sliders_[sliderIndex(S::HScroll4)],
                        sliders_[sliderIndex(S::HScroll5)],
                        sliders_[sliderIndex(S::HScroll6)],
                        sliders_[sliderIndex(S::VScroll1)],
                        sliders_[sliderIndex(S::HScroll7)],
                        sliders_[sliderIndex(S::HScroll8)],
                        sliders_[sliderIndex(S::HScroll9)],
                        sliders_[sliderIndex(S::HScroll10)]};
    const int orderLength = extended ? 13 : 12;
    for (int i = 0; i + 1 < orderLength; ++i)
        setTabOrder(order[i], order[i + 1]);
    picture5_->setFocus();

    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer1_->setInterval(1000);

    // Connected after every starting value is in place: building the window
    // raises no change event.
    connectHandlers();
}

Labor::~Labor() = default;

QScrollBar* Labor::addScrollBar(const char* name, Qt::Orientation orientation, int left, int top,
                                int width, int height, int maximum, int largeStep, int start,
                                const char* accessibleName, int minimum) {
    auto* bar = new ScrollBar(orientation, this);
    bar->setObjectName(name);
    bar->setGeometry(px(left), px(top), px(width), px(height));
    bar->setRange(minimum, maximum);
    bar->setSingleStep(1);
    bar->setPageStep(largeStep);
    bar->setValue(start);
    // No change while the thumb is dragged; one on its release at a new value.
    bar->setTracking(false);
    bar->setFocusPolicy(Qt::StrongFocus);
    bar->setAccessibleName(accessibleName);
    return bar;
}

QLabel* Labor::addLabel(const char* name, int left, int top, int width, int height,
                        const char* caption, const char* description) {
    auto* label = new QLabel(QString::fromUtf8(caption), this);
    label->setObjectName(name);
    label->setGeometry(px(left), px(top), px(width), px(height));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(false);
    label->setAccessibleDescription(description);
    // Opaque, in the system's control face colour on the light-grey window.
    QPalette labelPalette = label->palette();
    labelPalette.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    labelPalette.setColor(QPalette::WindowText,
                          QApplication::palette().color(QPalette::ButtonText));
    label->setPalette(labelPalette);
    label->setAutoFillBackground(true);
    return label;
}

void Labor::connectHandlers() {
    ConsoleController* c = &controller_;
    for (int i = 0; i < int(sliders_.size()); ++i) {
        const auto handler = ConsoleController::changeHandler(static_cast<Slider>(i));
        if (QScrollBar* bar = sliders_[i])
            connect(bar, &QScrollBar::valueChanged, this, [c, handler] { (c->*handler)(); });
    }
    connect(command1_, &QPushButton::clicked, this, [c] { c->command1Click(); });
    connect(timer1_, &QTimer::timeout, this, [c] { c->timer1Timer(); });
}

void Labor::load(const std::string& settingsPath) {
    controller_.load(settingsPath);
    // Started here rather than at creation so that no tick can fall inside
    // start-up, even while the "COM Error" box waits for the user.
    timer1_->start();
}

int Labor::value(Slider slider) const {
    const QScrollBar* bar = sliders_[sliderIndex(slider)];
    return bar ? bar->value() : 0;
}

void Labor::setCaption(Caption caption, const std::string& utf8Text) {
    if (QLabel* label = labels_[captionIndex(caption)])
        label->setText(QString::fromStdString(utf8Text));
}

bool Labor::timerEnabled() const {
    return timer1_->isActive();
}

void Labor::setTimerEnabled(bool enabled) {
    if (enabled)
        timer1_->start();
    else
        timer1_->stop();
}

void Labor::showMessage(const std::string& title, const std::string& text,
                        const std::string& detail) {
    QMessageBox box(QMessageBox::Warning, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok, this);
    box.setObjectName("ComErrorBox");
    box.setInformativeText(detailHtml(detail));
    box.exec();
}

QString detailHtml(const std::string& detail) {
    // Paragraphs at blank lines. Inside each marked path every place a line
    // may end is taken away (no-break space, non-breaking hyphen, a word
    // joiner after each slash): Qt's rich text ignores <nobr> within a line.
    const QString text = QString::fromStdString(detail);
    const QChar start(0x2068), end(0x2069);
    QString html;
    bool inPath = false;
    for (const QChar c : text) {
        if (c == start || c == end) {
            inPath = c == start;
        } else if (inPath && c == ' ') {
            html += QChar(0x00A0);
        } else if (inPath && c == '-') {
            html += QChar(0x2011);
        } else {
            html += QString(c).toHtmlEscaped();
            if (inPath && c == '/') html += QChar(0x2060);
        }
    }
    html.replace("\n\n", "</p><p>");
    html.replace("\n", "<br>");
    return "<p>" + html + "</p>";
}

void Labor::processPendingEvents() {
    QCoreApplication::processEvents();
}

void Labor::unload() {
    timer1_->stop();
    controller_.unload();
}

void Labor::closeEvent(QCloseEvent* event) {
    unload(); // closing is never refused
    event->accept();
}

} // namespace zelvo
