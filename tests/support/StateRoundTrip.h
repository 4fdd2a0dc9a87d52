#pragma once

// Shared by the tests and the state fuzzer, so it reports with a text rather than through
// the test framework.

#include "shell/Processor.h"
#include "shell/StateReader.h"
#include "StateBlocks.h"

#include <set>
#include <string>

namespace corvane::test
{

/** Saves `saved`, opens the block in `reopened` (whatever that instance held before) and saves
    that again. Describes the first way this goes wrong: a block the reader refuses, a parameter
    written without a value or not at all, another value after the reopen, or other bytes on
    the second save. Empty when the block reopens exactly. */
inline std::string reopenMismatch (CorvaneProcessor& saved, CorvaneProcessor& reopened)
{
    juce::MemoryBlock block;
    saved.getStateInformation (block);

    const auto entries = vesk::readStateBlock (block.getData(), block.getSize(), "VeskCorvane");
    if (! entries)
        return "the saved block is refused by the reader";
    std::set<std::string> written;
    for (const auto& entry : *entries)
    {
        if (! entry.value)
            return "\"" + entry.id + "\" is saved without a value";
        written.insert (entry.id);
    }
    for (const auto& info : vesk::kParameters)
        if (written.count (info.id) == 0)
            return std::string ("\"") + info.id + "\" is not saved";
    if (entries->size() != vesk::kNumParameters)
        return "a parameter is saved twice or an unknown one is saved";

    reopened.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    for (const auto& info : vesk::kParameters)
    {
        const float before = saved.apvts.getRawParameterValue (info.id)->load();
        const float after = reopened.apvts.getRawParameterValue (info.id)->load();
        if (before != after)
            return std::string ("\"") + info.id + "\" was " + juce::String (before, 9).toStdString()
                   + ", reopens as " + juce::String (after, 9).toStdString();
    }

    juce::MemoryBlock again;
    reopened.getStateInformation (again);
    if (again != block)
        return "the reopened instance saves other bytes:\n" + textOf (block) + "\n" + textOf (again);
    return {};
}

} // namespace corvane::test
