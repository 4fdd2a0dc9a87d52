// The saved block is what hosts store in projects: its bytes, the rules for
// refusing bad blocks and the way a load interacts with presets all matter.
#include "shell/Processor.h"
#include "support/ProcessorFixture.h"
#include "support/StateBlocks.h"
#include "support/StateRoundTrip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <set>

namespace
{
using namespace corvane::test;

/** Moves every parameter away from its default, so "unchanged" and "reset" can be told apart. */
void setDistinctiveValues (CorvaneProcessor& proc)
{
    // Counts parameters in order, so that neighbouring parameters get different values.
    int i = 0;
    for (auto* p : proc.getParameters())
    {
        const float def = p->getDefaultValue();
        // Each value sits on the far side of 0.5 from the default and steps by 0.01 with i modulo
        // 7. A default of 0.2 at i = 9 gives 0.9 - 0.02 = 0.88, and a default of 0.8 at i = 0
        // gives 0.1. A default of exactly 0.5 takes the 0.9 branch.
        p->setValueNotifyingHost (def > 0.5f ? 0.1f + 0.01f * static_cast<float> (i % 7)
                                             : 0.9f - 0.01f * static_cast<float> (i % 7));
        ++i;
    }
}

} // namespace

TEST (State, FreshBlockBytes)
{
    CorvaneProcessor proc;
    juce::MemoryBlock block;
    block.append ("stale", 5); // the block is replaced, not appended to
    proc.getStateInformation (block);

    // The header is four fixed marker bytes, then a 32-bit length stored least significant byte
    // first. The XML text follows, then one terminating zero byte.
    const auto* bytes = static_cast<const uint8_t*> (block.getData());
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (bytes[0], 0x56);
    EXPECT_EQ (bytes[1], 0x43);
    EXPECT_EQ (bytes[2], 0x32);
    EXPECT_EQ (bytes[3], 0x21);
    // For a 500-byte block the length must read 491, because the 8 header bytes and the final zero
    // are not counted.
    const uint32_t length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (static_cast<uint32_t> (bytes[7]) << 24);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    // The text starts right after the header and runs to the terminating zero. Its UTF-8 size
    // matching the length shows that no zero byte sits earlier inside it.
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (bytes + 8)));
    EXPECT_EQ (static_cast<size_t> (text.getNumBytesAsUTF8()), block.getSize() - 9);
    // The whole document is on one line, with the XML declaration first.
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));

    // Exactly one PARAM per parameter, with plain (not normalised) values, and nothing else.
    const auto xml = juce::parseXML (text);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "VeskCorvane");
    EXPECT_EQ (xml->getNumAttributes(), 0);
    // One child per parameter, 45 in all. The set of 45 distinct ids below rules out any id being
    // written twice.
    ASSERT_EQ (xml->getNumChildElements(), 45);
    std::set<juce::String> seen;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2);
        const auto id = child->getStringAttribute ("id");
        seen.insert (id);
        const auto* param = proc.apvts.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        // A fresh instance writes each default in plain units, converted from the normalised
        // default the parameter reports.
        EXPECT_NEAR (child->getDoubleAttribute ("value"), param->convertFrom0to1 (param->getDefaultValue()), 1e-6);
    }
    EXPECT_EQ (seen.size(), 45u);
    // Plain values are written with a decimal point, as in 80.0, and mf stores its choice index 2
    // rather than a frequency.
    EXPECT_TRUE (text.contains ("<PARAM id=\"hpf\" value=\"80.0\"/>"));
    EXPECT_TRUE (text.contains ("<PARAM id=\"mf\" value=\"2.0\"/>"));
}

