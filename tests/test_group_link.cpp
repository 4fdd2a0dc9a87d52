#include "shared/GroupLink.h"
#include "support/MessageLoop.h"
#include "support/SilentProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

namespace
{
using corvane::test::pump;
using corvane::test::pumpUntil;

// A tiny processor with three linked parameters, one that stays local ("in")
// and the "link" choice, so several instances can be linked in one process.
class LinkedFixture : public corvane::test::SilentProcessor
{
public:
    explicit LinkedFixture (vesk::GroupLink::StoreAccessor accessor)
        : SilentProcessor ("fixture", BusesProperties()),
          apvts (*this, nullptr, "Fixture", layout()),
          link (apvts, std::move (accessor), { "hpf", "mix", "thr" })
    {
    }

    static juce::AudioProcessorValueTreeState::ParameterLayout layout()
    {
        juce::AudioProcessorValueTreeState::ParameterLayout l;
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "hpf", 1 }, "hpf",
                                                            juce::NormalisableRange<float> (20.0f, 400.0f), 80.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "mix", 1 }, "mix",
                                                            juce::NormalisableRange<float> (0.0f, 100.0f), 100.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "thr", 1 }, "thr",
                                                            juce::NormalisableRange<float> (-60.0f, 0.0f), -20.0f));
        l.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "in", 1 }, "in",
                                                            juce::NormalisableRange<float> (-24.0f, 24.0f), 0.0f));
        l.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "link", 1 }, "link",
                                                             juce::StringArray { "Off", "A", "B", "C", "D" }, 0));
        return l;
    }

    void set (const char* id, float plain)
    {
        auto* p = apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    float get (const char* id) const { return apvts.getRawParameterValue (id)->load(); }

    juce::AudioProcessorValueTreeState apvts;
    vesk::GroupLink link;
};

enum Link { Off = 0, A = 1, B = 2, C = 3, D = 4 };

// Each test keys its own stores: they live for the whole process.
template <int Key>
std::unique_ptr<LinkedFixture> makeInstance()
{
    return std::make_unique<LinkedFixture> ([] (int index) -> vesk::GroupStore& { return vesk::groupStore<Key> (index, 3); });
}

template <int Key>
vesk::GroupStore& storeOf (int group) { return vesk::groupStore<Key> (group - 1, 3); }

//==============================================================================
TEST (GroupLink, FirstMemberImposesSecondAdoptsThroughRealTimers)
{
    auto x = makeInstance<101>();
    auto y = makeInstance<101>();
    x->set ("hpf", 120.0f);  x->set ("mix", 40.0f);
    y->set ("hpf", 300.0f);  y->set ("mix", 90.0f);

    x->set ("link", A);
    ASSERT_TRUE (pumpUntil ([&] { return x->link.currentGroup() == A; }));
    y->set ("link", A);
    ASSERT_TRUE (pumpUntil ([&] { return y->link.currentGroup() == A; }));

    EXPECT_FLOAT_EQ (x->get ("hpf"), 120.0f);
    EXPECT_FLOAT_EQ (x->get ("mix"), 40.0f);
    EXPECT_FLOAT_EQ (y->get ("hpf"), 120.0f);
    EXPECT_FLOAT_EQ (y->get ("mix"), 40.0f);
    EXPECT_EQ (storeOf<101> (A).users.load(), 2);

    // Linked changes travel, the local ones do not.
    x->set ("thr", -35.0f);
    x->set ("in", 6.0f);
    EXPECT_TRUE (pumpUntil ([&] { return y->get ("thr") == -35.0f; }));
    pump (300);
    EXPECT_FLOAT_EQ (y->get ("in"), 0.0f);
    EXPECT_FLOAT_EQ (x->get ("in"), 6.0f);

    // And back the other way.
    y->set ("mix", 12.0f);
    EXPECT_TRUE (pumpUntil ([&] { return x->get ("mix") == 12.0f; }));

    // Settled: nobody echoes what it adopted.
    pump (200);
    const auto version = storeOf<101> (A).version.load();
    pump (400);
    EXPECT_EQ (storeOf<101> (A).version.load(), version);
}

