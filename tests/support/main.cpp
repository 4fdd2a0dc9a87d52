#include "support/ChildModes.h"

#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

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

namespace
{
/** In a build that logs the framework's assertions (scripts/debug-tests.sh), each one fails the
    test that is running: an assertion is the framework saying it is being misused. */
struct AssertionsFailTests final : juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        std::cerr << message << std::endl;
        if (message.startsWith ("JUCE Assertion failure"))
            ADD_FAILURE() << message;
    }
};
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
   #if JUCE_LOG_ASSERTIONS
    AssertionsFailTests assertionsFail;
    juce::Logger::setCurrentLogger (&assertionsFail);
    const juce::ScopeGuard noLogger { [] { juce::Logger::setCurrentLogger (nullptr); } };
   #endif

    if (argc >= 3 && std::string (argv[1]) == "--child")
    {
        auto& modes = corvane::test::childModes();
        const auto it = modes.find (argv[2]);
        if (it == modes.end())
            return 99;
        return it->second (std::vector<std::string> (argv + 3, argv + argc));
    }

    // Every processor a test creates claims a slot in the shared tables; keep them in a
    // private folder so a test run never touches the real ones on this machine. The folder
    // it sits in stays known, for results the cases of one test run share between processes.
    ::setenv ("CORVANE_RUN_TMPDIR",
              juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toRawUTF8(), 0);
    const auto scratch = juce::File::createTempFile ("corvane-tests");
    scratch.createDirectory();
    ::setenv ("TMPDIR", scratch.getFullPathName().toRawUTF8(), 1);

    testing::InitGoogleTest (&argc, argv);
    const int result = RUN_ALL_TESTS();
    scratch.deleteRecursively();
    return result;
}
