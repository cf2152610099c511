#pragma once

#include "canvas.h"

#include <string>
#include <vector>

namespace zelvo::record {

struct Segment {
    double x1, y1, x2, y2;
    Rgb colour;
};

// Keeps what the console's drawing code draws, in its user coordinates.
class RecordingCanvas : public Canvas {
  public:
    void clear() override { segments.clear(); }
    void line(double x1, double y1, double x2, double y2, Rgb colour) override {
        segments.push_back({x1, y1, x2, y2, colour});
    }
    std::vector<Segment> segments;
};

struct Tick {
    double at; // in user coordinates along its axis
    std::string label;
};

// The scope picture (625 x 260 units, clipped there) with labelled axes.
struct Figure {
    std::vector<Segment> segments;
    std::vector<Tick> xTicks, yTicks;
    std::string xTitle, yTitle, legend;
};

Figure captureFigure(std::vector<Segment> segments, int timeBase, bool twoChannels);
Figure curveFigure(std::vector<Segment> segments);

// Where the drawing surface lies in a picture of width x height pixels.
struct PlotArea {
    double left, top, width, height;
    double x(double units) const { return left + units * width / 625; }
    double y(double units) const { return top + units * height / 260; }
};
PlotArea plotArea(int width, int height);

std::string svgText(const Figure& figure, int width, int height);
// PNG bytes; needs a QGuiApplication (the offscreen platform will do).
std::string pngBytes(const Figure& figure, int width, int height);

} // namespace zelvo::record
