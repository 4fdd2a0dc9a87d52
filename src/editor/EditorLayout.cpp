// Grid geometry: cells to pixel bounds, the header's power button, the main meter and mini toggles.
#include "editor/Editor.h"
#include "editor/Rounding.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk
{
void Editor::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int left = std::min (w, kGridX);
    const int top = std::min (h, kGridY);

    contentBounds = { kGridX, kGridY, columns * kCellWidth, h - 56 };

    const int d = std::min (w - left, 70);
    meterBounds = { w - d + 24, top + 18, std::max (0, d - 48), std::max (0, h - top - 44) };

    if (powerButton != nullptr)
        powerButton->setBounds (columns * kCellWidth + 84, 11, 98, 24);

    for (auto& cp : controls)
    {
        auto& c = *cp;
        const int cx = left + c.x;
        const int cy = top + c.y;
        const int s = c.size;

        const int lh = std::min (s, 18);
        c.label.setBounds (cx, cy, kCellWidth, lh);
        const int ky = cy + lh;
        int r = s - lh;

        if (c.hasBypass)
        {
            const int bh = std::min (r, 20);
            r -= bh;
            if (c.button != nullptr)
                c.button->setBounds (cx + 14, ky + r - (20 - bh) / 2, 76, 20);
            if (c.knob != nullptr)
                c.knob->setBounds (cx, ky, kCellWidth, r);
        }
        else
        {
            if (c.knob != nullptr)
                c.knob->setBounds (cx, ky, kCellWidth, r);
            if (c.button != nullptr)
            {
                const int by = ky + (r - 28) / 2;
                const juce::Rectangle<int> movedLabel { cx, ky + (r - 18) / 2 - 27, kCellWidth, 18 };
                if (c.inRing)
                {
                    c.button->setBounds (cx + 10, by, 84, 28);
                    c.label.setBounds (movedLabel);
                }
                else
                {
                    c.button->setBounds (cx + 6, by, 92, 28);
                    if (c.knob == nullptr)
                        c.label.setBounds (movedLabel);
                }
            }
        }

        if (c.combo != nullptr)
        {
            c.combo->setBounds (cx + 6, ky + (r - 26) / 2, 92, 26);
            c.label.setBounds (cx, ky + r / 2 - 36, kCellWidth, 18);
        }
    }
}

void Editor::placeRings()
{
    for (size_t i = 0; i < minis.size(); ++i)
    {
        auto& mini = minis[i];
        auto& label = mini.control->label;
        const auto l = label.getBounds();

        const int chars = mini.button->getButtonText().length();
        const int b = chars < 2 ? 18 : (chars < 5 ? 32 : 40);
        const int mid = l.getX() + l.getWidth() / 2;

        const bool laterOnSameControl = std::any_of (minis.begin(), minis.begin() + (std::ptrdiff_t) i,
                                                     [&] (const MiniRef& m) { return m.control == mini.control; });

        // A long label text pushes its toggle outwards, into the neighbouring label or across
        // the ring's frame. The toggle stops short of those, and the text narrows just enough
        // to keep its gap to the toggle; labels with room keep their full width. A text wider
        // than its whole cell overlaps its neighbours anyway and keeps the plain rule.
        auto font = label.getFont().withHorizontalScale (1.0f);
        const float fullWidth = font.getStringWidthFloat (label.getText());
        int tw = roundHalfEven (fullWidth);
        int x = laterOnSameControl ? std::min (mid - tw / 2 - b - 4, l.getX() - 4)
                                   : std::max (mid + tw / 2 + 4, l.getRight() - b + 4);
        const auto reach = tw > l.getWidth() ? (laterOnSameControl ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max())
                                             : miniReach (*mini.control, laterOnSameControl);
        const int limited = laterOnSameControl ? std::max (x, reach) : std::min (x, reach - b);
        if (limited != x)
        {
            x = limited;
            const int room = std::max (1, laterOnSameControl ? 2 * (mid - (x + b + 4)) : 2 * (x - 4 - mid));
            if (room < tw && fullWidth > 0.0f)
            {
                font.setHorizontalScale ((float) room / fullWidth);
                tw = room;
            }
        }
        // The first toggle of a control sets the label's width; a later one can only narrow it.
        const bool narrower = font.getHorizontalScale() < label.getFont().getHorizontalScale();
        if ((! laterOnSameControl || narrower) && label.getFont() != font)
            label.setFont (font);

        mini.button->setBounds (x, l.getY() + 2, b, 14);
        mini.button->setVisible (label.isVisible());
    }
}

int Editor::miniReach (const Control& control, bool onTheLeft) const
{
    // Inside the frame of the ring the control closes (or opens, for a toggle on the left) ...
    const auto index = (int) std::distance (controls.begin(),
                                            std::find_if (controls.begin(), controls.end(),
                                                          [&] (const auto& c) { return c.get() == &control; }));
    int reach = onTheLeft ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    for (const auto& ring : rings)
    {
        if (index != (onTheLeft ? ring.first : ring.last))
            continue;
        const auto frame = ringShape (ring).getBounds();
        reach = onTheLeft ? (int) std::ceil (frame.getX()) + 1 : (int) std::floor (frame.getRight()) - 1;
    }

    // ... and two pixels clear of the text of the label in the next cell of the row, when that
    // text fits its own cell.
    const int neighbour = index + (onTheLeft ? -1 : 1);
    if (neighbour >= 0 && neighbour < (int) controls.size())
    {
        const auto& n = *controls[(size_t) neighbour];
        const auto nl = n.label.getBounds();
        const bool besideInRow = n.y == control.y && std::abs (n.x - control.x) == kCellWidth
                                 && nl.getY() < control.label.getBottom() && control.label.getY() < nl.getBottom();
        const int ntw = roundHalfEven (n.label.getFont().getStringWidthFloat (n.label.getText()));
        if (besideInRow && n.label.isVisible() && ntw > 0 && ntw <= nl.getWidth())
        {
            const int nmid = nl.getX() + nl.getWidth() / 2;
            reach = onTheLeft ? std::max (reach, nmid + ntw / 2 + 2) : std::min (reach, nmid - ntw / 2 - 2);
        }
    }
    return reach;
}
} // namespace vesk
