/*
 * Entry point of corvane-render. It parses the arguments, then prepares the processor, checks the
 * output path, opens the audio and renders, stopping at the first RenderError. report prints any
 * error to standard error and turns it into the exit status. openSource picks between the built-in
 * demo phrase and an input file.
 */
#include "OfflineRender.h"
#include "ParameterAssignments.h"
#include "RenderOptions.h"

#include "common/DemoPhrase.h"
#include "shell/Processor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <iostream>

namespace
{

using namespace vesk::render;

int report (const RenderError& error)
{
    std::cerr << "corvane-render: " << error.message << '\n';
    // Only usage errors get the help hint; failures while reading, processing or writing do not.
    if (error.exitCode == exitUsage)
        std::cerr << "Try 'corvane-render --help'.\n";
    return error.exitCode;
}

std::variant<std::unique_ptr<SampleSource>, RenderError> openSource (const RenderOptions& options)
{
    if (options.demo)
    {
        const auto rate = options.demoRate.value_or (RenderOptions::defaultDemoRate);
        return std::make_unique<BufferSource> (vesk::DemoPhrase::render (rate, 2), rate);
    }

    auto opened = FileSource::open (options.input);
    if (auto* error = std::get_if<RenderError> (&opened))
        return *error;
    // A short file still renders, and its warning is printed before the render starts.
    if (const auto& warning = std::get<std::unique_ptr<FileSource>> (opened)->warning(); warning.isNotEmpty())
        std::cerr << "corvane-render: warning: " << warning << '\n';
    return std::unique_ptr<SampleSource> (std::move (std::get<std::unique_ptr<FileSource>> (opened)));
}

int run (const juce::StringArray& args)
{
    const auto parsed = parseCommandLine (args);
    if (const auto* error = std::get_if<RenderError> (&parsed))
        return report (*error);

    const auto& options = std::get<RenderOptions> (parsed);
    if (options.showHelp)
    {
        std::cout << usageText();
        return exitOk;
    }

    // Arguments are checked against the parameters before any file is touched.
    auto processor = std::make_unique<CorvaneProcessor>();
    if (const auto error = applyAssignments (*processor, options))
        return report (*error);

    // Only a file input is passed for the same-file comparison; the demo has no input path.
    if (const auto error = checkOutputPath (options.output, options.demo ? nullptr : &options.input, options.overwrite))
        return report (*error);

    auto source = openSource (options);
    if (const auto* error = std::get_if<RenderError> (&source))
        return report (*error);

    auto& audio = *std::get<std::unique_ptr<SampleSource>> (source);
    if (const auto error = renderToFile (*processor, audio, options.blockSize, options.output))
        return report (*error);

    return exitOk;
}

} // namespace

int main (int argc, char* argv[])
{
    // Past a file-size limit a write fails with "File too large" instead of the process being killed.
    std::signal (SIGXFSZ, SIG_IGN);
    // JUCE is initialised here and kept alive across run, so the processor is created and
    // destroyed inside run only while JUCE is set up.
    const juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    // argv[0] is skipped because parseCommandLine expects only the arguments after the program
    // name.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return run (args);
}
