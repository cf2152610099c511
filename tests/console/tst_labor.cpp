// The console window through its widgets: layout of both editions, the change
// events of the scroll bars, start-up with its message box, halt, the scope.
#include "fake_board.h"
#include "labor.h"
#include "scope_view.h"
#include "scripted_link.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

using namespace zelvo;
using namespace zelvo::testing;
using Routine = ScriptedLink::Routine;

Q_DECLARE_METATYPE(zelvo::ConsoleEdition)

namespace {

struct Rig {
    explicit Rig(ConsoleEdition edition) : labor(edition, link) {}
    void load() {
        labor.load(dir.filePath("Zelvo.ini").toStdString()); // no file: COM2
        labor.show();
    }
    template <typename T> T* find(const char* name) { return labor.findChild<T*>(name); }

    QTemporaryDir dir;
    ScriptedLink link;
    FakeBoard board{link};
    Labor labor;
};

QRect twips(int left, int top, int width, int height) {
    return QRect(left / 15, top / 15, width / 15, height / 15);
}

QStyleOptionSlider styleOption(QScrollBar* bar) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    if (bar->orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    return option;
}

QRect partOf(QScrollBar* bar, QStyle::SubControl part) {
    const QStyleOptionSlider option = styleOption(bar);
    return bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, part, bar);
}

} // namespace

class TestLabor : public QObject {
    Q_OBJECT
  private slots:
    void layout_data();
    void layout();
    void window_data();
    void window();
    void focusOrder_data();
    void focusOrder();
    void accessibility();

    void nothingAtCreation();
    void comErrorBoxOnce();
    void comErrorPathsNeverBreak();
    void keyAndTrackStepsChangeOnce();
    void arrowClickSendsOnce();
    void dragChangesOnceOnRelease();
    void haltStopsAndResumes();
    void closeCallsCloseComOnce();
    void scopePixels();
    void focusedScrollBarShows_data();
    void focusedScrollBarShows();
};

