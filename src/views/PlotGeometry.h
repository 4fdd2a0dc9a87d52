#pragma once

#include <algorithm>
#include <cmath>

namespace vesk
{

/** Where the scope's plot sits in a component of a given size, and how
    frequencies and levels map onto it. The face bars use the same mapping so
    that their bars stand exactly on the scope's frequency axis. */
struct PlotGeometry
{
    static constexpr float left = 22.0f;
    static constexpr float top = 16.0f;
    static constexpr double lowHz = 30.0;
    static constexpr double highHz = 20000.0;
    static constexpr float topDb = -18.0f;    // levels above sit on the top edge
    static constexpr float bottomDb = -96.0f; // levels below sit on the bottom edge

    float width = 0.0f;
    float height = 0.0f;

    static PlotGeometry forSize (int w, int h) noexcept
    {
        return { static_cast<float> (std::max (w - 44, 0)), static_cast<float> (std::max (h - 48, 0)) };
    }

    float right() const noexcept { return left + width; }
    float bottom() const noexcept { return top + height; }

    /** Horizontal position of a frequency on the log axis; 30 Hz and below
        sit on the left edge, 20 kHz and above on the right edge. */
    float xOf (double hz) const noexcept
    {
        if (! (hz >= lowHz))
            return left;
        return left + width * static_cast<float> (std::log (std::min (hz, highHz) / lowHz) / std::log (highHz / lowHz));
    }

    /** Vertical position of a level in dB, clamped to the plot. */
    float yOf (float db) const noexcept
    {
        return top + std::clamp ((topDb - db) / (topDb - bottomDb), 0.0f, 1.0f) * height;
    }
};

} // namespace vesk
