// corvane-host: loads the built plug-in through JUCE's VST3 or LV2 hosting, as a DAW
// would, and reports what a host sees, one tab-separated line per fact.

#include "BypassProbe.h"
#include "ClickProbe.h"
#include "EditorCommands.h"
#include "GainReductionProbe.h"
#include "HostSession.h"
#include "PluginLoader.h"
#include "RenderCommand.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>

namespace
{

using namespace vesk::host;

// These are the exit statuses described at the end of the usage text.
constexpr int exitOk = 0, exitFailed = 1, exitUsage = 2;

const char* const usage =
    "Usage: corvane-host COMMAND (--vst3 BUNDLE | --lv2 FOLDER --uri URI)\n"
    "\n"
    "Commands:\n"
    "  params   list the parameters: index, ID, name, default (normalised) and its text\n"
    "  check    params, then: process a sine (finite, not silent); latency with \"In Your Face\"\n"
    "           off, on, bypassed and off again; state saved from one instance and restored\n"
    "           into a second, compared parameter by parameter, with defaults and after changes\n"
    "  bypass   with \"In Your Face\" on: the host's own bypass against the unbypassed output\n"
    "           (lag of a click train), against the plug-in's \"Bypass\", and switched mid-stream\n"
    "  clicks   parameter changes made between blocks of --block N samples (default 16; a power\n"
    "           of two up to 512) with a 100 Hz and a 3 kHz sine: the largest step at each change,\n"
    "           and the peak above 12 kHz, against the steady output's (at most 3)\n"
    "  gr       VST3 only: query the edit controller for the PreSonus gain-reduction interface\n"
    "           and read it at rest and while compressing\n"
    "  snapshot      play audio through the plug-in, open its window on the desktop, let it\n"
    "                run and write a PNG of it (needs an X display, e.g. xvfb-run)\n"
    "  editor-cycle  while audio plays: open, show, resize and close the window --cycles times,\n"
    "                then keep it open; reports allocations and locks on the audio thread per phase\n"
    "  window-cost   CPU of the message thread and the process, % of one core over --seconds\n"
    "                each: audio with no window; window open playing; on silence; unmapped\n"
    "  render   apply --preset and --set, prepare at 48 kHz for blocks of --block N (default 16)\n"
    "           and play --in FILE through it into --out FILE; both raw 32-bit floats, stereo\n"
    "           interleaved (L R L R ...), in the machine's byte order\n"
    "\n"
    "Window options (snapshot, editor-cycle, window-cost; render takes --out, --preset and --set):\n"
    "  --out FILE.png     the picture to write (snapshot)\n"
    "  --seconds N        how long the window runs before its picture (default 1.5);\n"
    "                     window-cost: how long each phase is measured\n"
    "  --cycles N         open/close rounds (editor-cycle, default 20)\n"
    "  --wav FILE         play a WAV or AIFF file (looped) instead of the demo phrase\n"
    "  --preset NAME      pick a factory preset first (Clean, Arpeggios, Crunch, High Gain, Solo)\n"
    "  --set ID=VALUE     then set a parameter by its ID (\"thr=-20\", \"ratio=8\"); repeatable\n"
    "\n"
    "FOLDER is an absolute folder holding .lv2 bundles (or one bundle). Exit status: 0 every\n"
    "check passed, 1 a check or loading failed, 2 invalid arguments.\n";

struct Arguments
{
    juce::String command;
    PluginLocation where;
    WindowOptions window;
    // The default of 16 applies to both clicks and render.
    int block = 16; // clicks, render
    juce::File input; // render
};

std::optional<Arguments> parse (const juce::StringArray& args, juce::String& error)
{
    Arguments parsed;
    bool haveVst3 = false, haveLv2 = false;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // next also advances i past the value it returns. A flag at the end yields an empty
        // string: a final "--uri" leaves the URI empty, and the check below catches it.
        const auto next = [&] { return i + 1 < args.size() ? args[++i] : juce::String(); };
        // A relative path is resolved against the working directory at parse time; an absolute
        // path stays as it is.
        const auto absolute = [] (const juce::String& path)
        { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };

        // The last --vst3 or --lv2 decides the format, but giving both is reported as an error
        // below.
        if (arg == "--vst3")
        {
            parsed.where.format = PluginLocation::Format::vst3;
            parsed.where.vst3Bundle = absolute (next());
            haveVst3 = true;
        }
        else if (arg == "--lv2")
        {
            parsed.where.format = PluginLocation::Format::lv2;
            parsed.where.lv2Folder = absolute (next());
            haveLv2 = true;
        }
        else if (arg == "--uri")
            parsed.where.lv2Uri = next();
        else if (arg == "--block")
        {
            // The block size is checked as soon as it is read, so the error names --block and not
            // the command.
            parsed.block = next().getIntValue();
            if (! isClickProbeBlockSize (parsed.block))
            {
                error = "--block needs a power of two from 1 to 512";
                return std::nullopt;
            }
        }
        else if (arg == "--in")
            parsed.input = absolute (next());
        else if (parsed.command.isEmpty() && ! arg.startsWith ("-"))
            parsed.command = arg;
        else if (parsed.window.consume (args, i, error))
        {
            if (error.isNotEmpty())
                return std::nullopt;
        }
        else
        {
            error = "unexpected argument \"" + arg + "\"";
            return std::nullopt;
        }
    }

