/*
 * Parses the corvane-render command line into RenderOptions and holds its help text.
 * parseCommandLine walks the arguments once, consuming the value after each option that takes one.
 * It returns a usage-exit RenderError at the first malformed option. Only after the loop does it
 * check the number of positional paths against --demo and turn them into files relative to the
 * working folder. Values are checked only for form here; parameter IDs, presets and paths are left
 * to later stages.
 */
#include "RenderOptions.h"

#include "AssignmentText.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace vesk::render
{
namespace
{

RenderError usageError (const juce::String& message)
{
    return { exitUsage, message };
}

/** Whole-string integer parse: "12x" and "" are not numbers. */
std::optional<long long> parseInteger (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    char* end = nullptr;
    // strtoll reports overflow only by setting errno, so errno is cleared first;
    // "99999999999999999999" then fails on ERANGE.
    errno = 0;
    const auto value = std::strtoll (trimmed.toRawUTF8(), &end, 10);
    // end must reach the terminator. For "12x" it stops at 'x', and the text is refused rather
    // than read as 12.
    if (errno != 0 || end == nullptr || *end != '\0')
        return std::nullopt;
    return value;
}

juce::File pathArgument (const juce::String& text)
{
    // getChildFile leaves an absolute path unchanged and resolves a relative one against the
    // working folder at parse time.
    return juce::File::getCurrentWorkingDirectory().getChildFile (text);
}

} // namespace

juce::String usageText()
{
    return juce::String (
        "Usage: corvane-render [options] (INPUT.wav | --demo) OUTPUT.wav\n"
        "\n"
        "Runs audio through the Vesk Corvane strip offline, exactly as the plug-in processes it.\n"
        "\n"
        "Options:\n"
        "  --preset NAME     apply a factory preset first: Clean, Arpeggios, Crunch, High Gain, Solo\n"
        "                    (case-insensitive; \"-\" means none)\n"
        "  --set ID=VALUE    set one parameter after the preset; may be repeated, applied in order.\n"
        "                    VALUE is in the parameter's own units (dB, Hz, ms, %). A choice takes its\n"
        "                    text (case-insensitive, spaces optional, e.g. ratio=8, lf=\"200 Hz\") or its\n"
        "                    index from 0. Values outside the parameter's range are refused.\n"
        "  --block N         processing block size, 1..65536 (default 512)\n"
        "  --rate HZ         sample rate of the --demo phrase, 8000..384000 (default 48000). An input\n"
        "                    file is always processed at its own rate; --rate with a file is an error.\n"
        "  --demo            process a built-in 12 s phrase of DI electric guitar instead of a file,\n"
        "                    written as two identical channels (a mono source on a stereo track)\n"
        "  --overwrite       replace the output even if it is read-only or a symbolic link (the link\n"
        "                    itself is replaced, not the file it points to)\n"
        "  -h, --help        show this text\n"
        "\n"
        "Input: a mono or stereo WAV (8 to 32-bit integer, 32 or 64-bit float) or AIFF file at any\n"
        "sample rate; it must be a regular file (not a pipe or device). A file shorter than its\n"
        "header says is rendered for the frames it really holds, with a warning. The output keeps\n"
        "the input's channel count, rate and length, is written as 32-bit float WAV (nothing\n"
        "clips), and is aligned with the input: the strip's latency is removed. The output is\n"
        "written to a temporary file and renamed, so a failed render leaves no file; the input\n"
        "is never overwritten, and a read-only output or a link only with --overwrite.\n"
        "\n"
        "Exit status: 0 done, 1 reading, processing or writing failed, 2 invalid arguments\n"
        "(unknown option, parameter, preset or value).\n");
}

std::variant<RenderOptions, RenderError> parseCommandLine (const juce::StringArray& args)
{
    RenderOptions options;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];

        // Consumes the next argument by advancing the loop counter, whatever that argument looks
        // like: in "--set --demo", the text "--demo" becomes the assignment. Returns nothing at
        // the end of the list.
        const auto nextValue = [&] () -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };

        // Help returns at once, so later arguments, even invalid ones, are never checked.
        if (arg == "-h" || arg == "--help")
        {
            options.showHelp = true;
            return options;
        }

        if (arg == "--demo")
        {
            options.demo = true;
        }
        else if (arg == "--overwrite")
        {
            options.overwrite = true;
        }
        else if (arg == "--preset")
        {
            const auto value = nextValue();
            if (! value)
                return usageError ("--preset needs a preset name");
            // The duplicate check runs after the value is taken, so "--preset Clean --preset Solo"
            // fails on the second one.
            if (options.preset.isNotEmpty())
                return usageError ("--preset given twice");
            // A blank or all-space name trims to empty and is refused like a missing one.
            options.preset = value->trim();
            if (options.preset.isEmpty())
                return usageError ("--preset needs a preset name");
        }
        else if (arg == "--set")
        {
            const auto value = nextValue();
            if (! value)
                return usageError ("--set needs ID=VALUE");
            // Repeated --set options accumulate in order. The same ID given twice is kept twice,
            // and the later one wins because assignments are applied in order.
            const auto assignment = splitAssignment (*value);
            if (! assignment)
                return usageError ("--set needs ID=VALUE, got \"" + *value + "\"");
            options.settings.push_back (*assignment);
        }
        else if (arg == "--block")
        {
            const auto value = nextValue();
            // A missing value and a non-integer both get the same message. The range check keeps
            // the cast to int exact.
            const auto block = value ? parseInteger (*value) : std::nullopt;
            if (! block || *block < 1 || *block > 65536)
                return usageError ("--block needs a whole number from 1 to 65536");
            options.blockSize = static_cast<int> (*block);
        }
        else if (arg == "--rate")
        {
            const auto value = nextValue();
            // Rates may be fractional. Storing the rate in an optional lets the file case below
            // detect that --rate was given at all, even when its value equals the default 48000.
            const auto rate = value ? parseNumber (*value) : std::nullopt;
            if (! rate || *rate < 8000.0 || *rate > 384000.0)
                return usageError ("--rate needs a sample rate from 8000 to 384000 Hz");
            options.demoRate = *rate;
        }
        else if (arg.startsWith ("-") && arg != "-")
        {
            return usageError ("unknown option \"" + arg + "\"");
        }
        else
        {
            positional.add (arg);
        }
    }

    // With --demo the only positional is the output; otherwise it is input then output. "--demo
    // a.wav b.wav" has two positionals and gets the more specific message.
    const auto expected = options.demo ? 1 : 2;
    if (positional.size() != expected)
    {
        if (options.demo && positional.size() == 2)
            return usageError ("--demo takes no input file");
        return usageError (options.demo ? "expected one output file after --demo"
                                        : "expected an input file (or --demo) and an output file");
    }

    if (! options.demo)
    {
        if (options.demoRate)
            return usageError ("--rate applies only to --demo; an input file is processed at its own rate");
        options.input = pathArgument (positional[0]);
    }

    // The output is always the last positional: the second with a file, the only one with --demo.
    options.output = pathArgument (positional[positional.size() - 1]);
    return options;
}

} // namespace vesk::render
