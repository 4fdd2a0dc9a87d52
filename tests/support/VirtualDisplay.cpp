#include "support/VirtualDisplay.h"

namespace corvane::test
{
namespace
{
const char* const xvfbPath = "/usr/bin/Xvfb";

// Programs without DISPLAY (JUCE among them) try display :0, so ours stay well above the
// numbers a desktop or xvfb-run would take.
constexpr int firstDisplay = 200, displayRange = 700, attempts = 20;
} // namespace

bool VirtualDisplay::installed()
{
    return juce::File (xvfbPath).existsAsFile();
}

VirtualDisplay::VirtualDisplay()
{
    if (! installed())
        return;

    juce::Random random;
    for (int attempt = 0; attempt < attempts && displayName.isEmpty(); ++attempt)
    {
        const auto number = juce::String (firstDisplay + random.nextInt (displayRange));
        if (juce::File ("/tmp/.X" + number + "-lock").exists())
            continue;

        // With -displayfd the server writes its display number to our end of its stdout once
        // it accepts clients; it exits instead when another server holds the number.
        server = std::make_unique<juce::ChildProcess>();
        if (! server->start (juce::StringArray { xvfbPath, ":" + number, "-displayfd", "1", "-screen", "0",
                                                 "1600x1200x24", "-nolisten", "tcp", "-noreset" },
                             juce::ChildProcess::wantStdOut))
            continue;

        juce::String written;
        char c = 0;
        while (server->readProcessOutput (&c, 1) == 1 && c != '\n')
            written << c;

        if (written.trim() == number && server->isRunning())
            displayName = ":" + number;
        else if (server->isRunning())
            server->kill();
    }
}

VirtualDisplay::~VirtualDisplay()
{
    if (server != nullptr && server->isRunning())
        server->kill();
}

} // namespace corvane::test
