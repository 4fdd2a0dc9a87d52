// Saved states arrive from project files of unknown origin. The reader accepts exactly the
// blocks the plug-in writes and refuses damaged or hostile ones without hanging, reading
// outside the block or letting a non-finite value through; a refused block leaves the
// instance as it was, an accepted one lands inside every parameter's range.
#include "shell/Processor.h"
#include "shell/StateReader.h"
#include "shell/Presets.h"
#include "support/ProcessorFixture.h"
#include "support/StateBlocks.h"
#include "support/StateRoundTrip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

namespace
{
using namespace corvane::test;

const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string param (const std::string& id, const std::string& value)
{
    return "<PARAM id=\"" + id + "\" value=\"" + value + "\"/>";
}

std::string rooted (const std::string& children)
{
    return kDecl + "<VeskCorvane>" + children + "</VeskCorvane>";
}

void moveAwayFromDefaults (CorvaneProcessor& proc)
{
    for (auto* p : proc.getParameters())
        p->setValueNotifyingHost (p->getDefaultValue() > 0.5f ? 0.2f : 0.8f);
}

/** Loads the block on another thread and gives up on the whole run if it does not return:
    a hang must fail the suite, not stall it. The bound is a hang detector, far above the
    microseconds a load takes. */
void loadWithinBound (CorvaneProcessor& proc, const juce::MemoryBlock& block, const char* what)
{
    auto load = std::async (std::launch::async, [&] {
        proc.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    });
    if (load.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
    {
        std::fprintf (stderr, "loading the state \"%s\" did not return\n", what);
        std::abort();
    }
}

enum class Expect
{
    refused,
    loaded,
    loadedKeepingThr // loads, and "thr" keeps the value it had
};

struct DamagedCase
{
    const char* what;
    juce::MemoryBlock block;
    Expect expect;
    float thr = 0.0f; // "thr" after a load (Expect::loaded)
};

std::vector<DamagedCase> damagedCases()
{
    const auto goodText = rooted (param ("thr", "-7.0"));
    auto noTerminatorCut = blockFromText (goodText.substr (0, goodText.size() - 3), {}, false);

    std::string manyParams;
    for (int i = 0; i < 1500; ++i)
        manyParams += param ("thr", "-7.0");

    return {
        { "processing instruction inside the root", blockFromText ("<VeskCorvane><?x?>a</VeskCorvane>"), Expect::refused },
        { "processing instruction between PARAMs",
          blockFromText (rooted (param ("thr", "-7.0") + "<?x?>" + param ("ratio", "2.0"))), Expect::refused },
        { "broken UTF-8 at the end", blockFromText (goodText + "\xE2\x82"), Expect::refused },
        { "broken UTF-8 in an id", blockFromText (rooted (param ("th\xC3", "-7.0"))), Expect::refused },
        { "unterminated &#x", blockFromText ("<VeskCorvane><PARAM id=\"thr\" value=\"&#x"), Expect::refused },
        { "entity in a value", blockFromText (rooted (param ("thr", "&#45;7.0"))), Expect::refused },
        { "length past the end", blockFromText (goodText, 100000), Expect::loaded, -7.0f },
        { "length past the end, text cut", blockFromText (goodText.substr (0, 40), 100000), Expect::refused },
        { "no terminator", blockFromText (goodText, static_cast<int32_t> (goodText.size()), false), Expect::loaded, -7.0f },
        { "no terminator, text cut", noTerminatorCut, Expect::refused },
        { "zero byte inside the root", blockFromText (rooted (param ("thr", "-7.0")).insert (kDecl.size() + 13, 1, '\0')),
          Expect::refused },
        { "nan", blockFromText (rooted (param ("thr", "nan"))), Expect::refused },
        { "NaN", blockFromText (rooted (param ("thr", "NaN"))), Expect::refused },
        { "inf", blockFromText (rooted (param ("thr", "-inf"))), Expect::refused },
        { "huge exponent", blockFromText (rooted (param ("thr", "1e38888888888"))), Expect::refused },
        { "exponent past double", blockFromText (rooted (param ("thr", "1e999"))), Expect::refused },
        { "hex number", blockFromText (rooted (param ("thr", "0x10"))), Expect::refused },
        { "empty value", blockFromText (rooted (param ("thr", ""))), Expect::refused },
        { "number with spaces", blockFromText (rooted (param ("thr", " -7"))), Expect::refused },
        { "value left out", blockFromText (rooted ("<PARAM id=\"thr\"/>" + param ("ratio", "2.0"))),
          Expect::loadedKeepingThr },
        { "value left out, spaces", blockFromText (rooted ("<PARAM\n id = 'thr'  />")), Expect::loadedKeepingThr },
        { "no id", blockFromText (rooted ("<PARAM value=\"-7\"/>")), Expect::refused },
        { "no attributes", blockFromText (rooted ("<PARAM/>")), Expect::refused },
        { "attributes not separated", blockFromText (rooted ("<PARAM id=\"thr\"value=\"-7\"/>")), Expect::refused },
        { "value twice", blockFromText (rooted ("<PARAM value=\"-7\" id=\"thr\" value=\"-7\"/>")), Expect::refused },
        { "extra attribute", blockFromText (rooted ("<PARAM id=\"thr\" value=\"-7\" x=\"1\"/>")), Expect::refused },
        { "id twice", blockFromText (rooted ("<PARAM id=\"thr\" id=\"thr\"/>")), Expect::refused },
        { "other child element", blockFromText (rooted ("<OTHER id=\"thr\" value=\"-7\"/>")), Expect::refused },
        { "comment", blockFromText (rooted ("<!-- x -->" + param ("thr", "-7.0"))), Expect::refused },
        { "text in the root", blockFromText (rooted ("a" + param ("thr", "-7.0"))), Expect::refused },
        { "root not closed", blockFromText (kDecl + "<VeskCorvane>" + param ("thr", "-7.0")), Expect::refused },
        { "other closing tag", blockFromText (kDecl + "<VeskCorvane>" + param ("thr", "-7.0") + "</Other>"),
          Expect::refused },
        { "second root", blockFromText (goodText + "<VeskCorvane/>"), Expect::refused },
        { "declaration never closed", blockFromText ("<?xml version=\"1.0\" <VeskCorvane/>"), Expect::refused },
        { "too many PARAMs", blockFromText (rooted (manyParams)), Expect::refused },
        { "out of range, clamped", blockFromText (rooted (param ("thr", "-1e30"))), Expect::loaded, -40.0f },
        { "first of two entries wins", blockFromText (rooted (param ("thr", "-5") + param ("thr", "-9"))),
          Expect::loaded, -5.0f },
        { "free whitespace and single quotes",
          blockFromText ("\n <?xml version='1.0'?>\r\n<vESKcorvane >\n\t<PARAM  value = '-7.5e0'\n id='thr' />"
                         "\n</VeskCorvane >\n"),
          Expect::loaded, -7.5f },
        { "empty root resets to defaults", blockFromText (kDecl + "<VeskCorvane/>"), Expect::loaded, 0.0f },
        { "unknown id is ignored", blockFromText (rooted (param ("later", "1") + param ("thr", "-3"))), Expect::loaded,
          -3.0f },
    };
}

/** Blocks as the plug-in writes them: defaults, every factory preset, every parameter at
    each end of its range, and values off the grid. */
std::vector<std::pair<std::string, juce::MemoryBlock>> writtenBlocks()
{
    std::vector<std::pair<std::string, juce::MemoryBlock>> blocks;
    auto save = [&blocks] (CorvaneProcessor& proc, const std::string& what) {
        juce::MemoryBlock block;
        proc.getStateInformation (block);
        blocks.emplace_back (what, block);
    };

    CorvaneProcessor fresh;
    save (fresh, "defaults");
    for (int preset = 1; preset < CorvaneProcessor::presetNames().size(); ++preset)
    {
        CorvaneProcessor proc;
        proc.applyPreset (preset);
        setPlain (proc, "preset", static_cast<float> (preset));
        save (proc, "preset " + std::to_string (preset));
    }
    for (const float end : { 0.0f, 1.0f })
    {
        CorvaneProcessor proc;
        for (auto* p : proc.getParameters())
            p->setValueNotifyingHost (end);
        save (proc, end == 0.0f ? "all at minimum" : "all at maximum");
    }
    CorvaneProcessor offGrid;
    int i = 0;
    for (auto* p : offGrid.getParameters())
        p->setValueNotifyingHost (0.013f + 0.0217f * static_cast<float> (i++));
    save (offGrid, "values off the grid");
    return blocks;
}

} // namespace

TEST (StateReader, DamagedBlocksAreRefusedOrLoadedAsTheyShould)
{
    for (auto& c : damagedCases())
    {
        CorvaneProcessor proc;
        moveAwayFromDefaults (proc);
        const auto before = allValues (proc);
        loadWithinBound (proc, c.block, c.what);

        if (c.expect == Expect::refused)
        {
            EXPECT_EQ (allValues (proc), before) << c.what;
            continue;
        }
        EXPECT_NE (allValues (proc), before) << c.what;
        if (c.expect == Expect::loadedKeepingThr)
            EXPECT_EQ (allValues (proc)[vesk::indexOf (vesk::Param::thr)], before[vesk::indexOf (vesk::Param::thr)])
                << c.what;
        else
            EXPECT_NEAR (plain (proc, "thr"), c.thr, 1e-4f) << c.what;
        for (auto* p : proc.getParameters())
        {
            const auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
            ASSERT_NE (ranged, nullptr);
            const float v = proc.apvts.getRawParameterValue (ranged->getParameterID())->load();
            EXPECT_TRUE (std::isfinite (v)) << c.what;
            EXPECT_GE (v, ranged->getNormalisableRange().start) << c.what;
            EXPECT_LE (v, ranged->getNormalisableRange().end) << c.what;
        }
    }
}

TEST (StateReader, EveryWrittenBlockLoadsAndSavesToTheSameBytes)
{
    for (const auto& [what, block] : writtenBlocks())
    {
        const auto entries = vesk::readStateBlock (block.getData(), block.getSize(), "VeskCorvane");
        ASSERT_TRUE (entries.has_value()) << what;
        EXPECT_EQ (entries->size(), 45u) << what;

        CorvaneProcessor proc;
        moveAwayFromDefaults (proc);
        loadWithinBound (proc, block, what.c_str());
        juce::MemoryBlock again;
        proc.getStateInformation (again);
        EXPECT_EQ (again, block) << what << "\n" << block.toString() << "\n" << again.toString();
    }
}

TEST (StateReader, EntriesHoldTheSavedIdsAndValuesInOrder)
{
    const auto entries = vesk::readStateText (rooted (param ("hpf", "80.0") + param ("thr", "-23.39999961853027")
                                                      + "<PARAM id=\"lf\"/>" + param ("x", "+1.5E-3")),
                                              "VeskCorvane");
    ASSERT_TRUE (entries.has_value());
    ASSERT_EQ (entries->size(), 4u);
    EXPECT_EQ ((*entries)[0].id, "hpf");
    EXPECT_EQ ((*entries)[0].value, 80.0);
    EXPECT_EQ ((*entries)[1].value, -23.39999961853027);
    EXPECT_EQ ((*entries)[2].id, "lf");
    EXPECT_FALSE ((*entries)[2].value.has_value());
    EXPECT_EQ ((*entries)[3].id, "x");
    EXPECT_EQ ((*entries)[3].value, 1.5e-3);
}

TEST (StateReader, EveryPrefixOfAWrittenBlockIsHandledSafely)
{
    // Cut at every byte: a prefix either holds the whole document (only the zero byte is
    // missing) or is refused; it is never read past its end (AddressSanitizer watches).
    CorvaneProcessor source;
    juce::MemoryBlock block;
    source.getStateInformation (block);
    const auto* bytes = static_cast<const char*> (block.getData());
    for (size_t size = 0; size < block.getSize(); ++size)
    {
        std::vector<char> exact (bytes, bytes + size); // its own allocation, so an overread is caught
        const auto entries = vesk::readStateBlock (exact.data(), exact.size(), "VeskCorvane");
        EXPECT_EQ (entries.has_value(), size == block.getSize() - 1) << size;
    }
}

TEST (StateReader, SavedStatesKeptFromEarlierBuildsLoadAndSaveByteForByte)
{
    // The fuzzer's seeds hold blocks written by the plug-in (*.state), blocks earlier builds
    // wrote (earlier-build-*.bin), damaged ones that are refused (damaged-*.bin) and others; a
    // block that was written once must load the same way forever.
    const juce::File corpus (CORVANE_FUZZ_CORPUS_DIR);
    const auto written = corpus.findChildFiles (juce::File::findFiles, false, "*.state");
    ASSERT_GE (written.size(), 9);
    for (const auto& file : written)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        CorvaneProcessor proc;
        moveAwayFromDefaults (proc);
        loadWithinBound (proc, block, file.getFileName().toRawUTF8());
        juce::MemoryBlock again;
        proc.getStateInformation (again);
        EXPECT_EQ (again, block) << file.getFileName();
    }

