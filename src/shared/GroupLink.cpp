/*
 * Keeps a set of parameters equal across instances through a process-wide GroupStore, chosen by
 * the rounded "link" parameter. The constructor caches each linked ID's raw value and parameter
 * object in ID order, which must match the store's value order, then starts the timer that does
 * all the work. On each tick, while the group is unchanged, local edits are published to the
 * store, or a newer store version is adopted. A group change instead leaves the old store and
 * joins the new one. `last` holds the values as last published or adopted, so neither direction
 * echoes the other.
 */
#include "shared/GroupLink.h"

#include <cmath>

namespace vesk
{

namespace
{
    constexpr int kTimerMs = 66;
    constexpr int kGroupCount = 4;
}

GroupLink::GroupLink (juce::AudioProcessorValueTreeState& treeState, StoreAccessor accessor, juce::StringArray linkedIds)
    : state (treeState),
      storeFor (std::move (accessor)),
      ids (std::move (linkedIds)),
      linkValue (treeState.getRawParameterValue ("link"))
{
    for (const auto& paramId : ids)
    {
        values.push_back (state.getRawParameterValue (paramId));
        params.push_back (state.getParameter (paramId));
    }

    last.assign ((std::size_t) ids.size(), 0.0f);
    startTimer (kTimerMs);
}

GroupLink::~GroupLink()
{
    stopTimer();

    // Dropping the count lets the next member to join an emptied group publish its own values
    // instead of adopting stale ones.
    if (store != nullptr)
        --store->users;
}

float GroupLink::currentValue (std::size_t i) const noexcept
{
    return values[i] != nullptr ? values[i]->load() : 0.0f;
}

bool GroupLink::changedLocally() const noexcept
{
    for (std::size_t i = 0; i < values.size(); ++i)
        if (currentValue (i) != last[i])        // also true for NaN
            return true;

    return false;
}

void GroupLink::publish()
{
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        last[i] = currentValue (i);
        store->values[i].exchange (last[i]);
    }

    // fetch_add returns the old version, so adding one records our own publish as already seen and
    // it is not adopted back next tick.
    seenVersion = store->version.fetch_add (1) + 1;
}

void GroupLink::adopt()
{
    // The version is read before the values, so a publish that lands during the loop leaves a
    // newer version and triggers another adopt on the next tick.
    const auto version = store->version.load();

    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const auto wanted = store->values[i].load();
        if (params[i] != nullptr && wanted != currentValue (i))
        {
            // A whole gesture per value, so a host recording in touch or latch mode writes it.
            params[i]->beginChangeGesture();
            params[i]->setValueNotifyingHost (params[i]->convertTo0to1 (wanted));
            params[i]->endChangeGesture();
        }
    }

    // Read back after setting (the range may snap), so adopting is never
    // mistaken for a local change and echoed to the group.
    for (std::size_t i = 0; i < values.size(); ++i)
        last[i] = currentValue (i);

    seenVersion = version;
}

void GroupLink::timerCallback()
{
    const auto raw = linkValue != nullptr ? linkValue->load() : 0.0f;
    // For example, a raw 2.4 gives 2 (group B), while 0.5 and 2.5 round to the even numbers 0
    // (off) and 2.
    const auto rounded = (int) std::nearbyint (raw);    // halves to even
    const auto wanted = juce::jlimit (0, kGroupCount, rounded);

    if (wanted == group)
    {
        if (store == nullptr)
            return;

        if (changedLocally())
            publish();
        else if (store->version.load() != seenVersion)
            adopt();

        return;
    }

    if (store != nullptr)
    {
        --store->users;
        store = nullptr;
    }

    group = wanted;
    if (rounded <= 0)
        return;

    // Groups 1 to 4 map to store indices 0 to 3.
    store = &storeFor (group - 1);
    jassert (store->values.size() == values.size());
    const auto previousUsers = store->users.fetch_add (1);

    // The first member of an empty group imposes its values; later members take the group's
    // values.
    if (previousUsers == 0)
        publish();
    else
        adopt();
}

} // namespace vesk
