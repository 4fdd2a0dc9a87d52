// A host that hides the plug-in's window without telling the editor (Ardour closes a VST3
// window so) must not leave the editor animating for nobody: its timers rest while the
// window cannot be seen and run again once it can. The editor is embedded in a host frame
// on a private X server, as a plug-in window is, and the frame is unmapped at the X server,
// behind the framework's back. A child copy of this program does it: the framework opens
// its X connection once per process, from DISPLAY as it is then.

#include "SharedTestChild.h"
#include "support/MessageLoop.h"
#include "support/VirtualDisplay.h"
#include "support/XWindowMapping.h"
#include "shell/Processor.h"
#include "views/CorvaneEditor.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{

/** Every animation timer of the product editor, and the harmonics viewer count. */
struct Liveness
{
    bool editor = false, scope = false, bars = false;
    int viewers = 0;

    bool allRunning() const { return editor && scope && bars && viewers == 1; }
    bool allResting() const { return ! editor && ! scope && ! bars && viewers == 0; }

    std::string text() const
    {
        return "editor=" + std::to_string (editor) + " scope=" + std::to_string (scope) + " bars="
               + std::to_string (bars) + " viewers=" + std::to_string (viewers);
    }
};

CorvaneEditor* findProductEditor (juce::Component& c)
{
    if (auto* e = dynamic_cast<CorvaneEditor*> (&c))
        return e;
    for (auto* child : c.getChildren())
        if (auto* e = findProductEditor (*child))
            return e;
    return nullptr;
}

/** Embeds the window in a host frame, then hides and shows the frame by X alone, printing
    after each step whether the timers did what they should within a second. */
const corvane::test::ChildModeRegistration hiddenWindowChild ("hidden-window", [] (const std::vector<std::string>&)
{
    corvane::test::tolerateXErrors();
    CorvaneProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> window (processor.createEditor());
    auto* product = findProductEditor (*window);

    juce::Component frame;
    frame.setSize (window->getWidth(), window->getHeight());
    frame.addToDesktop (0);
    frame.setVisible (true);
    window->setVisible (true);
    window->addToDesktop (0, frame.getPeer()->getNativeHandle());

    const auto liveness = [&]
    {
        return Liveness { product->getGenericEditor().isTimerRunning(), product->getScopeGraph().isTimerRunning(),
                          product->getFaceBars().isTimerRunning(), processor.scope.viewers.load() };
    };
    const auto report = [&] (const char* step, bool ok)
    { std::cout << step << ' ' << (ok ? "ok " : "FAIL ") << liveness().text() << std::endl; };

    constexpr int withinMs = 1000;
    report ("shown", product != nullptr && corvane::test::pumpUntil ([&] { return liveness().allRunning(); }, withinMs));
    corvane::test::setWindowMapped (frame, false);
    report ("hidden", corvane::test::pumpUntil ([&] { return liveness().allResting(); }, withinMs));
    corvane::test::setWindowMapped (frame, true);
    report ("mapped", corvane::test::pumpUntil ([&] { return liveness().allRunning(); }, withinMs));

    window->removeFromDesktop();
    corvane::test::pump (50);
    window.reset();
    return 0;
});

TEST (WindowVisibility, TimersRestWhileTheHostHidesTheWindowAndRunOnceItShowsAgain)
{
    using corvane::test::VirtualDisplay;
    if (! VirtualDisplay::installed())
        GTEST_SKIP() << "Xvfb is not installed (scripts/install-deps.sh installs it)";
    VirtualDisplay display;
    ASSERT_TRUE (display.available()) << "Xvfb did not start";
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("home", "");
    ASSERT_TRUE (home.createDirectory());

    vesk::test::ChildProcess child ("hidden-window", {},
                                    { { "DISPLAY", display.name().toStdString() },
                                      { "HOME", home.getFullPathName().toStdString() },
                                      { "TMPDIR", home.getFullPathName().toStdString() } });
    ASSERT_TRUE (child.started());
    for (const auto* step : { "shown", "hidden", "mapped" })
    {
        const auto line = child.readLine (60000);
        EXPECT_EQ (line.rfind (std::string (step) + " ok", 0), 0u) << line;
    }
    EXPECT_EQ (child.wait (20000), 0);
    home.deleteRecursively();
}

} // namespace
