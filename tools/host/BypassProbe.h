#pragma once

#include "PluginLoader.h"

#include <ostream>

namespace vesk::host
{

/** Checks the host's own bypass (the VST3 host bypass, LV2's lv2:enabled) with "In Your Face"
    in use, as a DAW drives it through the hosted instance's bypass parameter:
    - "bypass lag": where the host-bypassed output of a click train lines up with the
      unbypassed output (0 when the reported latency is kept);
    - "bypass own": the largest difference between the host-bypassed output and the output
      with the plug-in's own "Bypass" on (they should be the same processing);
    - "bypass toggle": a sine with the host bypass switched on and off mid-stream: the
      largest step between two output samples against the steady output's own largest step,
      and the longest run of silent samples after the start. */
bool probeHostBypass (PluginLoader& loader, const PluginLocation& where, std::ostream& out);

} // namespace vesk::host