TEST (GroupLink, AChangeNeedsOneTickToPublishAndOneToAdopt)
{
    auto x = makeInstance<102>();
    auto y = makeInstance<102>();
    x->set ("link", A);
    y->set ("link", A);
    x->link.timerCallback();
    y->link.timerCallback();

    x->set ("hpf", 250.0f);
    y->link.timerCallback();                  // nothing published yet
    EXPECT_FLOAT_EQ (y->get ("hpf"), 80.0f);
    x->link.timerCallback();                  // publish
    y->link.timerCallback();                  // adopt
    EXPECT_FLOAT_EQ (y->get ("hpf"), 250.0f);

    // Adopting is not a local change: y's next tick publishes nothing.
    const auto version = storeOf<102> (A).version.load();
    y->link.timerCallback();
    x->link.timerCallback();
    EXPECT_EQ (storeOf<102> (A).version.load(), version);
}

TEST (GroupLink, LastPublisherWinsForEveryParameter)
{
    auto x = makeInstance<103>();
    auto y = makeInstance<103>();
    x->set ("link", B);
    y->set ("link", B);
    ASSERT_TRUE (pumpUntil ([&] { return x->link.currentGroup() == B && y->link.currentGroup() == B; }));
    pump (200);

    // Different parameters changed in both members within one tick window.
    x->set ("hpf", 333.0f);
    y->set ("mix", 22.0f);
    pump (600);

    EXPECT_FLOAT_EQ (x->get ("hpf"), y->get ("hpf"));
    EXPECT_FLOAT_EQ (x->get ("mix"), y->get ("mix"));
    const bool xWon = x->get ("hpf") == 333.0f && x->get ("mix") == 100.0f;
    const bool yWon = x->get ("hpf") == 80.0f && x->get ("mix") == 22.0f;
    EXPECT_TRUE (xWon != yWon) << "hpf " << x->get ("hpf") << " mix " << x->get ("mix");

    // The same with explicit ticks: y publishes after x, so x's change is undone in both.
    x->set ("thr", -10.0f);
    y->set ("mix", 55.0f);
    x->link.timerCallback();
    y->link.timerCallback();
    x->link.timerCallback();
    EXPECT_FLOAT_EQ (x->get ("mix"), 55.0f);
    EXPECT_FLOAT_EQ (x->get ("thr"), y->get ("thr"));
    EXPECT_NE (x->get ("thr"), -10.0f);
}

TEST (GroupLink, SwitchingGroupsAdoptsTheNewGroupAndLeavesTheOldAlone)
{
    auto x = makeInstance<104>();
    auto y = makeInstance<104>();
    auto z = makeInstance<104>();
    x->set ("hpf", 100.0f);
    y->set ("hpf", 200.0f);
    z->set ("hpf", 300.0f);

    x->set ("link", A);  x->link.timerCallback();
    y->set ("link", A);  y->link.timerCallback();
    z->set ("link", B);  z->link.timerCallback();
    ASSERT_FLOAT_EQ (y->get ("hpf"), 100.0f);

    // One tick of x's leaves A and joins B; y and z tick as well, as their timers would.
    x->set ("link", B);
    x->link.timerCallback();
    y->link.timerCallback();
    z->link.timerCallback();
    ASSERT_EQ (x->link.currentGroup(), B);
    EXPECT_FLOAT_EQ (x->get ("hpf"), 300.0f);       // adopted B's settings
    EXPECT_FLOAT_EQ (y->get ("hpf"), 100.0f);       // A is untouched
    EXPECT_EQ (storeOf<104> (A).users.load(), 1);
    EXPECT_EQ (storeOf<104> (B).users.load(), 2);

    // A change in B reaches B's other member and never the old group, whoever ticks first.
    x->set ("mix", 5.0f);
    y->link.timerCallback();
    x->link.timerCallback();
    z->link.timerCallback();
    y->link.timerCallback();
    EXPECT_FLOAT_EQ (z->get ("mix"), 5.0f);
    EXPECT_FLOAT_EQ (y->get ("mix"), 100.0f);
}

