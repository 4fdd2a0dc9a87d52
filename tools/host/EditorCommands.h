#pragma once

#include "PluginLoader.h"

#include <optional>
#include <utility>
#include <vector>

namespace vesk::host
{

/** The options of the commands that open the plug-in's window. */
struct WindowOptions
{
    juce::File out;                                              // snapshot: the PNG to write
    juce::File audio;                                            // WAV/AIFF to play; none: the demo phrase
    double seconds = 1.5;                                        // how long the window runs before its picture
    int cycles = 20;                                             // editor-cycle: open/close rounds
    juce::String preset;                                         // factory preset to pick first
    std::vector<std::pair<juce::String, juce::String>> settings; // --set ID=VALUE, in order

    /** Takes the option at args[i] (and its value) if it is one of these; advances i.
        Returns false, with `error` empty, for an option that is not a window option. */
    bool consume (const juce::StringArray& args, int& i, juce::String& error);
};

/** snapshot: plays audio through the instance on an audio thread, opens its editor on the
    desktop, lets it run, writes a PNG of the window at the size the host gets. */
int runSnapshot (juce::AudioPluginInstance& instance, const WindowOptions& options);

/** editor-cycle: while audio plays, opens, shows, resizes (where the editor allows) and
    closes the editor many times, then keeps it open; reports what the audio thread did in
    each phase and whether the window changes while audio plays. */
int runEditorCycle (juce::AudioPluginInstance& instance, const WindowOptions& options);

/** window-cost: the message thread's and the process's CPU, in percent of one core, over
    --seconds each: audio playing with no window, then with the window open, on silence, and
    with the window unmapped behind the editor's back. */
int runWindowCost (juce::AudioPluginInstance& instance, const WindowOptions& options);

} // namespace vesk::host
