#pragma once

#include <cstdint>

namespace zelvo {

using Rgb = std::uint32_t; // 0xRRGGBB

namespace colour {
inline constexpr Rgb black = 0x000000;
inline constexpr Rgb red = 0xFF0000;
inline constexpr Rgb green = 0x00FF00;
inline constexpr Rgb white = 0xFFFFFF;
inline constexpr Rgb lightGrey = 0xE0E0E0;
} // namespace colour

// What the acquisition cycle draws on: the scope's surface in its user
// coordinates (625 x 260 units, y downwards). Points outside are clipped.
class Canvas {
  public:
    virtual ~Canvas() = default;
    virtual void clear() = 0;
    virtual void line(double x1, double y1, double x2, double y2, Rgb colour) = 0;
};

} // namespace zelvo
