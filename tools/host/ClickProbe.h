#pragma once

#include "PluginLoader.h"

#include <ostream>

namespace vesk::host
{

/** Clicks at parameter changes made the way a host makes them: between blocks of one size, through
    the hosted parameters (a VST3 or LV2 plug-in gets each change with the next block). For each change
    in a table (polarity, input, output, width, stage switches) a fresh instance plays a 100 Hz and a
    3 kHz sine; the change lands on a peak of the sine and goes back later. One line per change:
    - "step100", "step3k": the largest step between two output samples at the change against the
      steady output's own largest step, with either sine;
    - "high3k": the peak of the output above 12 kHz at the change against its steady level, with the
      3 kHz sine.
    Returns false when a ratio exceeds 3 or loading fails. */
bool probeClicks (PluginLoader& loader, const PluginLocation& where, int blockSize, std::ostream& out);

/** Block sizes the probe can run: the changes fall on block boundaries, which are multiples of 512. */
bool isClickProbeBlockSize (int blockSize);

} // namespace vesk::host
