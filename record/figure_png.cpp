#include "figure.h"

#include <QBuffer>
#include <QFont>
#include <QImage>
#include <QPainter>

namespace zelvo::record {

std::string pngBytes(const Figure& figure, int width, int height) {
    const PlotArea area = plotArea(width, height);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        const QRectF surface(area.left, area.top, area.width, area.height);
        painter.setClipRect(surface);
        // The console's cosmetic one-pixel pen, without antialiasing.
        for (const Segment& s : figure.segments) {
            painter.setPen(QPen(QColor::fromRgb(s.colour), 0));
            painter.drawLine(QPointF(area.x(s.x1), area.y(s.y1)),
                             QPointF(area.x(s.x2), area.y(s.y2)));
        }
        painter.setClipping(false);
        painter.setPen(QPen(Qt::black, 0));
        QFont font("Liberation Sans");
        font.setPixelSize(12);
        painter.setFont(font);
        const double bottom = area.top + area.height;
        for (const Tick& t : figure.xTicks) {
            const double x = area.x(t.at);
            painter.drawLine(QPointF(x, bottom), QPointF(x, bottom + 4));
            painter.drawText(QRectF(x - 40, bottom + 5, 80, 16), Qt::AlignHCenter | Qt::AlignTop,
                             QString::fromStdString(t.label));
        }
        for (const Tick& t : figure.yTicks) {
            const double y = area.y(t.at);
            painter.drawLine(QPointF(area.left - 4, y), QPointF(area.left, y));
            painter.drawText(QRectF(0, y - 8, area.left - 7, 16), Qt::AlignRight | Qt::AlignVCenter,
                             QString::fromStdString(t.label));
        }
        painter.drawText(QRectF(area.left, bottom + 24, area.width, 16),
                         Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(figure.xTitle));
        painter.drawText(QRectF(area.left - 40, area.top - 26, area.width, 16),
                         Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(figure.yTitle));
        if (!figure.legend.empty())
            painter.drawText(QRectF(area.left, area.top - 26, area.width, 16),
                             Qt::AlignRight | Qt::AlignTop, QString::fromStdString(figure.legend));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return bytes.toStdString();
}

} // namespace zelvo::record
