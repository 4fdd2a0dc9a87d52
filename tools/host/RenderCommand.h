#pragma once

#include "EditorCommands.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vesk::host
{

/** render: the plug-in as a host plays a file through it offline. --preset and --set are applied
    first (the preset by the plug-in's own timer), then the instance is prepared at 48 kHz for
    blocks of `blockSize` and fed `input` in full blocks and one shorter last one.
    Both files are raw 32-bit floats in the machine's byte order, stereo, interleaved
    (left, right, left, ...), so another program can compare the output sample for sample.
    The settings are made with the message loop running and no blocks played, so the render starts
    from a freshly prepared instance; an LV2 plug-in takes host changes only with a block, so there
    they arrive with the render's first block. */
int runRender (juce::AudioPluginInstance& instance, const WindowOptions& options, const juce::File& input,
               int blockSize);

} // namespace vesk::host