TEST (State, RoundTripIntoAnotherInstance)
{
    CorvaneProcessor a;
    setDistinctiveValues (a);
    // A threshold that is not a round value, plus an equaliser choice, check that plain values
    // survive the text form and not just the normalised spread.
    setPlain (a, "thr", -23.4f);
    setPlain (a, "hf", 1.0f);
    juce::MemoryBlock block;
    a.getStateInformation (block);

    CorvaneProcessor b;
    b.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    // Compares the normalised value of every parameter, in parameter order.
    const auto va = allValues (a), vb = allValues (b);
    for (size_t i = 0; i < va.size(); ++i)
        EXPECT_NEAR (va[i], vb[i], 1e-6f) << a.getParameters()[static_cast<int> (i)]->getName (50);
    EXPECT_NEAR (plain (b, "thr"), -23.4f, 1e-4f);

    // Saving the restored instance gives the same bytes again.
    juce::MemoryBlock again;
    b.getStateInformation (again);
    // The blocks must match byte for byte, so the writer has to produce identical text from loaded
    // values.
    EXPECT_EQ (block, again);
}

TEST (State, FreshBlockLoadsAsDefaults)
{
    CorvaneProcessor fresh;
    juce::MemoryBlock block;
    fresh.getStateInformation (block);

    CorvaneProcessor other;
    setDistinctiveValues (other);
    // A full block applied over changed values must return every parameter to its default.
    other.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    for (auto* p : other.getParameters())
        EXPECT_NEAR (p->getValue(), p->getDefaultValue(), 1e-6f) << p->getName (50);
}

TEST (State, RootTagIsComparedIgnoringCase)
{
    CorvaneProcessor proc;
    const auto block = blockFromText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vEsKcOrVaNe><PARAM id=\"thr\" value=\"-12.0\"/></vEsKcOrVaNe>");
    // The root name written in another letter case still loads and sets thr to -12.
    proc.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_NEAR (plain (proc, "thr"), -12.0f, 1e-4f);
}

TEST (State, PartialBlockSetsSomeAndResetsTheRest)
{
    CorvaneProcessor proc;
    setDistinctiveValues (proc);
    // The listed parameters take their values and the unknown id is passed over. Every parameter
    // not named goes back to its default (here thr 0, hpfbyp 1 and mf index 2) rather than keeping
    // the distinctive values set before.
    const auto block = blockFromText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><VeskCorvane>"
                                      "<PARAM id=\"hpf\" value=\"123.0\"/><PARAM id=\"ratio\" value=\"3.0\"/>"
                                      "<PARAM id=\"unknown\" value=\"5.0\"/></VeskCorvane>");
    proc.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_NEAR (plain (proc, "hpf"), 123.0f, 1e-4f);
    EXPECT_NEAR (plain (proc, "ratio"), 3.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "thr"), 0.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "hpfbyp"), 1.0f, 1e-6f);
    EXPECT_NEAR (plain (proc, "mf"), 2.0f, 1e-6f);
}

TEST (State, LengthLargerThanTheBlockIsClipped)
{
    CorvaneProcessor proc;
    // With 100000 passed as the length, the header claims far more bytes than are present, yet the
    // load still reads the text and sets thr to -7.
    const auto block = blockFromText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VeskCorvane><PARAM id=\"thr\" value=\"-7.0\"/></VeskCorvane>",
        100000);
    proc.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    EXPECT_NEAR (plain (proc, "thr"), -7.0f, 1e-4f);
}

TEST (State, RefusedBlocksChangeNothing)
{
    const std::string good =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><VeskCorvane><PARAM id=\"thr\" value=\"-7.0\"/></VeskCorvane>";
    auto wrongMagic = blockFromText (good);
    // Only the first marker byte is changed and the rest stays valid, so the refusal rests on the
    // marker alone.
    static_cast<uint8_t*> (wrongMagic.getData())[0] = 0x57;

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    std::vector<Case> cases;
    // Each case is applied to an instance holding distinctive values. A refused block must leave
    // all of them untouched, not reset them to defaults.
    cases.push_back ({ "empty", {} });
    const auto full = blockFromText (good);
    // The header alone, with no text after it.
    cases.push_back ({ "8 bytes", juce::MemoryBlock (full.getData(), 8) });
    cases.push_back ({ "wrong magic", wrongMagic });
    cases.push_back ({ "zero length", blockFromText (good, 0) });
    cases.push_back ({ "negative length", blockFromText (good, -5) });
    cases.push_back ({ "not xml", blockFromText ("this is not xml at all") });
    cases.push_back ({ "other root", blockFromText ("<?xml version=\"1.0\"?><OtherPlugin><PARAM id=\"thr\" value=\"-7.0\"/></OtherPlugin>") });
    // The root name must match in full: letter case is ignored, but a longer name is not accepted.
    cases.push_back ({ "root with prefix", blockFromText ("<VeskCorvaneX><PARAM id=\"thr\" value=\"-7.0\"/></VeskCorvaneX>") });
    // The first 30 characters of the good document end inside the XML declaration, so the text
    // cannot parse.
    cases.push_back ({ "truncated xml", blockFromText (good.substr (0, 30)) });

    for (auto& c : cases)
    {
        CorvaneProcessor proc;
        setDistinctiveValues (proc);
        const auto before = allValues (proc);
        proc.setStateInformation (c.block.getData(), static_cast<int> (c.block.getSize()));
        EXPECT_EQ (allValues (proc), before) << c.what;
    }
}

