#include "shell/Processor.h"

// The plug-in wrappers create one processor per instance through this function.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaneProcessor();
}
