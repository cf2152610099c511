// The scope's drawing surface: lines one logical pixel wide at any device
// pixel ratio, and at 1:1 exactly the pixels of a plain cosmetic pen. Built
// twice: once at scale 1, once with QT_SCALE_FACTOR=2 (ZELVO_TEST_SCALE).
#include "canvas.h"
#include "scope_view.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace zelvo;

namespace {

struct Line {
    double x1, y1, x2, y2;
    Rgb colour;
};

// A grid corner, a flat trace, a steep and a shallow slope, a curve's jag.
const Line lines[] = {
    {62.5, 0, 62.5, 260, colour::green}, {0, 258, 625, 258, colour::green},
    {0, 130, 625, 130, colour::black},   {100, 20, 110, 240, colour::black},
    {200, 50, 600, 80, colour::red},     {300.3, 200.7, 301.1, 199.2, colour::black},
    {500, 259, 625, 259, colour::black}, {-10, -10, 700, 300, colour::green},
};

QImage drawn(ScopeView& view) {
    view.clear();
    for (const Line& l : lines)
        view.line(l.x1, l.y1, l.x2, l.y2, l.colour);
    return view.picture();
}

// The thickness in device pixels of the run of `colour` crossing column x.
int thicknessAt(const QImage& image, int x, QRgb colour) {
    int run = 0, longest = 0;
    for (int y = 0; y < image.height(); ++y) {
        run = (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace

class TestScopeView : public QObject {
    Q_OBJECT
  private slots:
    void bufferHasDevicePixels();
    void linesAreOneLogicalPixel();
#if ZELVO_TEST_SCALE == 1
    void oneToOneUnchanged();
    void bufferFollowsScreen();
#endif
};

void TestScopeView::bufferHasDevicePixels() {
    ScopeView view;
    view.resize(809, 321);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const qreal ratio = view.devicePixelRatioF();
    QCOMPARE(ratio, qreal(ZELVO_TEST_SCALE));
    const QImage picture = drawn(view);
    QCOMPARE(picture.size(), QSize(qRound(805 * ratio), qRound(317 * ratio)));
    QCOMPARE(picture.devicePixelRatio(), ratio);
    // The widget shows the buffer at its logical size.
    const QImage onScreen = view.grab().toImage();
    QCOMPARE(onScreen.size(), QSize(qRound(809 * ratio), qRound(321 * ratio)));
}

void TestScopeView::linesAreOneLogicalPixel() {
    ScopeView view;
    view.resize(809, 321);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const int ratio = qRound(view.devicePixelRatioF());
    view.clear();
    view.line(0, 130, 625, 130, colour::black);
    view.line(0, 60, 625, 60, colour::green);
    const QImage picture = view.picture();
    for (const double ux : {50.0, 312.5, 600.0}) {
        const int x = int(ux * 805 / 625 * ratio);
        QCOMPARE(thicknessAt(picture, x, 0x000000), ratio);
        QCOMPARE(thicknessAt(picture, x, 0x00FF00), ratio);
    }
}

#if ZELVO_TEST_SCALE == 1
void TestScopeView::oneToOneUnchanged() {
    // At 96 dpi the scope must stay pixel for pixel what it was: Qt's own
    // one-pixel cosmetic pen on an 805 x 317 image in the same coordinates.
    ScopeView view;
    view.resize(809, 321);
    QCOMPARE(view.devicePixelRatioF(), qreal(1));
    QImage reference(805, 317, QImage::Format_RGB32);
    reference.fill(Qt::white);
    {
        QPainter painter(&reference);
        painter.scale(805 / 625.0, 317 / 260.0);
        for (const Line& l : lines) {
            painter.setPen(QPen(QColor::fromRgb(l.colour), 0));
            painter.drawLine(QPointF(l.x1, l.y1), QPointF(l.x2, l.y2));
        }
    }
    QCOMPARE(drawn(view), reference);
}
#endif

#if ZELVO_TEST_SCALE == 1
void TestScopeView::bufferFollowsScreen() {
    // A window dragged from an ordinary screen onto a HiDPI one.
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.size() < 2 || screens[1]->devicePixelRatio() != 2)
        QSKIP("needs the offscreen platform's second screen at ratio 2");
    QWidget window;
    window.resize(820, 330);
    ScopeView* view = new ScopeView(&window);
    view->setGeometry(0, 0, 809, 321);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(drawn(*view).size(), QSize(805, 317));
    window.windowHandle()->setScreen(screens[1]);
    window.move(screens[1]->geometry().topLeft() + QPoint(10, 10));
    QTRY_COMPARE(view->devicePixelRatioF(), qreal(2));
    // What is shown at once is the old picture, scaled; the next cycle draws
    // it anew at the new ratio.
    QCOMPARE(view->grab().toImage().size(), QSize(1618, 642));
    const QImage picture = drawn(*view);
    QCOMPARE(picture.size(), QSize(1610, 634));
    QCOMPARE(thicknessAt(picture, 2 * int(312.5 * 805 / 625), 0x000000), 2);
}
#endif

int main(int argc, char** argv) {
    // Before the application exists, as a user's environment would set it.
    if (ZELVO_TEST_SCALE != 1) qputenv("QT_SCALE_FACTOR", QByteArray::number(ZELVO_TEST_SCALE));
    // Headless, a second screen at ratio 2 beside the first.
    QTemporaryDir dir;
    if (ZELVO_TEST_SCALE == 1 && qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        QFile config(dir.filePath("screens.json"));
        if (config.open(QIODevice::WriteOnly)) {
            config.write(R"({"synchronousWindowSystemEvents": true, "screens": [
                {"name": "one", "x": 0, "y": 0, "width": 1200, "height": 900,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                {"name": "two", "x": 1200, "y": 0, "width": 2400, "height": 1800,
                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 2}]})");
            config.close();
            qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.fileName().toLocal8Bit());
        }
    }
    QApplication application(argc, argv);
    TestScopeView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scope_view.moc"
