#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string>

namespace corvane::test
{

/** A mouse event at a point of a component, as the component would receive it. */
inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now,
                             clicks, false);
}

/** Folder for pictures a person can look at: beside the test executable, in the build tree. */
inline juce::File renderFolder()
{
    auto dir = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getChildFile ("renders");
    dir.createDirectory();
    return dir;
}

inline void savePng (const juce::Image& image, const std::string& name)
{
    const auto file = renderFolder().getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Draws a component (and its children) into an image of its size, over a background
    colour (transparent by default, so what the component leaves undrawn stays visible). */
inline juce::Image render (juce::Component& c, juce::Colour background = {})
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    c.paintEntireComponent (g, true);
    return image;
}

} // namespace corvane::test