    // Only the first of these problems is reported.
    if (parsed.command.isEmpty())
        error = "no command given";
    else if (haveVst3 == haveLv2)
        error = "give exactly one of --vst3 BUNDLE or --lv2 FOLDER";
    else if (haveLv2 && parsed.where.lv2Uri.isEmpty())
        error = "--lv2 needs --uri URI";

    if (error.isNotEmpty())
        return std::nullopt;
    return parsed;
}

/** Latency as the host sees it once the plug-in's asynchronous report has arrived. */
int settledLatency (HostSession& session)
{
    // 600 ms of running lets the plug-in's asynchronous latency report reach the host before it is
    // read.
    session.run (600);
    return session.plugin().getLatencySamples();
}

bool checkLatency (HostSession& session)
{
    const auto report = [] (const char* phase, int latency)
    { std::cout << "latency\t" << phase << '\t' << latency << '\n'; };

    report ("drive=off", settledLatency (session));

    // 6 dB of drive: the range is 0..24 dB and linear in every format.
    if (! session.set ("In Your Face", 0.25f) || ! session.set ("In Your Face (bypass)", 0.0f))
    {
        std::cout << "FAIL\tno \"In Your Face\" parameters\n";
        return false;
    }
    report ("drive=on", settledLatency (session));
    // The re-prepare comes after the drive=on reading, so the bypassed reading is taken on a
    // freshly prepared instance.
    session.plugin().releaseResources(); session.plugin().prepareToPlay (48000, 512);

    // The results are not checked here because the same names were confirmed above.
    session.set ("In Your Face (bypass)", 1.0f);
    report ("drive=on-bypassed", settledLatency (session));

    session.set ("In Your Face (bypass)", 0.0f);
    session.set ("In Your Face", 0.0f);
    // This line can be compared with the first drive=off reading.
    report ("drive=off-again", settledLatency (session));
    return true;
}

/** Saves `from`, restores into a fresh instance and counts parameters that differ. */
bool checkStateRestore (PluginLoader& loader, const PluginLocation& where, HostSession& from, const char* phase)
{
    from.run (100); // LV2 hands parameter changes over only with a processed block

    juce::MemoryBlock state;
    from.plugin().getStateInformation (state);

    // The second instance comes from the same loader and location, so it passes the same
    // foreign-library check.
    auto created = loader.create (where, HostSession::sampleRate, HostSession::blockSize);
    if (auto* error = std::get_if<juce::String> (&created))
    {
        std::cout << "FAIL\tsecond instance: " << *error << '\n';
        return false;
    }

    // The second instance is destroyed at the end of this function, while the loader owned by run
    // is still alive.
    auto second = std::move (std::get<std::unique_ptr<juce::AudioPluginInstance>> (created));
    int mismatches = 0;
    {
        HostSession to (*second);
        to.plugin().setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        to.run (300); // restored values reach an LV2 host with the next blocks

        const auto expected = from.normalisedValues();
        const auto actual = to.normalisedValues();

        // Different parameter counts are reported as -1 mismatches, which fails the check.
        if (expected.size() != actual.size())
            mismatches = -1;
        else
            for (size_t i = 0; i < expected.size(); ++i)
                if (std::abs (expected[i] - actual[i]) > 1.0e-4f)
                {
                    ++mismatches;
                    // The name is looked up by the same index in the source instance's parameter
                    // list.
                    std::cout << "mismatch\t" << phase << '\t' << i << '\t'
                              << from.plugin().getParameters()[(int) i]->getName (1024) << '\t'
                              << expected[i] << '\t' << actual[i] << '\n';
                }
    }

    std::cout << "state\t" << phase << "\tbytes=" << state.getSize() << "\tmismatches=" << mismatches << '\n';
    // An empty saved state fails even when nothing mismatched.
    return mismatches == 0 && state.getSize() > 0;
}

