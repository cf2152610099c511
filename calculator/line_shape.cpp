#include "line_shape.h"

#include <QPainter>

namespace korrin {

LineShape::LineShape(int x1, int x2, int y, QWidget* parent) : QWidget(parent) {
    setGeometry(x1, y, x2 - x1, 1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void LineShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::WindowText));
}

} // namespace korrin