void TestLabor::layout_data() {
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");  // labels and the button
    QTest::addColumn<QList<int>>("range"); // scroll bars: min, max, large step, value

    struct Row {
        const char* name;
        int l, t, w, h;
        const char* caption;
        QList<int> range;
    };
    const Row common[] = {
        {"Picture5", 240, 240, 12135, 4815, nullptr, {}},
        {"VScroll1", 12600, 240, 375, 4815, nullptr, {0, 255, 1, 127}},
        {"HScroll3", 240, 5280, 3735, 375, nullptr, {2, 6, 1, 6}},
        {"Label3", 4080, 5400, 975, 255, "1 ms/div", {}},
        {"Label4", 7320, 5400, 975, 255, "A0", {}},
        {"Command1", 8520, 5280, 855, 375, "Halt", {}},
        {"HScroll7", 9600, 5280, 1935, 375, nullptr, {0, 2, 1, 0}},
        {"Label10", 11640, 5400, 855, 255, "free run", {}},
        {"HScroll1", 240, 6000, 4935, 375, nullptr, {0, 5000, 100, 1000}},
        {"Label1", 5280, 6120, 1215, 255, "D7 1000 Hz", {}},
        {"HScroll5", 6720, 6000, 4935, 375, nullptr, {0, 255, 1, 127}},
        {"Label5", 11760, 6120, 1215, 255, "D11 2,5 V", {}},
        {"HScroll2", 240, 6600, 4935, 375, nullptr, {0, 5000, 100, 2000}},
        {"Label2", 5280, 6720, 1215, 255, "D4 2000 Hz", {}},
        {"HScroll6", 6720, 6600, 4935, 375, nullptr, {0, 255, 1, 127}},
        {"Label6", 11760, 6720, 1215, 255, "D3 2,5 V", {}},
        {"HScroll9", 240, 7200, 4935, 375, nullptr, {0, 255, 64, 0}},
        {"Label15", 5280, 7320, 1215, 255, "D3 Phase ", {}},
        {"HScroll8", 6720, 7200, 4935, 375, nullptr, {0, 1088, 30, 0}},
        {"Label11", 11760, 7320, 1215, 255, "D6 0 Hz", {}},
    };
    const Row standardOnly[] = {
        {"HScroll4", 5400, 5280, 1815, 375, nullptr, {0, 2, 1, 0}},
        {"Label7", 480, 8040, 1455, 255, "A2  0 V", {}},
        {"Label8", 2280, 8040, 1455, 255, "A3  0 V", {}},
        {"Label9", 4080, 8040, 1575, 255, "D5  0 Hz", {}},
        {"Label12", 6600, 8040, 1335, 255, "A4 0 pF", {}},
        {"Label13", 8280, 8040, 1455, 255, "A4  0 k", {}},
        {"Label14", 10080, 8040, 1335, 255, "A7 0 k", {}},
    };
    const Row extendedOnly[] = {
        {"HScroll4", 5400, 5280, 1815, 375, nullptr, {0, 7, 1, 0}},
        {"HScroll10", 240, 7920, 1815, 375, nullptr, {0, 3, 1, 0}},
        {"Label16", 2160, 8040, 1455, 255, "D11 Sinus", {}},
        {"Label7", 3840, 8040, 1215, 255, "A2  0 V", {}},
        {"Label8", 5280, 8040, 1215, 255, "A3  0 V", {}},
        {"Label9", 6720, 8040, 1575, 255, "D5  0 Hz", {}},
        {"Label12", 8520, 8040, 1335, 255, "A4 0 pF", {}},
        {"Label13", 10080, 8040, 1455, 255, "A4  0 k", {}},
        {"Label14", 11760, 8040, 1335, 255, "A7 0 k", {}},
    };
    auto add = [](ConsoleEdition e, const Row& r) {
        QTest::addRow("%s %s", e == ConsoleEdition::Standard ? "std" : "ext", r.name)
            << e << QString(r.name) << twips(r.l, r.t, r.w, r.h)
            << (r.caption ? QString::fromUtf8(r.caption) : QString()) << r.range;
    };
    for (const Row& r : common) {
        add(ConsoleEdition::Standard, r);
        add(ConsoleEdition::Extended, r);
    }
    for (const Row& r : standardOnly)
        add(ConsoleEdition::Standard, r);
    for (const Row& r : extendedOnly)
        add(ConsoleEdition::Extended, r);
}

void TestLabor::layout() {
    QFETCH(ConsoleEdition, edition);
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QList<int>, range);
    Rig rig(edition);
    QWidget* widget = rig.labor.findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(widget->geometry(), geometry);
    QVERIFY(rig.labor.rect().contains(widget->geometry()));
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        QCOMPARE(label->text(), caption);
        QVERIFY(label->autoFillBackground()); // opaque
        QCOMPARE(label->palette().color(QPalette::Window),
                 QApplication::palette().color(QPalette::Button));
        QVERIFY(label->alignment() & Qt::AlignLeft);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        QCOMPARE(button->text(), caption);
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    } else if (auto* bar = qobject_cast<QScrollBar*>(widget)) {
        QCOMPARE((QList<int>{bar->minimum(), bar->maximum(), bar->pageStep(), bar->value()}),
                 range);
        QCOMPARE(bar->singleStep(), 1);
        QCOMPARE(bar->orientation(), name == "VScroll1" ? Qt::Vertical : Qt::Horizontal);
        QVERIFY(!bar->hasTracking());
    } else {
        auto* scope = qobject_cast<ScopeView*>(widget);
        QVERIFY(scope);
        QCOMPARE(scope->frameWidth(), 2);
        QCOMPARE(scope->contentsRect().size(), QSize(805, 317));
        QCOMPARE(scope->frameShadow(), QFrame::Sunken);
    }
    // Controls never overlap.
    for (QWidget* other : rig.labor.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != widget && other->isWindow() == false && !other->objectName().isEmpty())
            QVERIFY2(!other->geometry().intersects(widget->geometry()),
                     qPrintable(other->objectName()));
    }
}

void TestLabor::window_data() {
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::newRow("standard") << ConsoleEdition::Standard;
    QTest::newRow("extended") << ConsoleEdition::Extended;
}