TEST (GroupLink, LeavingKeepsValuesAndStopsFollowing)
{
    auto x = makeInstance<105>();
    auto y = makeInstance<105>();
    x->set ("thr", -42.0f);
    x->set ("link", D);  x->link.timerCallback();
    y->set ("link", D);  y->link.timerCallback();
    ASSERT_FLOAT_EQ (y->get ("thr"), -42.0f);

    y->set ("link", Off);
    y->link.timerCallback();
    EXPECT_EQ (y->link.currentGroup(), 0);
    EXPECT_FLOAT_EQ (y->get ("thr"), -42.0f);
    EXPECT_EQ (storeOf<105> (D).users.load(), 1);

    x->set ("thr", -3.0f);
    x->link.timerCallback();
    y->link.timerCallback();
    EXPECT_FLOAT_EQ (y->get ("thr"), -42.0f);

    // Destroying a member leaves its group; the store keeps the last values,
    // and the next member of the now empty group imposes its own.
    x.reset();
    EXPECT_EQ (storeOf<105> (D).users.load(), 0);
    EXPECT_FLOAT_EQ (storeOf<105> (D).values[2].load(), -3.0f);

    y->set ("link", D);
    y->link.timerCallback();
    EXPECT_FLOAT_EQ (y->get ("thr"), -42.0f);
    EXPECT_FLOAT_EQ (storeOf<105> (D).values[2].load(), -42.0f);
}

/** What a host hears from an instance: each parameter notification in order, tagged as gesture
    begin, value change or gesture end, with the parameter's index. */
class HostLog final : public juce::AudioProcessorListener
{
public:
    std::vector<std::pair<char, int>> events;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { events.push_back ({ 'v', index }); }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.push_back ({ 'b', index }); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.push_back ({ 'e', index }); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

TEST (GroupLink, AdoptedValuesReachTheHostAsCompleteGestures)
{
    // Hosts in touch or latch automation only record a value inside a gesture: every adopted
    // value must arrive as begin, set, end of its own parameter, on joining and on later changes.
    auto x = makeInstance<107>();
    auto y = makeInstance<107>();
    x->set ("hpf", 150.0f);
    x->set ("thr", -30.0f);
    x->set ("link", C);
    x->link.timerCallback();

    HostLog log;
    y->addListener (&log);
    y->set ("link", C);
    log.events.clear();
    y->link.timerCallback();   // joins and adopts hpf and thr
    x->set ("mix", 20.0f);
    x->link.timerCallback();
    y->link.timerCallback();   // adopts mix
    y->removeListener (&log);

    std::vector<int> adopted;
    ASSERT_EQ (log.events.size() % 3, 0u);
    for (size_t i = 0; i < log.events.size(); i += 3)
    {
        const int index = log.events[i].second;
        EXPECT_EQ (log.events[i], std::make_pair ('b', index));
        EXPECT_EQ (log.events[i + 1], std::make_pair ('v', index));
        EXPECT_EQ (log.events[i + 2], std::make_pair ('e', index));
        adopted.push_back (index);
    }
    const auto indexOf = [&] (const char* id) { return y->apvts.getParameter (id)->getParameterIndex(); };
    EXPECT_EQ (adopted, (std::vector<int> { indexOf ("hpf"), indexOf ("thr"), indexOf ("mix") }));
    EXPECT_FLOAT_EQ (y->get ("mix"), 20.0f);
}

TEST (GroupLink, StoresAreKeyedByProductAndClampedToFourGroups)
{
    auto& mine = vesk::groupStore<vesk::kCorvaneGroupKey> (0, 40);
    auto& other = vesk::groupStore<vesk::kCorvaneGroupKey + 1> (0, 40);
    EXPECT_NE (&mine, &other);
    EXPECT_EQ (mine.values.size(), 40u);

    EXPECT_EQ (&vesk::groupStore<106> (-5, 3), &vesk::groupStore<106> (0, 3));
    EXPECT_EQ (&vesk::groupStore<106> (9, 3), &vesk::groupStore<106> (3, 3));
    EXPECT_NE (&vesk::groupStore<106> (1, 3), &vesk::groupStore<106> (2, 3));

    // A store is initialised once; later calls with the same size keep its values.
    auto& s = vesk::groupStore<106> (1, 3);
    s.values[1] = 7.0f;
    s.version = 4;
    EXPECT_FLOAT_EQ (vesk::groupStore<106> (1, 3).values[1].load(), 7.0f);
    EXPECT_EQ (vesk::groupStore<106> (1, 3).version.load(), 4u);
}

} // namespace
