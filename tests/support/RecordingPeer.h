#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>

namespace corvane::test
{

/** A window peer without a display: it collects the areas that components ask to have
    repainted, and on performAnyPendingRepaintsNow() paints exactly that region into a
    persistent "screen" image, the way the Linux peer renders its dirty region before
    blitting it. So a test or benchmark sees what a real window would paint per frame,
    and what it would show afterwards. 100 % scale. */
class RecordingPeer : public juce::ComponentPeer
{
public:
    RecordingPeer (juce::Component& c, int flags) : juce::ComponentPeer (c, flags) {}

    /** Paints the pending region; returns its area in pixels (0 when nothing was dirty). */
    long long paintPending() { return paintPending (component.getLocalBounds()); }

    /** Paints the part of the pending region inside `within` and leaves the rest pending. */
    long long paintPending (juce::Rectangle<int> within)
    {
        const auto size = component.getLocalBounds();
        if (screen.getBounds() != size)
        {
            screen = juce::Image (juce::Image::RGB, std::max (1, size.getWidth()), std::max (1, size.getHeight()), true,
                                  juce::SoftwareImageType());
            dirty = size;
        }
        dirty.clipTo (size);
        auto region = dirty;
        region.clipTo (within.getIntersection (size));
        if (region.isEmpty())
            return 0;

        long long area = 0;
        for (const auto& r : region)
            area += (long long) r.getWidth() * r.getHeight();

        dirty.subtract (region);
        juce::LowLevelGraphicsSoftwareRenderer context (screen, {}, region);
        handlePaint (context);
        return area;
    }

    const juce::Image& getScreen() const noexcept { return screen; }
    const juce::RectangleList<int>& getDirtyRegion() const noexcept { return dirty; }

    void repaint (const juce::Rectangle<int>& area) override { dirty.add (area); }
    void performAnyPendingRepaintsNow() override { paintPending(); }

    void* getNativeHandle() const override { return nullptr; }
    void setVisible (bool) override {}
    void setTitle (const juce::String&) override {}
    void setBounds (const juce::Rectangle<int>& b, bool) override { bounds = b; }
    juce::Rectangle<int> getBounds() const override { return bounds; }
    juce::Point<float> localToGlobal (juce::Point<float> p) override { return p + bounds.getPosition().toFloat(); }
    juce::Point<float> globalToLocal (juce::Point<float> p) override { return p - bounds.getPosition().toFloat(); }
    using juce::ComponentPeer::localToGlobal;
    using juce::ComponentPeer::globalToLocal;
    void setMinimised (bool) override {}
    bool isMinimised() const override { return false; }
    void setFullScreen (bool) override {}
    bool isFullScreen() const override { return false; }
    void setIcon (const juce::Image&) override {}
    bool contains (juce::Point<int> p, bool) const override { return bounds.withZeroOrigin().contains (p); }
    OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
    juce::BorderSize<int> getFrameSize() const override { return {}; }
    bool setAlwaysOnTop (bool) override { return true; }
    void toFront (bool) override {}
    void toBehind (juce::ComponentPeer*) override {}
    bool isFocused() const override { return false; }
    void grabFocus() override {}
    void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}
    void setAlpha (float) override {}
    juce::StringArray getAvailableRenderingEngines() override { return { "Software Renderer" }; }

private:
    juce::Rectangle<int> bounds;
    juce::RectangleList<int> dirty;
    juce::Image screen;
};

/** A top-level holder that lives on a RecordingPeer instead of a real window. */
class RecordingWindow final : public juce::Component
{
public:
    explicit RecordingWindow (juce::Component& content)
    {
        setOpaque (true);
        setSize (content.getWidth(), content.getHeight());
        addAndMakeVisible (content);
        addToDesktop (0);
        setVisible (true);
    }

    ~RecordingWindow() override
    {
        removeFromDesktop();
        removeAllChildren(); // the content belongs to the caller
    }

    RecordingPeer& peer() { return *static_cast<RecordingPeer*> (getPeer()); }

    // Opaque, as a host's window is; the content fills every pixel of it.
    void paint (juce::Graphics&) override {}

    juce::ComponentPeer* createNewPeer (int peerFlags, void*) override { return new RecordingPeer (*this, peerFlags); }
};

} // namespace corvane::test
