#include "EditorCommands.h"

#include "HostedParameters.h"
#include "RealtimePlayback.h"
#include "WindowCapture.h"
#include "support/RealtimeGuard.h"

#include "AssignmentText.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <variant>
#include <vector>
#include <iostream>

#include <unistd.h>

namespace vesk::host
{
namespace
{

constexpr int exitOk = 0, exitFailed = 1, exitUsage = 2;
constexpr int blockSize = 512;

enum Phase
{
    closedPhase = 0, // audio only, the window never opened
    cyclingPhase,    // windows opened, shown, resized and closed
    openPhase,       // one window kept open
    afterPhase       // after the last window closed
};

void pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** The editor as a host shows it: a top-level window on the desktop, closed by deleting it. */
class OpenEditor
{
public:
    explicit OpenEditor (juce::AudioPluginInstance& instance)
        : editor (instance.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    ~OpenEditor()
    {
        if (editor == nullptr)
            return;

        // JUCE's XEmbedComponent (the host side of an embedded plug-in window) answers a
        // ConfigureNotify with MessageManager::callAsync capturing its raw `this`: deleting it
        // with such a message queued crashes. Take the window off the desktop and let queued
        // messages run first, as a host's window close does before it destroys the editor.
        editor->removeFromDesktop();
        pump (50);
        editor.reset();
    }

    OpenEditor (const OpenEditor&) = delete;
    OpenEditor& operator= (const OpenEditor&) = delete;

    juce::AudioProcessorEditor* get() const { return editor.get(); }

private:
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

int channelsOf (const juce::AudioPluginInstance& instance)
{
    return juce::jmax (instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels(), 1);
}

std::unique_ptr<RealtimePlayback> startPlayback (juce::AudioPluginInstance& instance, const WindowOptions& options)
{
    auto loaded = loadPlaybackSource (options.audio, channelsOf (instance));
    if (auto* error = std::get_if<juce::String> (&loaded))
    {
        std::cerr << "corvane-host: " << *error << '\n';
        return nullptr;
    }
    auto& [audio, rate] = std::get<0> (loaded);
    auto playback = std::make_unique<RealtimePlayback> (instance, std::move (audio), rate, blockSize);
    playback->start();
    return playback;
}

/** Preset first, given time to be applied by the plug-in's own timer, then every --set. */
bool applyOptions (juce::AudioPluginInstance& instance, const WindowOptions& options)
{
    if (options.preset.isNotEmpty())
    {
        // A new instance adopts whatever preset it starts with on its first timer tick;
        // a user picks one later, once the plug-in runs.
        pump (400);
        if (const auto error = pickPreset (instance, options.preset))
        {
            std::cerr << "corvane-host: " << *error << '\n';
            return false;
        }
        pump (500);
    }
    if (const auto error = applySettings (instance, options.settings))
    {
        std::cerr << "corvane-host: " << *error << '\n';
        return false;
    }
    pump (200);
    return true;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    juce::TemporaryFile temporary (file);
    {
        juce::FileOutputStream stream (temporary.getFile());
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

/** Pixels that changed between consecutive frames, and the rows they lie in. */
struct Motion
{
    int pixels = 0;
    std::vector<bool> changedRows;

    void add (const juce::Image& before, const juce::Image& after)
    {
        changedRows.resize ((size_t) after.getHeight(), false);
        if (before.getBounds() != after.getBounds())
        {
            pixels += after.getWidth() * after.getHeight();
            std::fill (changedRows.begin(), changedRows.end(), true);
            return;
        }
        for (int y = 0; y < after.getHeight(); ++y)
            for (int x = 0; x < after.getWidth(); ++x)
                if (before.getPixelAt (x, y) != after.getPixelAt (x, y))
                {
                    ++pixels;
                    changedRows[(size_t) y] = true;
                }
    }

    /** "first-last" for each run of changed rows. */
    juce::String rowRuns() const
    {
        juce::StringArray runs;
        int runStart = -1;
        for (int y = 0; y <= (int) changedRows.size(); ++y)
        {
            const bool changed = y < (int) changedRows.size() && changedRows[(size_t) y];
            if (changed && runStart < 0)
                runStart = y;
            else if (! changed && runStart >= 0)
            {
                runs.add (juce::String (runStart) + "-" + juce::String (y - 1));
                runStart = -1;
            }
        }
        return runs.joinIntoString (",");
    }
};

/** True when one colour covers nearly all of a coarse grid of pixels: an embedded plug-in
    window that has not drawn yet (black, perhaps with a few pixels of its host around it). */
bool isBlank (const juce::Image& image)
{
    std::map<juce::uint32, int> counts;
    int samples = 0;
    for (int y = 0; y < image.getHeight(); y += 5)
        for (int x = 0; x < image.getWidth(); x += 5, ++samples)
            ++counts[image.getPixelAt (x, y).getARGB()];

    int most = 0;
    for (const auto& [colour, count] : counts)
        most = juce::jmax (most, count);
    return most * 50 >= samples * 49;
}

/** The window's picture once it shows something within `limitMs`. The first window on a fresh
    X server can take a few seconds to draw (the plug-in's fonts and caches warm up), and many
    times that in a sanitizer build on a loaded machine; a DAW's user would simply wait for it
    too. The wait ends at the first drawn picture, so a long limit costs nothing when all is well. */
std::optional<juce::Image> captureWhenDrawn (juce::Component& window, int limitMs = 60000)
{
    constexpr int pauseMs = 200;
    for (int waited = 0;; waited += pauseMs)
    {
        if (auto image = captureWindow (window); image && ! isBlank (*image))
            return image;
        if (waited >= limitMs)
            break;
        pump (pauseMs);
    }
    std::cerr << "corvane-host: the window showed nothing for " << limitMs / 1000 << " s\n";
    return std::nullopt;
}

/** Opens the plug-in's window into `window` and returns its first picture, or nothing if it
    never draws. JUCE's LV2 hosting sizes the X window it embeds the plug-in's window in from the
    plug-in window's size when it first sees it, and then from its resize events; when the
    plug-in resizes its new window in between (more likely on a loaded machine), that event is
    missed and the plug-in's window stays inside a 1 x 1 parent, so nothing shows. A user would
    close the window and open it again; so does this, a few times, and says how often. */
std::optional<juce::Image> openUntilDrawn (std::optional<OpenEditor>& window, juce::AudioPluginInstance& instance)
{
    constexpr int attempts = 5, limitMs = 15000;
    for (int attempt = 0; attempt < attempts; ++attempt)
    {
        window.reset();
        window.emplace (instance);
        if (window->get() == nullptr)
            return std::nullopt;
        if (auto image = captureWhenDrawn (*window->get(), limitMs))
        {
            if (attempt > 0)
                std::cout << "reopened\t" << attempt << '\n';
            return image;
        }
    }
    return std::nullopt;
}

void reportPhase (const RealtimePlayback& playback, int phase, const char* name)
{
    const auto c = playback.counts (phase);
    std::cout << "rt\t" << name << "\tblocks=" << c.blocks << "\tviolations=" << c.violations
              << "\tworst=" << c.worstBlock << "\tfewest=" << c.fewest << "\tfinite=" << (c.finite ? 1 : 0) << "\tpeak=" << c.peak << '\n';
}

/** Host-side resizes, as a user dragging the window corner would, within the editor's limits. */
void resizeWithinLimits (juce::AudioProcessorEditor& editor)
{
    if (! editor.isResizable())
        return;

    const auto original = editor.getBounds();
    juce::Rectangle<int> bounds = original.withSize (original.getWidth() * 3 / 4, original.getHeight() * 3 / 4);
    if (auto* constrainer = editor.getConstrainer())
        constrainer->checkBounds (bounds, original, { 0, 0, 4096, 4096 }, false, false, true, true);
    editor.setBounds (bounds);
    pump (60);
    editor.setBounds (original);
}

/** Checks for a display, starts the audio thread and applies --preset and --set; or
    returns the exit code for what went wrong. */
std::variant<std::unique_ptr<RealtimePlayback>, int> startWithAudio (juce::AudioPluginInstance& instance,
                                                                     const WindowOptions& options)
{
    if (! haveDisplay())
    {
        std::cerr << "corvane-host: no X display; run under a virtual display (xvfb-run)\n";
        return exitFailed;
    }
    tolerateXErrors();

    auto playback = startPlayback (instance, options);
    if (playback == nullptr)
        return exitFailed;
    if (! applyOptions (instance, options))
        return exitUsage;
    return playback;
}

} // namespace
} // namespace vesk::host

namespace juce
{
// The framework's own step of its message loop (juce_linux_Messaging.cpp): with `false` it
// blocks until a message or a watched file descriptor (the plug-in's, X's) is ready.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace vesk::host
{
namespace
{

/** Runs the message loop for `milliseconds` as an application's loop runs: asleep until
    something is due. The polling loop of pump() wakes every millisecond, which alone costs
    a few percent of a core and would hide what the plug-in costs. */
void runIdle (int milliseconds)
{
    bool done = false;
    juce::Timer::callAfterDelay (milliseconds, [&done] { done = true; });
    while (! done)
        juce::dispatchNextMessageOnSystemQueue (false);
}

/** CPU time (user + system, in clock ticks) of one of this process's threads, or of the whole
    process for tid 0, as /proc reports it: what a host pays, whoever's code runs there. */
long long cpuTicks (long tid)
{
    const auto path = tid != 0 ? "/proc/self/task/" + juce::String (tid) + "/stat" : juce::String ("/proc/self/stat");
    const auto stat = juce::File (path).loadFileAsString();
    // Fields after the command name, which is in parentheses and may hold spaces.
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), true);
    // Field 14 (utime) and 15 (stime) of the whole line are 11 and 12 after the name.
    return fields.size() > 13 ? fields[12].getLargeIntValue() + fields[13].getLargeIntValue() : -1;
}

/** How many times a thread of this process has been switched out: mostly each sleep in the
    message loop, so the rate says how often the loop wakes. */
long long contextSwitches (long tid)
{
    long long total = 0;
    for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/self/task/" + juce::String (tid) + "/status").loadFileAsString()))
        if (line.contains ("ctxt_switches:"))
            total += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();
    return total;
}

/** Runs the message loop for `seconds` and says what the message thread (this one) and the
    whole process spent meanwhile, in percent of one core, and how often the loop woke. */
void measureCpu (const char* phase, double seconds)
{
    const auto messageThread = static_cast<long> (::getpid()); // the main thread's tid is the pid
    const auto ticksPerSecond = static_cast<double> (::sysconf (_SC_CLK_TCK));
    const auto switches0 = contextSwitches (messageThread);
    const auto message0 = cpuTicks (messageThread), process0 = cpuTicks (0);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    runIdle (juce::roundToInt (seconds * 1000.0));
    const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    const auto percent = [&] (long long ticks) { return 100.0 * static_cast<double> (ticks) / ticksPerSecond / elapsed; };

    std::cout << "cpu\t" << phase << "\tmessage=" << juce::String (percent (cpuTicks (messageThread) - message0), 2)
              << "\tprocess=" << juce::String (percent (cpuTicks (0) - process0), 2) << "\tseconds="
              << juce::String (elapsed, 1) << "\twakeups="
              << juce::roundToInt (static_cast<double> (contextSwitches (messageThread) - switches0) / elapsed) << std::endl;
}

} // namespace

int runWindowCost (juce::AudioPluginInstance& instance, const WindowOptions& options)
{
    auto started = startWithAudio (instance, options);
    if (auto* exitCode = std::get_if<int> (&started))
        return *exitCode;
    auto& playback = std::get<std::unique_ptr<RealtimePlayback>> (started);
    const auto seconds = options.seconds;

    // What the plug-in costs the message thread with no window at all: its own timers.
    pump (1000);
    measureCpu ("closed", seconds);

    // What an empty window of the host's costs it: the framework's own peer (it repaints on
    // a display-rate timer) is the host's part of every figure with the plug-in's window.
    {
        juce::Component empty;
        empty.setSize (884, 859);
        empty.addToDesktop (0);
        empty.setVisible (true);
        pump (1000);
        measureCpu ("host-window", seconds);
        empty.removeFromDesktop();
        pump (100);
    }

    bool ok = false;
    {
        std::optional<OpenEditor> window;
        const bool drawn = openUntilDrawn (window, instance).has_value();
        if (auto* editor = window->get(); editor != nullptr && drawn)
        {
            pump (2000);
            measureCpu ("playing", seconds);

            // Long enough for the rings to empty and the falling curves to settle.
            playback->setSilent (true);
            pump (4000);
            measureCpu ("silence", seconds);
            playback->setSilent (false);

            // Hidden while playing, as a host that hides its window leaves it.
            pump (1000);
            ok = setWindowMapped (*editor, false);
            pump (2000);
            measureCpu ("hidden", seconds);
            ok = setWindowMapped (*editor, true) && ok;
            pump (1000);
            ok = ok && captureWhenDrawn (*editor).has_value();
        }
        else
        {
            std::cerr << "corvane-host: the window did not open\n";
        }
    }
    playback->stop();
    reportPhase (*playback, closedPhase, "window-cost");

    std::cout << (ok ? "result\tok\n" : "result\tFAIL\n");
    return ok ? exitOk : exitFailed;
}

bool WindowOptions::consume (const juce::StringArray& args, int& i, juce::String& error)
{
    const auto& arg = args[i];
    const auto next = [&]() -> std::optional<juce::String>
    {
        if (i + 1 >= args.size())
            return std::nullopt;
        return args[++i];
    };
    const auto absolute = [] (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };

    if (arg == "--out" || arg == "--wav")
    {
        const auto value = next();
        if (! value || value->isEmpty())
            error = arg + " needs a file";
        else
            (arg == "--out" ? out : audio) = absolute (*value);
    }
    else if (arg == "--seconds")
    {
        const auto value = next();
        const auto number = value ? render::parseNumber (*value) : std::nullopt;
        if (! number || *number < 0.1 || *number > 600.0)
            error = "--seconds needs a number from 0.1 to 600";
        else
            seconds = *number;
    }
    else if (arg == "--cycles")
    {
        const auto value = next();
        const auto number = value ? render::parseNumber (*value) : std::nullopt;
        if (! number || *number < 1 || *number > 1000 || *number != std::floor (*number))
            error = "--cycles needs a whole number from 1 to 1000";
        else
            cycles = static_cast<int> (*number);
    }
    else if (arg == "--preset")
    {
        const auto value = next();
        if (! value || value->trim().isEmpty())
            error = "--preset needs a preset name";
        else
            preset = value->trim();
    }
    else if (arg == "--set")
    {
        const auto value = next();
        const auto assignment = value ? render::splitAssignment (*value) : std::nullopt;
        if (! assignment)
            error = "--set needs ID=VALUE";
        else
            settings.push_back (*assignment);
    }
    else
    {
        return false;
    }
    return true;
}

int runSnapshot (juce::AudioPluginInstance& instance, const WindowOptions& options)
{
    if (options.out == juce::File())
    {
        std::cerr << "corvane-host: snapshot needs --out FILE.png\n";
        return exitUsage;
    }
    auto started = startWithAudio (instance, options);
    if (auto* exitCode = std::get_if<int> (&started))
        return *exitCode;
    auto& playback = std::get<std::unique_ptr<RealtimePlayback>> (started);

    bool ok = false;
    {
        std::optional<OpenEditor> window;
        const bool drawn = openUntilDrawn (window, instance).has_value();
        if (auto* editor = window->get())
        {
            pump (juce::roundToInt (options.seconds * 1000.0));
            std::cout << "window\t" << editor->getWidth() << '\t' << editor->getHeight() << '\n';

            if (const auto image = drawn ? captureWhenDrawn (*editor) : std::nullopt)
            {
                ok = writePng (*image, options.out);
                std::cout << "snapshot\t" << image->getWidth() << '\t' << image->getHeight() << '\t'
                          << options.out.getFullPathName() << '\n';
            }
        }
        else
        {
            std::cerr << "corvane-host: the plug-in returned no editor\n";
        }
    }
    playback->stop();
    reportPhase (*playback, closedPhase, "snapshot");

    std::cout << (ok ? "result\tok\n" : "result\tFAIL\n");
    return ok ? exitOk : exitFailed;
}

int runEditorCycle (juce::AudioPluginInstance& instance, const WindowOptions& options)
{
    auto started = startWithAudio (instance, options);
    if (auto* exitCode = std::get_if<int> (&started))
        return *exitCode;
    auto& playback = std::get<std::unique_ptr<RealtimePlayback>> (started);

    // About a second of audio with no window, as the reference for what the host's
    // plug-in wrapper itself does on the audio thread.
    playback->setPhase (closedPhase);
    bool ok = playback->pumpUntilPlayed (90, 10000);

    playback->setPhase (cyclingPhase);
    int opened = 0;
    bool resizable = false;
    for (int round = 0; round < options.cycles; ++round)
    {
        OpenEditor window (instance);
        if (auto* editor = window.get())
        {
            ++opened;
            pump (120);
            resizable = resizable || editor->isResizable();
            resizeWithinLimits (*editor);
            pump (40);
        }
        ok = ok && instance.getActiveEditor() == window.get();
    }
    ok = ok && instance.getActiveEditor() == nullptr;
    std::cout << "cycle\topened=" << opened << "\tof=" << options.cycles << "\tresizable=" << (resizable ? 1 : 0) << '\n';

    playback->setPhase (openPhase);
    {
        std::optional<OpenEditor> window;
        const bool drawn = openUntilDrawn (window, instance).has_value();
        if (auto* editor = window->get(); editor != nullptr && drawn)
        {
            // Frames 0.3 s apart over 1.5 s: the demo phrase has short pauses, so one pair
            // alone could fall into one and show a scope at rest.
            pump (1000);
            auto previous = captureWhenDrawn (*editor);
            Motion motion;
            for (int frame = 0; frame < 5 && previous; ++frame)
            {
                pump (300);
                auto next = captureWhenDrawn (*editor);
                if (next)
                    motion.add (*previous, *next);
                previous = std::move (next);
            }
            std::cout << "window\t" << editor->getWidth() << '\t' << editor->getHeight() << '\n';
            if (previous)
                std::cout << "motion\tpixels=" << motion.pixels << "\theight=" << previous->getHeight()
                          << "\trows=" << motion.rowRuns() << '\n';
        }
    }

    playback->setPhase (afterPhase);
    ok = playback->pumpUntilPlayed (30, 5000) && ok;
    playback->stop();

    reportPhase (*playback, closedPhase, "closed");
    reportPhase (*playback, cyclingPhase, "cycling");
    reportPhase (*playback, openPhase, "open");
    reportPhase (*playback, afterPhase, "after");
    if (corvane::test::RealtimeGuard::violations() > 0)
        std::cout << "rt-first\t" << corvane::test::RealtimeGuard::firstViolation() << "\n"
                  << corvane::test::RealtimeGuard::firstBacktrace() << '\n';

    ok = ok && opened == options.cycles;
    std::cout << (ok ? "result\tok\n" : "result\tFAIL\n");
    return ok ? exitOk : exitFailed;
}

} // namespace vesk::host
