#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace corvane::test
{

/** A private X server (Xvfb) for tests that open real windows. It picks a free display
    number itself, so tests running side by side never share or collide on a display. */
class VirtualDisplay
{
public:
    VirtualDisplay();
    ~VirtualDisplay();

    /** False when Xvfb is not installed or did not start. */
    bool available() const { return displayName.isNotEmpty(); }

    /** The DISPLAY value, for example ":3". */
    juce::String name() const { return displayName; }

    static bool installed();

private:
    std::unique_ptr<juce::ChildProcess> server;
    juce::String displayName;
};

} // namespace corvane::test
