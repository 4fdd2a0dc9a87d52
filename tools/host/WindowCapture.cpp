/*
 * Works with the X server directly through Xlib, outside JUCE. Each call opens its own display
 * connection through a handle that closes it on scope exit. It finds the native window behind a
 * JUCE component's peer and either maps or unmaps it, or reads its pixels back into a JUCE RGB
 * image. tolerateXErrors installs an error handler for the whole process that swallows every X
 * error.
 */
#include "WindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace vesk::host
{
namespace
{

struct DisplayCloser
{
    void operator() (Display* display) const { XCloseDisplay (display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct ImageDestroyer
{
    void operator() (XImage* image) const { XDestroyImage (image); }
};

/** Scales a masked channel of an X pixel to 0..255. */
juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    // A zero mask gives 0, which also keeps the shift loop below from running forever.
    if (mask == 0)
        return 0;
    // shift finds the lowest set bit of the mask. For mask 0xF800 it is 11 and the maximum is 31,
    // so a raw value of 16 becomes (16·255 + 15) / 31 = 132 and 31 becomes 255.
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const auto maximum = mask >> shift;
    return static_cast<juce::uint8> ((((pixel & mask) >> shift) * 255u + maximum / 2) / maximum);
}

::Window nativeWindow (juce::ComponentPeer& peer)
{
    // On X11 the peer's native handle carries the X window id in pointer form.
    return static_cast<::Window> (reinterpret_cast<juce::pointer_sized_uint> (peer.getNativeHandle()));
}

int ignoreXError (Display*, XErrorEvent*)
{
    // Returning 0 discards the error and lets the process continue.
    return 0;
}

} // namespace

void tolerateXErrors()
{
    XSetErrorHandler (ignoreXError);
}

bool haveDisplay()
{
    // The handle closes the connection at once; only whether it opens is tested.
    return DisplayHandle (XOpenDisplay (nullptr)) != nullptr;
}

bool setWindowMapped (juce::Component& onDesktop, bool mapped)
{
    auto* peer = onDesktop.getPeer();
    // No connection is opened when the component has no peer.
    DisplayHandle display (peer != nullptr ? XOpenDisplay (nullptr) : nullptr);
    if (display == nullptr)
        return false;

    const auto window = nativeWindow (*peer);
    if (mapped)
        XMapWindow (display.get(), window);
    else
        XUnmapWindow (display.get(), window);
    // XSync flushes the request and waits for the server, so the window's state has changed before
    // this returns.
    XSync (display.get(), False);
    return true;
}

std::optional<juce::Image> captureWindow (juce::Component& onDesktop)
{
    auto* peer = onDesktop.getPeer();
    if (peer == nullptr)
        return std::nullopt;

    DisplayHandle display (XOpenDisplay (nullptr));
    if (display == nullptr)
        return std::nullopt;

    const auto window = nativeWindow (*peer);
    XWindowAttributes attributes {};
    // A zero return means the query failed; windows with no width or height are refused as well.
    if (XGetWindowAttributes (display.get(), window, &attributes) == 0 || attributes.width < 1 || attributes.height < 1)
        return std::nullopt;

    // Reads the whole window from its origin in ZPixmap form, which is the form XGetPixel reads
    // below.
    std::unique_ptr<XImage, ImageDestroyer> xImage (XGetImage (display.get(), window, 0, 0,
                                                               static_cast<unsigned> (attributes.width),
                                                               static_cast<unsigned> (attributes.height),
                                                               AllPlanes, ZPixmap));
    if (xImage == nullptr)
        return std::nullopt;

    // No alpha channel, and the image is not cleared first because the loop writes every pixel.
    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
        {
            const auto pixel = XGetPixel (xImage.get(), x, y);
            pixels.setPixelColour (x, y, juce::Colour (channel (pixel, xImage->red_mask),
                                                       channel (pixel, xImage->green_mask),
                                                       channel (pixel, xImage->blue_mask)));
        }
    return image;
}

} // namespace vesk::host
