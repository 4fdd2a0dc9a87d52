#include "support/ChildModes.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

namespace corvane::test
{
std::map<std::string, ChildMode>& childModes()
{
    static std::map<std::string, ChildMode> modes;
    return modes;
}

std::string selfExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();
}
} // namespace corvane::test

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;

    if (argc >= 3 && std::string (argv[1]) == "--child")
    {
        auto& modes = corvane::test::childModes();
        const auto it = modes.find (argv[2]);
        if (it == modes.end())
            return 99;
        return it->second (std::vector<std::string> (argv + 3, argv + argc));
    }

    testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
