#pragma once

#include "canvas.h"

#include <QFrame>
#include <QImage>
#include <QPainter>
#include <memory>

namespace zelvo {

// Picture5: the scope's drawing surface. A white 805 x 317 pixel area inside a
// 2-pixel sunken border, addressed in user coordinates of 625 x 260 units.
// Segments are drawn into an image as they come (one cosmetic-pen drawLine
// each, one logical pixel wide) and the image is shown when the event loop
// next paints. The image has one pixel per device pixel, whatever the screen.
class ScopeView : public QFrame, public Canvas {
    Q_OBJECT
  public:
    static constexpr int areaWidth = 805;
    static constexpr int areaHeight = 317;
    static constexpr double unitsWide = 625;
    static constexpr double unitsHigh = 260;

    explicit ScopeView(QWidget* parent = nullptr);
    ~ScopeView() override;

    void clear() override;
    void line(double x1, double y1, double x2, double y2, Rgb colour) override;

    // The drawing area as it stands, at the area's size in device pixels.
    QImage picture();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void endPainting();
    bool followDeviceRatio();

    QImage image_;
    std::unique_ptr<QPainter> painter_;
    Rgb penColour_ = colour::black;
    bool penSet_ = false;
};

} // namespace zelvo
