#include "support/VirtualDisplay.h"

namespace corvane::test
{
namespace
{
const char* const xvfbPath = "/usr/bin/Xvfb";
}

bool VirtualDisplay::installed()
{
    return juce::File (xvfbPath).existsAsFile();
}

VirtualDisplay::VirtualDisplay()
{
    if (! installed())
        return;

    // -displayfd writes the number of the display it found free to our end of its stdout.
    server = std::make_unique<juce::ChildProcess>();
    if (! server->start (juce::StringArray { xvfbPath, "-displayfd", "1", "-screen", "0", "1600x1200x24", "-nolisten",
                                             "tcp", "-noreset" },
                         juce::ChildProcess::wantStdOut))
        return;

    juce::String number;
    char c = 0;
    const auto deadline = juce::Time::getMillisecondCounter() + 15000;
    while (juce::Time::getMillisecondCounter() < deadline && server->readProcessOutput (&c, 1) == 1 && c != '\n')
        number << c;

    if (number.trim().containsOnly ("0123456789") && number.trim().isNotEmpty())
        displayName = ":" + number.trim();
}

VirtualDisplay::~VirtualDisplay()
{
    if (server != nullptr && server->isRunning())
        server->kill();
}

} // namespace corvane::test
