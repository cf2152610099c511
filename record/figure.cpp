#include "figure.h"

#include "record_text.h"

#include <charconv>
#include <cstdio>

namespace zelvo::record {

namespace {

std::string fraction(int numerator, int denominator) {
    return decimalText(double(numerator) / denominator);
}

std::string colourText(Rgb colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", unsigned(colour & 0xFFFFFF));
    return text;
}

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

std::string n(double value) {
    char text[64];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2).ptr;
    return std::string(text, end);
}

} // namespace

Figure captureFigure(std::vector<Segment> segments, int timeBase, bool twoChannels) {
    Figure figure{std::move(segments), {}, {}, "time (ms)", "volts (V)", ""};
    // One division is the time base across and half a volt up (51 bytes a volt).
    for (int i = 0; i <= 10; ++i)
        figure.xTicks.push_back({62.5 * i, std::to_string(i * timeBase)});
    for (int i = 0; i <= 10; ++i)
        figure.yTicks.push_back({258 - 25.5 * i, fraction(i, 2)});
    if (twoChannels) figure.legend = "A0 black, A1 red";
    return figure;
}

Figure curveFigure(std::vector<Segment> segments) {
    Figure figure{std::move(segments), {}, {}, "A1 (V)", "A0 - A1 (mA through 10 kOhm)", ""};
    // x = 0.611 x reading, y = 258 - difference / 4, with 1023 readings to 5 V
    // and 10 V per mA across 10 kOhm.
    for (int i = 0; i <= 10; ++i)
        figure.xTicks.push_back({0.611 * (i * 0.5) * 1023 / 5, fraction(i, 2)});
    for (int i = 0; i <= 9; ++i)
        figure.yTicks.push_back({258 - (i * 0.05 * 10) * 1023 / 5 / 4, fraction(i * 5, 100)});
    return figure;
}

PlotArea plotArea(int width, int height) {
    const double left = 56, right = 16, top = 30, bottom = 44;
    return {left, top, width - left - right, height - top - bottom};
}

std::string svgText(const Figure& figure, int width, int height) {
    const PlotArea area = plotArea(width, height);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "
                      "xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                      std::to_string(width) + "\" height=\"" + std::to_string(height) +
                      "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
                      "\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    svg += "<clipPath id=\"surface\"><rect x=\"" + n(area.left) + "\" y=\"" + n(area.top) +
           "\" width=\"" + n(area.width) + "\" height=\"" + n(area.height) + "\"/></clipPath>\n";
    svg += "<g clip-path=\"url(#surface)\" stroke-width=\"1\" stroke-linecap=\"square\" "
           "fill=\"none\">\n";
    // One path per run of one colour keeps the file small and the order intact.
    Rgb current = 0;
    bool open = false;
    for (const Segment& s : figure.segments) {
        if (!open || s.colour != current) {
            if (open) svg += "\"/>\n";
            svg += "<path stroke=\"" + colourText(s.colour) + "\" d=\"";
            current = s.colour;
            open = true;
        }
        svg += 'M';
        svg += n(area.x(s.x1)) + " " + n(area.y(s.y1)) + "L" + n(area.x(s.x2)) + " " +
               n(area.y(s.y2));
    }
    if (open) svg += "\"/>\n";
    svg += "</g>\n<g font-family=\"sans-serif\" font-size=\"12\" fill=\"#000000\" "
           "stroke=\"#000000\">\n";
    const double bottom = area.top + area.height;
    for (const Tick& t : figure.xTicks) {
        const double x = area.x(t.at);
        svg += "<line x1=\"" + n(x) + "\" y1=\"" + n(bottom) + "\" x2=\"" + n(x) + "\" y2=\"" +
               n(bottom + 4) + "\"/><text stroke=\"none\" x=\"" + n(x) + "\" y=\"" +
               n(bottom + 17) + "\" text-anchor=\"middle\">" + xmlEscaped(t.label) + "</text>\n";
    }
    for (const Tick& t : figure.yTicks) {
        const double y = area.y(t.at);
        svg += "<line x1=\"" + n(area.left - 4) + "\" y1=\"" + n(y) + "\" x2=\"" + n(area.left) +
               "\" y2=\"" + n(y) + "\"/><text stroke=\"none\" x=\"" + n(area.left - 7) + "\" y=\"" +
               n(y + 4) + "\" text-anchor=\"end\">" + xmlEscaped(t.label) + "</text>\n";
    }
    svg += "<text stroke=\"none\" x=\"" + n(area.left + area.width / 2) + "\" y=\"" +
           n(bottom + 36) + "\" text-anchor=\"middle\">" + xmlEscaped(figure.xTitle) + "</text>\n";
    svg += "<text stroke=\"none\" x=\"" + n(area.left - 40) + "\" y=\"" + n(area.top - 12) + "\">" +
           xmlEscaped(figure.yTitle) + "</text>\n";
    if (!figure.legend.empty())
        svg += "<text stroke=\"none\" x=\"" + n(area.left + area.width) + "\" y=\"" +
               n(area.top - 12) + "\" text-anchor=\"end\">" + xmlEscaped(figure.legend) +
               "</text>\n";
    svg += "</g>\n</svg>\n";
    return svg;
}

} // namespace zelvo::record
