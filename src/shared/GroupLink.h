#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace vesk
{

/** The shared values of one link group, process-wide. */
struct GroupStore
{
    std::vector<std::atomic<float>> values;   // plain parameter values, in the linked-ID order
    std::atomic<uint32_t> version { 0 };      // bumped on every publish
    std::atomic<int> users { 0 };             // members currently joined
};

/** Keys this product's stores apart from other products of the maker loaded
    in the same process: its two-letter code read as a 16-bit number. */
constexpr int kCorvaneGroupKey = 17238;

/** Store `index` (clamped to 0..3, groups A to D) of product `Product`, sized
    for `count` linked parameters. Resizing clears it; in practice that happens
    once, on first use. The stores live until process exit. */
template <int Product>
GroupStore& groupStore (int index, int count)
{
    static std::array<GroupStore, 4> stores;
    static juce::CriticalSection lock;

    auto& store = stores[(std::size_t) juce::jlimit (0, 3, index)];
    const juce::ScopedLock sl (lock);

    if ((int) store.values.size() != count)
    {
        store.values = std::vector<std::atomic<float>> ((std::size_t) juce::jmax (0, count));
        for (auto& v : store.values)
            v.store (0.0f);
        store.version = 0;
        store.users = 0;
    }

    return store;
}

//==============================================================================
/** Keeps the linked parameters of every instance in the same group equal.
    On a 66 ms message-thread timer it publishes local changes to the group's
    store or adopts the store's newer values. The first member of an empty
    group imposes its settings; later members adopt. The last publisher wins;
    leaving a group keeps the current values. */
class GroupLink : private juce::Timer
{
public:
    using StoreAccessor = std::function<GroupStore& (int groupIndex)>;

    /** `state` must hold a "link" choice ("Off", "A".."D") and every ID in `ids`. */
    GroupLink (juce::AudioProcessorValueTreeState& state, StoreAccessor storeFor, juce::StringArray ids);
    ~GroupLink() override;

    /** One synchronisation step; the timer calls it every 66 ms. */
    void timerCallback() override;

    /** 0 = not linked, 1..4 = A..D. */
    int currentGroup() const noexcept { return group; }

private:
    bool changedLocally() const noexcept;
    float currentValue (std::size_t i) const noexcept;
    void publish();
    void adopt();

    juce::AudioProcessorValueTreeState& state;
    StoreAccessor storeFor;
    const juce::StringArray ids;
    std::atomic<float>* linkValue = nullptr;
    std::vector<std::atomic<float>*> values;
    std::vector<juce::RangedAudioParameter*> params;
    std::vector<float> last;
    GroupStore* store = nullptr;
    int group = 0;
    uint32_t seenVersion = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GroupLink)
};

} // namespace vesk