void TestLabor::window() {
    QFETCH(ConsoleEdition, edition);
    Rig rig(edition);
    QCOMPARE(rig.labor.windowTitle(), QString("Zelvo-Labor"));
    QCOMPARE(rig.labor.size(), QSize(887, 566));
    QCOMPARE(rig.labor.minimumSize(), rig.labor.maximumSize()); // no size-dependent layout
    QCOMPARE(rig.labor.geometry().topLeft(), QPoint(106, 100));
    QCOMPARE(rig.labor.palette().color(QPalette::Window), QColor(0xE0, 0xE0, 0xE0));
    QVERIFY(rig.labor.font().bold());
    QCOMPARE(rig.labor.font().pixelSize(), 11);
    for (QLabel* label : rig.labor.findChildren<QLabel*>())
        QCOMPARE(label->font(), rig.labor.font());
    QCOMPARE(rig.find<QPushButton>("Command1")->font(), rig.labor.font());
    const bool extended = edition == ConsoleEdition::Extended;
    QCOMPARE(rig.find<QScrollBar>("HScroll10") != nullptr, extended);
    QCOMPARE(rig.find<QLabel>("Label16") != nullptr, extended);
    QCOMPARE(rig.labor.findChildren<QScrollBar*>().size(), extended ? 11 : 10);
    QCOMPARE(rig.labor.findChildren<QLabel*>().size(), extended ? 16 : 15);
    QCOMPARE(rig.labor.timer()->interval(), 1000);
}

void TestLabor::focusOrder_data() {
    window_data();
}

void TestLabor::focusOrder() {
    QFETCH(ConsoleEdition, edition);
    Rig rig(edition);
    rig.load();
    QVERIFY(QTest::qWaitForWindowActive(&rig.labor));
    QCOMPARE(QApplication::focusWidget(), rig.labor.scope());
    QStringList expected = {"Picture5", "HScroll1", "Command1", "HScroll2", "HScroll3", "HScroll4",
                            "HScroll5", "HScroll6", "VScroll1", "HScroll7", "HScroll8", "HScroll9"};
    if (edition == ConsoleEdition::Extended) expected << "HScroll10";
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visited, expected);
    QCOMPARE(QApplication::focusWidget(), rig.labor.scope()); // round again
    QVERIFY(rig.board.commands.empty());                      // arriving by Tab changes nothing
}

void TestLabor::accessibility() {
    Rig rig(ConsoleEdition::Extended);
    for (QScrollBar* bar : rig.labor.findChildren<QScrollBar*>())
        QVERIFY2(!bar->accessibleName().isEmpty(), qPrintable(bar->objectName()));
    QCOMPARE(rig.find<QScrollBar>("HScroll1")->accessibleName(), QString("D7 frequency"));
    QVERIFY(!rig.find<QPushButton>("Command1")->accessibleName().isEmpty());
    for (QLabel* label : rig.labor.findChildren<QLabel*>()) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(label);
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), label->text());
        QVERIFY2(!label->accessibleDescription().isEmpty(), qPrintable(label->objectName()));
    }
}

void TestLabor::nothingAtCreation() {
    Rig rig(ConsoleEdition::Extended);
    QVERIFY(rig.link.calls.empty());
    QVERIFY(!rig.labor.timer()->isActive()); // it starts once start-up is done
    rig.load();
    QVERIFY(rig.link.sent.empty());
    QVERIFY(rig.labor.timer()->isActive());
    const QImage picture = rig.labor.scope()->picture();
    QCOMPARE(picture.pixelColor(0, 0), QColor(Qt::white));
    QCOMPARE(picture.pixelColor(400, 150), QColor(Qt::white));
}

void TestLabor::comErrorBoxOnce() {
    Rig rig(ConsoleEdition::Standard);
    rig.link.openResult = 0;
    int boxes = 0;
    QString title, text;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            title = box->windowTitle();
            text = box->text();
            QCOMPARE(box->buttons().size(), 1);
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start();
    rig.load();
    closer.stop();
    QCOMPARE(boxes, 1);
    QCOMPARE(title, QString("Zelvo"));
    QCOMPARE(text, QString("COM Error"));
    QVERIFY(rig.labor.isVisible());
    QCOMPARE(rig.link.count(Routine::TimeOuts), 1);
    QVERIFY(rig.labor.timer()->isActive());
}