    // Blocks that earlier builds wrote in a form no longer written (a PARAM without a value,
    // after a partial load) still load: they are accepted and change the instance.
    const auto earlier = corpus.findChildFiles (juce::File::findFiles, false, "earlier-build-*.bin");
    ASSERT_FALSE (earlier.isEmpty());
    for (const auto& file : earlier)
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        EXPECT_TRUE (vesk::readStateBlock (block.getData(), block.getSize(), "VeskCorvane").has_value())
            << file.getFileName();
        CorvaneProcessor proc;
        moveAwayFromDefaults (proc);
        const auto before = allValues (proc);
        loadWithinBound (proc, block, file.getFileName().toRawUTF8());
        EXPECT_NE (allValues (proc), before) << file.getFileName();
    }

    for (const auto& file : corpus.findChildFiles (juce::File::findFiles, false, "damaged-*.bin"))
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        CorvaneProcessor proc;
        moveAwayFromDefaults (proc);
        const auto before = allValues (proc);
        loadWithinBound (proc, block, file.getFileName().toRawUTF8());
        EXPECT_EQ (allValues (proc), before) << file.getFileName();
    }
}

TEST (StateReader, EveryAcceptedBlockReopensWithTheSameValuesAndBytes)
{
    // Whatever the reader accepts (the fuzzer's seeds, the damaged table, blocks the plug-in
    // writes), loaded into an instance and saved, reopens in a fresh instance and in one that
    // held other values with every value as it was, and saves to the same bytes again.
    std::vector<std::pair<std::string, juce::MemoryBlock>> blocks;
    const juce::File corpus (CORVANE_FUZZ_CORPUS_DIR);
    for (const auto& file : corpus.findChildFiles (juce::File::findFiles, false))
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        blocks.emplace_back (file.getFileName().toStdString(), block);
    }
    for (auto& c : damagedCases())
        blocks.emplace_back (c.what, c.block);
    for (auto& written : writtenBlocks())
        blocks.push_back (written);

    int accepted = 0;
    for (const auto& [what, block] : blocks)
    {
        if (! vesk::readStateBlock (block.getData(), block.getSize(), "VeskCorvane"))
            continue;
        ++accepted;
        for (const bool movedFirst : { false, true })
        {
            CorvaneProcessor loaded, fresh, moved;
            if (movedFirst)
                moveAwayFromDefaults (loaded);
            moveAwayFromDefaults (moved);
            loadWithinBound (loaded, block, what.c_str());
            EXPECT_EQ (reopenMismatch (loaded, fresh), "") << what;
            EXPECT_EQ (reopenMismatch (loaded, moved), "") << what;
        }
    }
    EXPECT_GT (accepted, 20); // the table and the seeds hold accepted blocks, not only refused ones
}