TEST (State, MutatedBlocksNeverCrashOrLeaveValuesOutOfRange)
{
    CorvaneProcessor source;
    setDistinctiveValues (source);
    juce::MemoryBlock original;
    source.getStateInformation (original);

    CorvaneProcessor target;
    // A fixed seed makes every run repeat the same rounds, so a failure can be reproduced from its
    // round number.
    std::mt19937 rng (1234);
    int refused = 0, loaded = 0;
    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock block (original);
        auto* bytes = static_cast<uint8_t*> (block.getData());
        // Between one and eight edits per round, each at a randomly chosen byte.
        const int mutations = 1 + static_cast<int> (rng() % 8);
        for (int m = 0; m < mutations; ++m)
        {
            const auto at = rng() % block.getSize();
            // Four kinds of edit: a random byte, one flipped bit, one of the 24 characters in the
            // string below, or no change.
            switch (rng() % 4)
            {
                case 0: bytes[at] = static_cast<uint8_t> (rng()); break;
                case 1: bytes[at] ^= static_cast<uint8_t> (1u << (rng() % 8)); break;
                case 2: bytes[at] = "<>\"=/ 0123456789.-eEnaif"[rng() % 24]; break;
                default: break;
            }
        }
        // One round in five also cuts the block to a random shorter length, from 0 up to one byte
        // less than before.
        if (rng() % 5 == 0)
            block.setSize (rng() % block.getSize());

        setDistinctiveValues (target);
        const auto before = allValues (target);
        target.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
        const auto after = allValues (target);
        // A load that changes no value counts as refused; any change counts as a load and is
        // checked.
        if (after == before)
        {
            ++refused;
            continue;
        }
        ++loaded;
        // A block that did load must leave every parameter finite and inside its range.
        for (auto* p : target.getParameters())
        {
            const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ASSERT_NE (ranged, nullptr);
            // Reads the raw plain value the audio sees and checks it against the start and end of
            // the plain range.
            const float v = target.apvts.getRawParameterValue (ranged->getParameterID())->load();
            const auto& range = ranged->getNormalisableRange();
            ASSERT_TRUE (std::isfinite (v)) << ranged->getParameterID() << " round " << round;
            ASSERT_GE (v, range.start) << ranged->getParameterID();
            ASSERT_LE (v, range.end) << ranged->getParameterID();
        }
    }
    // Both outcomes must occur, so the run exercises refusals as well as loads.
    EXPECT_GT (refused, 0);
    EXPECT_GT (loaded, 0);
}

TEST (State, LoadedPresetIsNotReappliedOverTheSavedSettings)
{
    CorvaneProcessor a;
    a.applyPreset (3); // "Crunch"
    // The preset parameter gets the same index, and hpf is changed after the preset, so the block
    // carries hpf 150 alongside preset 3.
    setPlain (a, "preset", 3.0f);
    setPlain (a, "hpf", 150.0f);
    juce::MemoryBlock block;
    a.getStateInformation (block);

    CorvaneProcessor b;
    b.tick(); // b has seen "-" already
    b.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    // Ticks after the load give the timer its chance to act on the preset parameter. hpf still at
    // 150 shows that preset 3 was not applied again over the loaded values, and drive keeps the
    // value the block carried.
    b.tick();
    b.tick();
    EXPECT_NEAR (plain (b, "hpf"), 150.0f, 1e-4f);
    EXPECT_NEAR (plain (b, "preset"), 3.0f, 1e-6f);
    EXPECT_NEAR (plain (b, "drive"), 5.0f, 1e-4f);
}