void TestLabor::comErrorPathsNeverBreak() {
    // However narrow the box, a path keeps its line: half a path on each line
    // reads like two names.
    Rig rig(ConsoleEdition::Standard);
    rig.link.openResult = 0;
    QString html;
    QTimer closer;
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (auto* info = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
                html = info->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start();
    // Blanks and dashes in folder names are where text would break.
    QVERIFY(QDir(rig.dir.path()).mkpath("my boards/bench-2"));
    const QString path = rig.dir.filePath("my boards/bench-2/Zelvo.ini");
    rig.labor.load(path.toStdString());
    closer.stop();
    QTextDocument document;
    document.setDefaultFont(rig.labor.font());
    document.setHtml(html);
    // What the box shows is the path, character for character, once the
    // invisible joiners are left out.
    QString plain = document.toPlainText();
    plain.replace(QChar(0x00A0), ' ').replace(QChar(0x2011), '-');
    const int start = plain.indexOf("found at ") + 9;
    QCOMPARE(plain.mid(start).remove(QChar(0x2060)).left(path.size()), path);
    const int span = int(plain.indexOf("Zelvo.ini", start)) + 9 - start;
    // Wherever the line would end, as long as the path fits on one at all.
    const int pathWidth = QFontMetrics(rig.labor.font()).horizontalAdvance(path);
    for (int width = pathWidth + 20; width < pathWidth + 400; width += 23) {
        document.setTextWidth(width);
        document.documentLayout()->documentSize(); // lays it out
        const QTextBlock block = document.findBlock(start);
        QTextLayout* layout = block.layout();
        const int first = start - block.position();
        const int last = first + span - 1;
        QVERIFY2(layout->lineForTextPosition(first).lineNumber() ==
                     layout->lineForTextPosition(last).lineNumber(),
                 qPrintable(QString::number(width)));
    }
}

void TestLabor::keyAndTrackStepsChangeOnce() {
    Rig rig(ConsoleEdition::Extended);
    rig.load();
    QScrollBar* phase = rig.find<QScrollBar>("HScroll9");
    QLabel* caption = rig.find<QLabel>("Label15");

    QVERIFY(QTest::qWaitForWindowActive(&rig.labor));
    phase->setFocus();
    QTest::keyClick(phase, Qt::Key_Right);
    QCOMPARE(rig.board.commands, (std::vector<std::vector<int>>{{82, 1}}));
    QCOMPARE(caption->text(), QString("D3  1 \u00B0"));

    // A click in the track moves by the large step and stops at the end.
    rig.board.commands.clear();
    const QRect track = partOf(phase, QStyle::SC_ScrollBarAddPage);
    for (int i = 0; i < 5; ++i)
        QTest::mouseClick(phase, Qt::LeftButton, {}, track.center() + QPoint(track.width() / 3, 0));
    QCOMPARE(rig.board.commands,
             (std::vector<std::vector<int>>{{82, 65}, {82, 129}, {82, 193}, {82, 255}}));
    QCOMPARE(phase->value(), 255);

    QScrollBar* timeBase = rig.find<QScrollBar>("HScroll3");
    timeBase->setFocus();
    rig.board.commands.clear();
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(timeBase, Qt::Key_Left);
    QCOMPARE(rig.board.commands,
             (std::vector<std::vector<int>>{{68, 2}, {68, 5}, {68, 10}, {68, 20}}));
    QCOMPARE(timeBase->value(), 2);
    QCOMPARE(rig.find<QLabel>("Label3")->text(), QString(" 20 ms/div"));

    // Keys step as on any desktop: towards the minimum on Left, Up and Page Up.
    QScrollBar* level = rig.find<QScrollBar>("VScroll1");
    level->setFocus();
    const std::pair<Qt::Key, int> keys[] = {
        {Qt::Key_Down, 128},     {Qt::Key_Up, 127},     {Qt::Key_Right, 128}, {Qt::Key_Left, 127},
        {Qt::Key_PageDown, 128}, {Qt::Key_PageUp, 127}, {Qt::Key_End, 255},   {Qt::Key_Home, 0}};
    for (auto [key, value] : keys) {
        QTest::keyClick(level, key);
        QCOMPARE(level->value(), value);
        QCOMPARE(rig.labor.controller().state().triggerLevel, 255 - value);
    }
}

void TestLabor::arrowClickSendsOnce() {
    Rig rig(ConsoleEdition::Standard);
    rig.load();
    QScrollBar* level = rig.find<QScrollBar>("HScroll5");
    QTest::mouseClick(level, Qt::LeftButton, {},
                      partOf(level, QStyle::SC_ScrollBarAddLine).center());
    QCOMPARE(rig.board.commands, (std::vector<std::vector<int>>{{83, 128}}));
    QCOMPARE(rig.find<QLabel>("Label5")->text(), QString(" D11: 2.51 V"));

    QScrollBar* channel = rig.find<QScrollBar>("HScroll4");
    rig.board.commands.clear();
    const QPoint add = partOf(channel, QStyle::SC_ScrollBarAddLine).center();
    QTest::mouseClick(channel, Qt::LeftButton, {}, add);
    QTest::mouseClick(channel, Qt::LeftButton, {}, add);
    QTest::mouseClick(channel, Qt::LeftButton, {}, add); // stops at 2
    QCOMPARE(rig.board.commands, (std::vector<std::vector<int>>{{70}, {71}}));
    QCOMPARE(rig.find<QLabel>("Label4")->text(), QString("A1"));
    QCOMPARE(rig.labor.controller().state().channelMode, 2);
}

void TestLabor::dragChangesOnceOnRelease() {
    Rig rig(ConsoleEdition::Extended);
    rig.load();
    QScrollBar* d7 = rig.find<QScrollBar>("HScroll1");
    const QPoint start = partOf(d7, QStyle::SC_ScrollBarSlider).center();
    QTest::mousePress(d7, Qt::LeftButton, {}, start);
    for (int dx = 5; dx <= 60; dx += 5) {
        QMouseEvent move(QEvent::MouseMove, start + QPoint(dx, 0),
                         d7->mapToGlobal(start + QPoint(dx, 0)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(d7, &move);
    }
    QVERIFY(d7->isSliderDown());
    QVERIFY(rig.board.commands.empty()); // nothing while dragging
    QCOMPARE(d7->value(), 1000);
    QTest::mouseRelease(d7, Qt::LeftButton, {}, start + QPoint(60, 0));
    QVERIFY(d7->value() > 1000);
    QCOMPARE(int(rig.board.commands.size()), 1);
    QCOMPARE(rig.board.commands.front().front(), 80);
    QCOMPARE(rig.find<QLabel>("Label1")->text(), QString("D7  %1 Hz").arg(d7->value()));
}

void TestLabor::haltStopsAndResumes() {
    Rig rig(ConsoleEdition::Standard);
    rig.load();
    QPushButton* halt = rig.find<QPushButton>("Command1");
    QTRY_VERIFY_WITH_TIMEOUT(!rig.board.commands.empty(), 5000); // a cycle ran
    QTest::mouseClick(halt, Qt::LeftButton);
    QVERIFY(!rig.labor.timer()->isActive());
    const QString reading = rig.find<QLabel>("Label7")->text();
    QCOMPARE(reading, QString("A2  2.502 V"));

    // Halted: no cycle, but a slider still sends at once.
    rig.board.commands.clear();
    QScrollBar* d3 = rig.find<QScrollBar>("HScroll6");
    QTest::mouseClick(d3, Qt::LeftButton, {}, partOf(d3, QStyle::SC_ScrollBarSubLine).center());
    QCOMPARE(rig.board.commands, (std::vector<std::vector<int>>{{84, 126}}));
    QTest::qWait(1300);
    QCOMPARE(int(rig.board.commands.size()), 1);

    QTest::mouseClick(halt, Qt::LeftButton);
    QVERIFY(rig.labor.timer()->isActive());
    QCOMPARE(halt->text(), QString("Halt"));
    QTRY_VERIFY_WITH_TIMEOUT(rig.board.commands.size() > 1, 5000);
    QCOMPARE(rig.board.commands[1], std::vector<int>{65});
}

void TestLabor::closeCallsCloseComOnce() {
    Rig rig(ConsoleEdition::Extended);
    rig.load();
    const auto sent = rig.link.sent;
    rig.labor.close();
    rig.labor.close();
    QCOMPARE(rig.link.count(Routine::CloseCom), 1);
    QCOMPARE(rig.link.sent, sent);
    QVERIFY(!rig.labor.timer()->isActive());
}

void TestLabor::scopePixels() {
    Rig rig(ConsoleEdition::Extended);
    rig.board.capture.assign(640, 128); // a flat trace at y = 130 units
    rig.load();
    rig.labor.controller().timer1Timer();
    const QImage picture = rig.labor.scope()->picture();
    QCOMPARE(picture.size(), QSize(805, 317));
    const double sx = 805 / 625.0, sy = 317 / 260.0;
    auto isColour = [&](int x, int y, QColor c) { return picture.pixelColor(x, y) == c; };
    auto nearColour = [&](double ux, double uy, QColor c) {
        const int px = int(ux * sx), py = int(uy * sy);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                if (isColour(px + dx, py + dy, c)) return true;
        return false;
    };
    // Vertical grid lines at every 62.5 units, horizontal every 25.5 from 258 up.
    for (int i = 1; i <= 9; ++i)
        QVERIFY2(nearColour(62.5 * i, 100, Qt::green), qPrintable(QString::number(i)));
    for (int i = 0; i <= 10; ++i)
        QVERIFY2(nearColour(31, 258 - 25.5 * i, Qt::green), qPrintable(QString::number(i)));
    // The trace across the width, black where the grid is not.
    for (double x : {10.0, 100.0, 300.0, 610.0})
        QVERIFY(nearColour(x, 130, Qt::black));
    // Cleared to white elsewhere; nothing drawn above the vertical lines' start.
    QVERIFY(isColour(int(40 * sx), int(40 * sy), Qt::white));
    QVERIFY(isColour(int(62.5 * sx), 0, Qt::white));
    // The screen shows the same picture once painted.
    const QImage onScreen = rig.labor.scope()->grab().toImage();
    QCOMPARE(onScreen.pixelColor(2 + int(300 * sx), 2 + int(130 * sy)).rgb() & 0xFFFFFF,
             picture.pixelColor(int(300 * sx), int(130 * sy)).rgb() & 0xFFFFFF);
}

void TestLabor::focusedScrollBarShows_data() {
    QTest::addColumn<ConsoleEdition>("edition");
    QTest::addColumn<QString>("name");
    QTest::newRow("standard HScroll5") << ConsoleEdition::Standard << "HScroll5";
    QTest::newRow("standard VScroll1") << ConsoleEdition::Standard << "VScroll1";
    QTest::newRow("extended HScroll10") << ConsoleEdition::Extended << "HScroll10";
    QTest::newRow("extended HScroll3") << ConsoleEdition::Extended << "HScroll3";
}

void TestLabor::focusedScrollBarShows() {
    // A keyboard user must see where the arrow keys will act; the bar keeps
    // its place and size.
    QFETCH(ConsoleEdition, edition);
    QFETCH(QString, name);
    Rig rig(edition);
    rig.load();
    QVERIFY(QTest::qWaitForWindowActive(&rig.labor));
    QScrollBar* bar = rig.find<QScrollBar>(qPrintable(name));
    QCOMPARE(QApplication::focusWidget(), rig.labor.scope()); // as the window opens
    const QRect place = bar->geometry();
    const QImage unfocused = bar->grab().toImage();
    bar->setFocus(Qt::TabFocusReason);
    QVERIFY(bar->hasFocus());
    const QImage focused = bar->grab().toImage();
    QCOMPARE(bar->geometry(), place);
    QCOMPARE(focused.size(), unfocused.size());
    QVERIFY(focused != unfocused);
    rig.labor.scope()->setFocus(Qt::TabFocusReason);
    QCOMPARE(bar->grab().toImage(), unfocused); // and it goes again
}

QTEST_MAIN(TestLabor)
#include "tst_labor.moc"
