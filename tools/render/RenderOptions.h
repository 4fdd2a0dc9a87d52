#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace vesk::render
{

/** Exit codes of corvane-render. */
enum ExitCode
{
    exitOk = 0,
    exitFailure = 1, // reading, processing or writing failed
    exitUsage = 2    // the command line asked for something impossible
};

struct RenderError
{
    int exitCode = exitFailure;
    juce::String message;
};

/** What the command line asks for, checked for form but not yet against the
    processor's parameters or the file system. */
struct RenderOptions
{
    static constexpr int defaultBlockSize = 512;
    static constexpr double defaultDemoRate = 48000.0;

    juce::String preset;                                         // empty: none
    std::vector<std::pair<juce::String, juce::String>> settings; // (ID, VALUE) in command-line order
    int blockSize = defaultBlockSize;
    std::optional<double> demoRate;
    bool demo = false;
    juce::File input;
    juce::File output;
    bool overwrite = false; // replace a read-only output or a link at the output path
    bool showHelp = false;
};

/** Parses the arguments after the program name. Relative paths are taken from the
    current working folder. */
std::variant<RenderOptions, RenderError> parseCommandLine (const juce::StringArray& args);

juce::String usageText();

} // namespace vesk::render