TEST (State, PartialStatesReopenWithEveryValueAsLoaded)
{
    // A state from another version or a hand-made preset: one parameter left out, each in
    // turn, or written without a value as earlier builds did after such a load. Left out, the
    // parameter returns to its default; without a value it keeps the one it had. Either way
    // the next save holds every value and reopens exactly.
    CorvaneProcessor source;
    setDistinctiveValues (source);
    juce::MemoryBlock full;
    source.getStateInformation (full);
    const auto text = textOf (full);

    for (const auto& info : vesk::kParameters)
    {
        // The start of this parameter's element up to its value. It is found in the saved text and
        // cut out up to and including the closing "/>".
        const auto element = std::string ("<PARAM id=\"") + info.id + "\" value=\"";
        const auto at = text.find (element);
        ASSERT_NE (at, std::string::npos) << info.id;
        const auto end = text.find ("/>", at) + 2;
        const auto index = vesk::indexOf (info.param);

        // Four runs per parameter: the element removed or kept without a value, loaded into a
        // fresh instance or into one already moved from its defaults.
        for (const bool valueOnly : { false, true })
        for (const bool freshFirst : { true, false })
        {
            SCOPED_TRACE (std::string (info.id) + (valueOnly ? ", value left out" : ", element left out")
                          + (freshFirst ? ", into a fresh instance" : ", into one with other values"));
            auto partial = text;
            partial.replace (at, end - at, valueOnly ? std::string ("<PARAM id=\"") + info.id + "\"/>" : std::string());

            CorvaneProcessor proc;
            if (! freshFirst)
                setDistinctiveValues (proc);
            const auto before = allValues (proc);
            const auto block = blockFromText (partial);
            proc.setStateInformation (block.getData(), static_cast<int> (block.getSize()));

            const auto after = allValues (proc), saved = allValues (source);
            auto* param = proc.getParameters()[static_cast<int> (index)];
            // A removed element gives the default. An element kept without a value leaves whatever
            // the instance held before the load, whether default or distinctive.
            EXPECT_EQ (after[index], valueOnly ? before[index] : param->getDefaultValue());
            for (size_t i = 0; i < after.size(); ++i)
                EXPECT_TRUE (i == index || after[i] == saved[i]) << vesk::kParameters[i].id;

            CorvaneProcessor fresh;
            // reopenMismatch must return an empty string for the loaded instance checked against a
            // new one.
            EXPECT_EQ (reopenMismatch (proc, fresh), "");
        }
    }
}

TEST (State, SameValuesSaveToTheSameBytesWhateverCameBefore)
{
    // Two instances with different histories (one loaded a state with other texts for the
    // same numbers and an element without a value) that hold equal values save equal blocks.
    CorvaneProcessor plainInstance;
    setPlain (plainInstance, "hpf", 120.0f);
    juce::MemoryBlock expected;
    plainInstance.getStateInformation (expected);

    CorvaneProcessor loaded;
    // Single quotes, attributes in the other order, 120 without a decimal, thr with no value, mf
    // as 2.000 and out as -0.0 all describe the values the plain instance holds.
    const auto block = blockFromText ("<?xml version=\"1.0\"?><VeskCorvane><PARAM value='120' id='hpf'/>"
                                      "<PARAM id=\"thr\"/><PARAM id=\"mf\" value=\"2.000\"/>"
                                      "<PARAM id=\"out\" value=\"-0.0\"/></VeskCorvane>");
    loaded.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    juce::MemoryBlock actual;
    loaded.getStateInformation (actual);
    // Text is compared first so a failure shows the differing XML; the byte comparison then also
    // covers the header.
    EXPECT_EQ (textOf (actual), textOf (expected));
    EXPECT_EQ (actual, expected);
}
