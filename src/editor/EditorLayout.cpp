// Grid geometry: cells to pixel bounds, the header's power button, the main meter and mini toggles.
#include "editor/Editor.h"
#include "editor/Rounding.h"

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
        const auto& label = mini.control->label;
        const auto l = label.getBounds();
        const int tw = roundHalfEven (label.getFont().getStringWidthFloat (label.getText()));

        const int chars = mini.button->getButtonText().length();
        const int b = chars < 2 ? 18 : (chars < 5 ? 32 : 40);
        const int mid = l.getX() + l.getWidth() / 2;

        const bool laterOnSameControl = std::any_of (minis.begin(), minis.begin() + (std::ptrdiff_t) i,
                                                     [&] (const MiniRef& m) { return m.control == mini.control; });
        const int x = laterOnSameControl ? std::min (mid - tw / 2 - b - 4, l.getX() - 4)
                                         : std::max (mid + tw / 2 + 4, l.getRight() - b + 4);

        mini.button->setBounds (x, l.getY() + 2, b, 14);
        mini.button->setVisible (label.isVisible());
    }
}
} // namespace vesk
