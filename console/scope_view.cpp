#include "scope_view.h"

#include <QPaintEvent>

namespace zelvo {

ScopeView::ScopeView(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    // It takes the focus in the Tab order but reacts to no key or mouse.
    setFocusPolicy(Qt::TabFocus);
    const qreal ratio = devicePixelRatioF();
    image_ = QImage(qRound(areaWidth * ratio), qRound(areaHeight * ratio), QImage::Format_RGB32);
    image_.setDevicePixelRatio(ratio);
    image_.fill(Qt::white);
}

ScopeView::~ScopeView() {
    endPainting();
}

void ScopeView::endPainting() {
    if (painter_) {
        painter_->end();
        painter_.reset();
    }
}

void ScopeView::clear() {
    endPainting();
    image_.fill(Qt::white);
    update();
}

void ScopeView::line(double x1, double y1, double x2, double y2, Rgb colour) {
    if (!painter_) {
        painter_ = std::make_unique<QPainter>(&image_);
        painter_->scale(areaWidth / unitsWide, areaHeight / unitsHigh);
        penSet_ = false;
        update();
    }
    // Width 0 is Qt's cosmetic one-pixel pen: an order of magnitude cheaper
    // than wide or antialiased lines in the raster engine.
    if (!penSet_ || colour != penColour_) {
        painter_->setPen(QPen(QColor::fromRgb(colour), 0));
        penColour_ = colour;
        penSet_ = true;
    }
    painter_->drawLine(QPointF(x1, y1), QPointF(x2, y2));
}

QImage ScopeView::picture() {
    endPainting();
    return image_;
}

void ScopeView::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    endPainting();
    QPainter painter(this);
    painter.drawImage(contentsRect().topLeft(), image_);
}

} // namespace zelvo