int runCheck (PluginLoader& loader, const PluginLocation& where, juce::AudioPluginInstance& instance)
{
    bool ok = true;
    printParameters (instance, std::cout);

    HostSession session (instance);
    // One second of processing must come out finite with a peak above 0.01 (about -40 dBFS).
    const auto stats = session.process (1.0);
    std::cout << "process\tfinite=" << (stats.finite ? 1 : 0) << "\tpeak=" << stats.peak
              << "\trms=" << stats.rms << '\n';
    ok = ok && stats.finite && stats.peak > 0.01f;

    // ok is on the right of &&, so every check runs even after an earlier one has failed.
    ok = checkLatency (session) && ok;
    ok = checkStateRestore (loader, where, session, "defaults") && ok;

    // Values that sit on each parameter's step, so both instances hold them exactly.
    const std::pair<const char*, float> changes[] = {
        { "Threshold", 0.5f },  { "Ratio", 2.0f / 3.0f }, { "Width", 0.4f },   { "Polarity", 1.0f },
        { "Mid Freq", 1.0f },   { "Low Freq", 0.5f },     { "Tight", 0.25f }, { "Tame (off)", 0.0f },
    };
    for (const auto& [name, value] : changes)
        if (! session.set (name, value))
        {
            std::cout << "FAIL\tno parameter \"" << name << "\"\n";
            ok = false;
        }
    ok = checkStateRestore (loader, where, session, "changed") && ok;

    std::cout << (ok ? "result\tok\n" : "result\tFAIL\n");
    return ok ? exitOk : exitFailed;
}

int run (const juce::StringArray& args)
{
    // Help is handled before parsing, so -h wins even when other arguments are invalid.
    if (args.contains ("-h") || args.contains ("--help"))
    {
        std::cout << usage;
        return exitOk;
    }

    juce::String error;
    const auto parsed = parse (args, error);
    if (! parsed)
    {
        std::cerr << "corvane-host: " << error << "\n" << usage;
        return exitUsage;
    }

    const auto& command = parsed->command;
    // The command is validated before any plug-in is loaded.
    if (! juce::StringArray { "params", "check", "bypass", "clicks", "gr", "snapshot", "editor-cycle", "window-cost", "render" }.contains (command))
    {
        std::cerr << "corvane-host: unknown command \"" << command << "\"\n" << usage;
        return exitUsage;
    }
    // The gr query is made only for a VST3 location.
    if (command == "gr" && parsed->where.format != PluginLocation::Format::vst3)
    {
        std::cerr << "corvane-host: gr needs --vst3\n";
        return exitUsage;
    }

    // The loader is declared before the instance and so outlives it, as PluginLoader requires.
    PluginLoader loader;
    auto created = loader.create (parsed->where, HostSession::sampleRate, HostSession::blockSize);
    if (auto* failure = std::get_if<juce::String> (&created))
    {
        std::cerr << "corvane-host: " << *failure << '\n';
        return exitFailed;
    }

    auto instance = std::move (std::get<std::unique_ptr<juce::AudioPluginInstance>> (created));
    // Each command that gets past loading prints this line first.
    std::cout << "plugin\t" << instance->getName() << '\t' << instance->getPluginDescription().pluginFormatName
              << '\n';

    if (command == "params")
    {
        printParameters (*instance, std::cout);
        return exitOk;
    }
    if (command == "bypass")
        return probeHostBypass (loader, parsed->where, std::cout) ? exitOk : exitFailed;
    if (command == "clicks")
        return probeClicks (loader, parsed->where, parsed->block, std::cout) ? exitOk : exitFailed;
    // render takes --out, --preset and --set from the window options.
    if (command == "render")
        return runRender (*instance, parsed->window, parsed->input, parsed->block);
    if (command == "snapshot")
        return runSnapshot (*instance, parsed->window);
    if (command == "editor-cycle")
        return runEditorCycle (*instance, parsed->window);
    if (command == "window-cost")
        return runWindowCost (*instance, parsed->window);
    if (command == "gr")
        return probeGainReduction (*instance, parsed->where.vst3Bundle, std::cout) ? exitOk : exitFailed;

    // Every other command has been handled above, so what reaches this point is check.
    return runCheck (loader, parsed->where, *instance);
}

} // namespace

int main (int argc, char* argv[])
{
    // Sets up JUCE's message manager for the whole run; the message-loop pumping relies on it.
    const juce::ScopedJuceInitialiser_GUI juceInit;

    juce::StringArray args;
    // argv[0], the program path, is skipped.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    const auto result = run (args);
    // Flushed before returning so every report line is written out.
    std::cout.flush();
    return result;
}
