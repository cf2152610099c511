#include "scope_view.h"

#include <QPaintEvent>

namespace zelvo {

ScopeView::ScopeView(QWidget* parent) : QFrame(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(2);
    // It takes the focus in the Tab order but reacts to no key or mouse.
    setFocusPolicy(Qt::TabFocus);
    followDeviceRatio();
    image_.fill(Qt::white);
}

bool ScopeView::followDeviceRatio() {
    // A window moved to another screen, or a changed scale, gives the widget
    // another ratio; the buffer keeps one image pixel per device pixel.
    const qreal ratio = devicePixelRatioF();
    if (!image_.isNull() && image_.devicePixelRatio() == ratio) return false;
    endPainting();
    const QSize size(qRound(areaWidth * ratio), qRound(areaHeight * ratio));
    QImage image = image_.isNull()
                       ? QImage(size, QImage::Format_RGB32)
                       : image_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(ratio);
    image_ = image;
    return true;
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
    followDeviceRatio();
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
    // A cosmetic pen: an order of magnitude cheaper than wide or antialiased
    // lines in the raster engine. Its width is in device pixels, so one
    // logical pixel is the ratio; width 0, Qt's one-pixel pen, where that is 1.
    if (!penSet_ || colour != penColour_) {
        const qreal ratio = image_.devicePixelRatio();
        QPen pen(QColor::fromRgb(colour), ratio == 1 ? 0 : ratio);
        pen.setCosmetic(true);
        painter_->setPen(pen);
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
    followDeviceRatio();
    endPainting();
    QPainter painter(this);
    painter.drawImage(contentsRect().topLeft(), image_);
}

} // namespace zelvo
