#pragma once

#include "canvas.h"
#include "panel.h"

#include <map>
#include <string>
#include <vector>

namespace zelvo::testing {

struct Segment {
    double x1, y1, x2, y2;
    Rgb colour;
};

// Records what the cycle draws: every segment since the last clear.
class RecordingCanvas : public Canvas {
  public:
    void clear() override {
        ++clears;
        segments.clear();
    }
    void line(double x1, double y1, double x2, double y2, Rgb colour) override {
        segments.push_back({x1, y1, x2, y2, colour});
    }
    std::vector<Segment> withColour(Rgb colour) const {
        std::vector<Segment> result;
        for (const Segment& s : segments)
            if (s.colour == colour) result.push_back(s);
        return result;
    }

    int clears = 0;
    std::vector<Segment> segments;
};

// A Panel without widgets: slider values to set, captions as written.
class RecordingPanel : public Panel {
  public:
    int value(Slider slider) const override {
        const auto found = values.find(slider);
        return found == values.end() ? 0 : found->second;
    }
    void setCaption(Caption caption, const std::string& text) override {
        captions[caption] = text;
        captionOrder.push_back(caption);
    }
    bool timerEnabled() const override { return timer; }
    void setTimerEnabled(bool enabled) override { timer = enabled; }
    void showMessage(const std::string& title, const std::string& text,
                     const std::string&) override {
        messages.push_back(title + ": " + text);
    }
    void processPendingEvents() override { ++eventPasses; }

    std::map<Slider, int> values;
    std::map<Caption, std::string> captions;
    std::vector<Caption> captionOrder;
    std::vector<std::string> messages;
    bool timer = true;
    int eventPasses = 0;
};

} // namespace zelvo::testing
