#include "SharedTestChild.h"
#include "shared/SpectrumShare.h"

#include <juce_dsp/juce_dsp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <iostream>
#include <sstream>

#include <sys/stat.h>

namespace
{
using vesk::test::ChildProcess;
using vesk::test::ScratchFolder;
namespace sp = vesk::spectra;

//==============================================================================
// Child: one SpectrumShare on the process-wide table (private TMPDIR), driven
// over stdin. Between commands it does not pump, so no tick runs.
//   args: sampleRate [sineHz]   (a full-scale sine fills scope.input)
//   "run MS"  pumps the message loop, so the real timer runs, then reports;
//   "tick"    steps the share once, then reports;  "quit" destroys the share.
const corvane::test::ChildModeRegistration shareChild ("spectrum-share", [] (const std::vector<std::string>& args)
{
    const double rate = args.size() > 0 ? std::stod (args[0]) : 48000.0;
    const double sineHz = args.size() > 1 ? std::stod (args[1]) : 0.0;

    auto scope = std::make_unique<vesk::ScopeBuffers>();
    for (int n = 0; n < vesk::ScopeBuffers::size; ++n)
        scope->input[(std::size_t) n] = (float) std::sin (juce::MathConstants<double>::twoPi * sineHz * n / rate);

    auto share = std::make_unique<vesk::SpectrumShare> (scope.get(), "Guitar", rate);
    const auto report = [&]
    {
        std::cout << share->slotIndex() << " " << share->instanceNumber() << " " << share->identifier() << std::endl;
    };
    report();

    std::string line;
    while (std::getline (std::cin, line))
    {
        if (line.rfind ("run ", 0) == 0)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (std::stoi (line.substr (4)));
            report();
        }
        else if (line == "tick")
        {
            share->tick();
            report();
        }
        else if (line == "quit")
        {
            share.reset();
            std::cout << "bye" << std::endl;
            return 0;
        }
    }
    return 1;
});

struct ChildState
{
    int slot = -2;
    int number = 0;
    uint32_t id = 0;
};

ChildState parse (const std::string& line)
{
    ChildState s;
    std::istringstream in (line);
    in >> s.slot >> s.number >> s.id;
    return s;
}

/** A private TMPDIR whose spectra table the test maps too. */
struct SharedSetup
{
    SharedSetup()
    {
        const auto folder = tmp.path().getChildFile ("VeskwoodAudio");
        ::mkdir (folder.getFullPathName().toRawUTF8(), 0700);
        table = vesk::SharedTable::open (folder, "spectra_v2.bin", sp::fileSize);
    }

    std::unique_ptr<ChildProcess> start (double rate = 48000.0, double sineHz = 0.0)
    {
        return std::make_unique<ChildProcess> ("spectrum-share",
                                               std::vector<std::string> { std::to_string (rate), std::to_string (sineHz) },
                                               vesk::test::EnvChanges { { "TMPDIR", tmp.str() } });
    }

    uint8_t* slot (int i) const { return table->data() + sp::slotOffset (i); }
    uint32_t word (int i, std::size_t field) const { return vesk::loadWord (slot (i), field); }
    void setWord (int i, std::size_t field, uint32_t v) { vesk::exchangeWord (slot (i), field, v); }
    void setViewMs (uint32_t v) { vesk::exchangeWord (table->data(), sp::viewMs, v); }

    std::string label (int i) const
    {
        const auto* p = reinterpret_cast<const char*> (slot (i) + sp::label);
        return std::string (p, strnlen (p, sp::labelSize));
    }

    void setLabel (int i, const std::string& text)
    {
        std::memset (slot (i) + sp::label, 0, sp::labelSize);
        std::memcpy (slot (i) + sp::label, text.data(), text.size());
    }

    float level (int i, int k) const
    {
        float f = 0;
        std::memcpy (&f, slot (i) + sp::spectrum + 4 * (std::size_t) k, 4);
        return f;
    }

    ScratchFolder tmp;
    std::unique_ptr<vesk::SharedTable> table;
};

//==============================================================================
TEST (SpectrumShareProcesses, InstancesTakeSlotsInOrderKeepThemAliveAndFreeThemOnExit)
{
    SharedSetup s;
    ASSERT_NE (s.table, nullptr);

    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < 3; ++i)
    {
        children.push_back (s.start());
        const auto state = parse (children.back()->readLine());
        SCOPED_TRACE (i);
        EXPECT_EQ (state.slot, i);
        EXPECT_EQ (state.number, i + 1);
        EXPECT_GE (state.id, 1u);
        EXPECT_LE (state.id, 2147483631u);
        EXPECT_EQ (s.word (i, sp::id), state.id);
        EXPECT_EQ (s.label (i), "Guitar " + std::to_string (i + 1));
        EXPECT_EQ (s.word (i, sp::spectrumMs), 0u);
    }
    EXPECT_NE (s.word (0, sp::id), s.word (1, sp::id));
    EXPECT_EQ (s.word (3, sp::id), 0u);

    // Heartbeats move while the owners' timers run.
    const auto before = s.word (1, sp::beatMs);
    juce::Thread::sleep (30);
    EXPECT_EQ (parse (children[1]->ask ("run 300")).slot, 1);
    const auto after = s.word (1, sp::beatMs);
    EXPECT_NE (after, before);
    EXPECT_LE (vesk::nowMs() - after, 200u);
    EXPECT_TRUE (vesk::spectraSlotLive (s.table->data(), 1, vesk::nowMs()));

    // A clean exit frees the slot.
    EXPECT_EQ (children[1]->ask ("quit"), "bye");
    EXPECT_EQ (children[1]->wait(), 0);
    EXPECT_EQ (s.word (1, sp::id), 0u);
    EXPECT_NE (s.word (0, sp::id), 0u);

    // A newcomer reuses the freed slot and numbers itself after the live ones.
    children[0]->ask ("tick");
    children[2]->ask ("tick");
    auto next = s.start();
    const auto state = parse (next->readLine());
    EXPECT_EQ (state.slot, 1);
    EXPECT_EQ (state.number, 3);
    EXPECT_EQ (s.label (1), "Guitar 3");
}

TEST (SpectrumShareProcesses, StolenSlotIsReclaimedAndNeverReleasedOnBehalfOfTheThief)
{
    SharedSetup s;
    ASSERT_NE (s.table, nullptr);

    auto child = s.start();
    const auto first = parse (child->readLine());
    ASSERT_EQ (first.slot, 0);

    // Another instance takes slot 0 over (same label, live heartbeat).
    s.setWord (0, sp::id, 4242);
    s.setWord (0, sp::beatMs, vesk::nowMs());
    const auto second = parse (child->ask ("tick"));
    EXPECT_EQ (second.slot, 1);
    EXPECT_EQ (second.number, 2);
    EXPECT_EQ (s.label (1), "Guitar 2");
    EXPECT_EQ (s.word (1, sp::id), first.id);
    EXPECT_EQ (s.word (0, sp::id), 4242u);

    // Overwritten again just before exit: the slot is left to its new owner.
    s.setWord (1, sp::id, 777);
    EXPECT_EQ (child->ask ("quit"), "bye");
    EXPECT_EQ (child->wait(), 0);
    EXPECT_EQ (s.word (1, sp::id), 777u);
    EXPECT_EQ (s.word (0, sp::id), 4242u);
}

TEST (SpectrumShareProcesses, FullTableClaimsNothingUntilASlotFrees)
{
    SharedSetup s;
    ASSERT_NE (s.table, nullptr);

    const auto fill = [&]
    {
        for (int i = 0; i < sp::slotCount; ++i)
            if (s.word (i, sp::id) != 0)
                s.setWord (i, sp::beatMs, vesk::nowMs());
    };
    for (int i = 0; i < sp::slotCount; ++i)
    {
        s.setWord (i, sp::id, 1000u + (uint32_t) i);
        s.setLabel (i, i % 2 == 0 ? "Guitar " + std::to_string (i / 2 + 1) : "Synth");
    }
    fill();

    auto child = s.start();
    EXPECT_EQ (parse (child->readLine()).slot, -1);
    fill();
    EXPECT_EQ (parse (child->ask ("tick")).slot, -1);
    for (int i = 0; i < sp::slotCount; ++i)
        EXPECT_EQ (s.word (i, sp::id), 1000u + (uint32_t) i);

    s.setWord (7, sp::id, 0);
    fill();
    const auto state = parse (child->ask ("tick"));
    EXPECT_EQ (state.slot, 7);
    EXPECT_EQ (state.number, 25);   // the 24 live "Guitar" slots, plus one
    EXPECT_EQ (s.label (7), "Guitar 25");
}

TEST (SpectrumShareProcesses, PublishesOnlyWhileADisplayAsks)
{
    SharedSetup s;
    ASSERT_NE (s.table, nullptr);

    s.setViewMs (vesk::nowMs() - 2001);
    auto child = s.start();
    ASSERT_EQ (parse (child->readLine()).slot, 0);
    const auto beat = s.word (0, sp::beatMs);
    juce::Thread::sleep (20); // so the heartbeat's millisecond stamp moves
    child->ask ("tick");
    EXPECT_NE (s.word (0, sp::beatMs), beat);
    EXPECT_EQ (s.word (0, sp::spectrumMs), 0u);

    s.setViewMs (vesk::nowMs());
    child->ask ("tick");
    const auto published = s.word (0, sp::spectrumMs);
    EXPECT_NE (published, 0u);
    EXPECT_LE (vesk::nowMs() - published, 200u);

    // Demand lapses: the stamp stops moving while the heartbeat goes on.
    s.setViewMs (vesk::nowMs() - 2001);
    child->ask ("tick");
    const auto stopped = s.word (0, sp::spectrumMs);
    const auto beatBefore = s.word (0, sp::beatMs);
    juce::Thread::sleep (20);
    child->ask ("tick");
    EXPECT_EQ (s.word (0, sp::spectrumMs), stopped);
    EXPECT_NE (s.word (0, sp::beatMs), beatBefore);

    // The share never writes the demand stamp, bands or commands.
    EXPECT_LE (vesk::nowMs() - vesk::loadWord (s.table->data(), sp::viewMs), 5000u);
    EXPECT_GE (vesk::nowMs() - vesk::loadWord (s.table->data(), sp::viewMs), 2001u);
}

TEST (SpectrumShareProcesses, FullScaleSineReadsAtItsPoint)
{
    // Point 86 is the one nearest 1 kHz (1010.46 Hz; 1 kHz itself falls at
    // k = 85.75). Tilt there: 3 log2 (1010.46 / 1000) = +0.045 dB.
    const int k = 86;
    const double fk = vesk::SpectrumShare::pointHz (k);
    const float tilt = 3.0f * std::log2 ((float) fk / 1000.0f);
    ASSERT_NEAR (fk, 1010.46, 0.01);

    struct Case { const char* name; double rate; int bin; float expected; };
    const Case cases[] = {
        // Narrow case (x = 21 < 25.4): the sine's own bin, N/4, reads 0 dB before the tilt.
        { "narrow", fk * 8192.0 / 21.0, 21, tilt },
        // Wide case at 48 kHz: the point averages power over bins 167..178, of which only the
        // Hann lobe (N/4 and two N/8 neighbours, 1.5x the peak power) is non-zero:
        // 10 log10 (1.5 / 12) = -9.03 dB before the tilt.
        { "wide, 48 kHz", 48000.0, 172, 10.0f * std::log10 (1.5f / 12.0f) + tilt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SharedSetup s;
        ASSERT_NE (s.table, nullptr);
        s.setViewMs (vesk::nowMs());

        // A bin-centred sine, so the ring holds whole periods.
        auto child = s.start (c.rate, c.bin * c.rate / 8192.0);
        ASSERT_EQ (parse (child->readLine()).slot, 0);
        child->ask ("tick");
        ASSERT_NE (s.word (0, sp::spectrumMs), 0u);

        EXPECT_NEAR (s.level (0, k), c.expected, 0.05f);
        // Far from the tone the window's leakage is gone.
        EXPECT_LT (s.level (0, 20), -100.0f);
        EXPECT_LT (s.level (0, 150), -100.0f);
    }
}

//==============================================================================
// In-process checks against a table of our own.
struct LocalTable
{
    std::vector<uint32_t> words = std::vector<uint32_t> ((sp::fileSize + 3) / 4);
    uint8_t* data() { return reinterpret_cast<uint8_t*> (words.data()); }
    uint8_t* slot (int i) { return data() + sp::slotOffset (i); }
    void set (int i, std::size_t field, uint32_t v) { vesk::exchangeWord (slot (i), field, v); }
    uint32_t get (int i, std::size_t field) { return vesk::loadWord (slot (i), field); }
    void label (int i, const std::string& text)
    {
        std::memset (slot (i) + sp::label, 0, sp::labelSize);
        std::memcpy (slot (i) + sp::label, text.data(), text.size());
    }
    std::string label (int i)
    {
        const auto* p = reinterpret_cast<const char*> (slot (i) + sp::label);
        return std::string (p, strnlen (p, sp::labelSize));
    }
};

TEST (SpectrumShare, ClaimTakesTheFirstFreeOrStaleSlotAndCountsLiveOnesOfItsKind)
{
    LocalTable t;
    const auto now = vesk::nowMs();
    struct Seed { int slot; uint32_t id; uint32_t age; const char* label; };
    const Seed seeds[] = {
        { 0, 11, 0,    "Guitar 1" },
        { 1, 12, 100,  "Bass 1" },
        { 2, 13, 5001, "Guitar 9" },       // stale: free to take
        { 3, 14, 4000, "Lead Guitar" },    // live, contains the kind
        { 5, 15, 0,    "Guitar 2" },
    };
    for (const auto& seed : seeds)
    {
        t.set (seed.slot, sp::id, seed.id);
        t.set (seed.slot, sp::beatMs, now - seed.age);
        t.label (seed.slot, seed.label);
    }
    std::memset (t.slot (2) + sp::label, 0xFF, sp::labelSize);   // leftovers past the new terminator
    t.set (2, sp::spectrumMs, 1234);
    t.set (2, sp::bandCount, 6);
    t.set (2, sp::bandVersion, 9);
    t.set (2, sp::commandVersion, 3);

    vesk::ScopeBuffers scope;
    vesk::SpectrumShare share (&scope, "Guitar", 48000.0, t.data());

    EXPECT_EQ (share.slotIndex(), 2);
    EXPECT_EQ (share.instanceNumber(), 4);    // slots 0, 3 and 5
    EXPECT_EQ (t.get (2, sp::id), share.identifier());
    EXPECT_LE (vesk::nowMs() - t.get (2, sp::beatMs), 100u);
    EXPECT_EQ (t.get (2, sp::spectrumMs), 0u);
    EXPECT_EQ (t.get (2, sp::bandCount), 0u);
    EXPECT_EQ (t.get (2, sp::bandVersion), 9u);      // not ours to touch
    EXPECT_EQ (t.get (2, sp::commandVersion), 3u);
    EXPECT_EQ (t.label (2), "Guitar 4");
    for (std::size_t b = 8; b < sp::labelSize; ++b)
        EXPECT_EQ (t.slot (2)[sp::label + b], 0) << b;

    // An empty kind counts every live slot.
    vesk::SpectrumShare any (&scope, "", 48000.0, t.data());
    EXPECT_EQ (any.slotIndex(), 4);
    EXPECT_EQ (any.instanceNumber(), 6);   // 0, 1, 2 (now live), 3, 5
    EXPECT_EQ (t.label (4), " 6");
}

TEST (SpectrumShare, DestructionReleasesOnlyASlotStillItsOwn)
{
    LocalTable t;
    vesk::ScopeBuffers scope;

    auto a = std::make_unique<vesk::SpectrumShare> (&scope, "Guitar", 48000.0, t.data());
    auto b = std::make_unique<vesk::SpectrumShare> (&scope, "Guitar", 48000.0, t.data());
    ASSERT_EQ (a->slotIndex(), 0);
    ASSERT_EQ (b->slotIndex(), 1);
    EXPECT_NE (a->identifier(), b->identifier());
    EXPECT_EQ (b->instanceNumber(), 2);

    a.reset();
    EXPECT_EQ (t.get (0, sp::id), 0u);

    t.set (1, sp::id, 99);
    b.reset();
    EXPECT_EQ (t.get (1, sp::id), 99u);
}

TEST (SpectrumShare, NoTableMeansNothingHappens)
{
    vesk::ScopeBuffers scope;
    vesk::SpectrumShare share (&scope, "Guitar", 48000.0, nullptr);
    share.tick();
    EXPECT_EQ (share.slotIndex(), -1);
}

TEST (SpectrumShare, TimerKeepsTheSlotAndResetsForeignBands)
{
    LocalTable t;
    vesk::ScopeBuffers scope;
    vesk::SpectrumShare share (&scope, "Guitar", 48000.0, t.data());
    ASSERT_EQ (share.slotIndex(), 0);

    t.set (0, sp::bandCount, 4);
    t.set (0, sp::beatMs, vesk::nowMs() - 3000);
    share.tick();
    EXPECT_EQ (t.get (0, sp::bandCount), 0u);
    EXPECT_LE (vesk::nowMs() - t.get (0, sp::beatMs), 150u);
    EXPECT_EQ (t.get (0, sp::spectrumMs), 0u);    // nobody asked
    EXPECT_EQ (t.get (0, sp::id), share.identifier());
}

//==============================================================================
TEST (SpectrumShare, ReductionNormalisesAndTiltsAcrossAllPoints)
{
    // A flat magnitude of N/4 is what a full-scale sine gives at its bin: every
    // point then reads the tilt alone, in the narrow and the wide case alike.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        std::vector<float> mags (8192, 2048.0f);
        float levels[160];
        vesk::SpectrumShare::reduce (mags.data(), rate, levels);
        for (int k = 0; k < 160; ++k)
            ASSERT_NEAR (levels[k], 3.0 * std::log2 (vesk::SpectrumShare::pointHz (k) / 1000.0), 1.0e-3) << rate << " k " << k;
    }

    // Silence bottoms out at the 1e-9 floor (-180 dB) instead of -inf, even for points above Nyquist.
    std::vector<float> zeros (8192, 0.0f);
    float levels[160];
    vesk::SpectrumShare::reduce (zeros.data(), 8000.0, levels);
    for (int k = 0; k < 160; ++k)
        ASSERT_NEAR (levels[k], -180.0 + 3.0 * std::log2 (vesk::SpectrumShare::pointHz (k) / 1000.0), 1.0e-2) << k;

    EXPECT_DOUBLE_EQ (vesk::SpectrumShare::pointHz (0), 30.0);
    EXPECT_NEAR (vesk::SpectrumShare::pointHz (159), 20000.0, 1.0e-9);
}

TEST (SpectrumShare, NarrowPointsInterpolatePowerWidePointsAverageIt)
{
    const double rate = 44100.0;
    const double binHz = rate / 8192.0;
    const auto toDb = [] (double m) { return 20.0 * std::log10 (m * 4.0 / 8192.0 + 1.0e-9); };

    // Narrow, k = 0 (30 Hz near bin 5.57): power rising linearly with the bin
    // index is interpolated exactly, so m^2 equals the fractional bin.
    {
        std::vector<float> mags (8192);
        for (int n = 0; n < 8192; ++n)
            mags[(std::size_t) n] = std::sqrt ((float) n) * 1000.0f;
        float levels[160];
        vesk::SpectrumShare::reduce (mags.data(), rate, levels);
        const double x = 30.0 / binHz;
        ASSERT_NEAR (x, 5.57, 0.01);
        EXPECT_NEAR (levels[0], toDb (1000.0 * std::sqrt (x)) + 3.0 * std::log2 (0.03), 1.0e-3);
    }

    // Wide, k = 159 (20 kHz, bins 3606..3827 at 44.1 kHz): a lone bin is
    // spread over the band's bin count.
    {
        const double x = 20000.0 / binHz;
        const int a = (int) std::floor (x / 1.03);
        const int b = (int) std::ceil (x * 1.03);
        ASSERT_EQ (a, 3606);
        ASSERT_EQ (b, 3827);

        std::vector<float> mags (8192, 0.0f);
        mags[3715] = 2048.0f;
        float levels[160];
        vesk::SpectrumShare::reduce (mags.data(), rate, levels);
        EXPECT_NEAR (levels[159], toDb (2048.0 / std::sqrt (b - a + 1.0)) + 3.0 * std::log2 (20.0), 1.0e-3);

        // Just outside the band it is not seen.
        mags[3715] = 0.0f;
        mags[(std::size_t) b + 1] = 2048.0f;
        vesk::SpectrumShare::reduce (mags.data(), rate, levels);
        EXPECT_NEAR (levels[159], -180.0 + 3.0 * std::log2 (20.0), 1.0e-2);
    }
}

TEST (SpectrumShare, RateThatIsNoRateReadsAs48kHz)
{
    // Before prepareToPlay, or from a host that says nonsense: the points must still land on
    // real bins (a zero rate made every bin index infinite) and read as they would at 48 kHz.
    juce::Random random (17);
    std::vector<float> mags (8192);
    for (auto& m : mags)
        m = random.nextFloat() * 3000.0f;

    float expected[160];
    vesk::SpectrumShare::reduce (mags.data(), 48000.0, expected);

    const double inf = std::numeric_limits<double>::infinity();
    for (const double rate : { 0.0, -0.0, -48000.0, std::nan (""), inf, -inf, 1.0e-300, 0.5 })
    {
        float levels[160];
        vesk::SpectrumShare::reduce (mags.data(), rate, levels);
        for (int k = 0; k < 160; ++k)
            ASSERT_EQ (levels[k], expected[k]) << "rate " << rate << " point " << k;
    }

    // From the least sensible rate that counts up to the highest a host offers, every point is a finite level.
    for (const double rate : { 1.0, 8000.0, 44100.0, 384000.0, 1.0e7 })
    {
        float levels[160];
        vesk::SpectrumShare::reduce (mags.data(), rate, levels);
        for (int k = 0; k < 160; ++k)
            ASSERT_TRUE (std::isfinite (levels[k])) << "rate " << rate << " point " << k;
    }
}

TEST (SpectrumShare, TableThatGoesAndComesBackIsClaimedAnew)
{
    LocalTable first, second;
    uint8_t* current = first.data();
    vesk::ScopeBuffers scope;
    auto share = std::make_unique<vesk::SpectrumShare> (&scope, "Guitar", 48000.0, [&] { return current; });
    ASSERT_EQ (share->slotIndex(), 0);
    const auto id = share->identifier();

    // Gone: nothing is written anywhere.
    current = nullptr;
    first.set (0, sp::beatMs, 1);
    share->tick();
    EXPECT_EQ (first.get (0, sp::beatMs), 1u);

    // Back as a fresh file: the slot there is claimed and labelled again; the old table is left alone.
    current = second.data();
    share->tick();
    EXPECT_EQ (share->slotIndex(), 0);
    EXPECT_EQ (second.get (0, sp::id), id);
    EXPECT_EQ (second.label (0), "Guitar 1");
    EXPECT_EQ (first.get (0, sp::beatMs), 1u);

    share.reset();
    EXPECT_EQ (second.get (0, sp::id), 0u);
    EXPECT_EQ (first.get (0, sp::id), id);
}

} // namespace


//==============================================================================
namespace
{
/** A guitar-like input in the ring: a few harmonics over a little noise, ring position 1234. */
void fillInput (vesk::ScopeBuffers& scope, uint32_t seed)
{
    juce::Random random (seed);
    for (int n = 0; n < vesk::ScopeBuffers::size; ++n)
    {
        const auto t = n / 48000.0;
        scope.input[static_cast<size_t> (n)] = static_cast<float> (0.4 * std::sin (6.283185307179586 * 196.0 * t)
                                                                   + 0.1 * std::sin (6.283185307179586 * 588.0 * t)
                                                                   + 0.01 * (random.nextDouble() - 0.5));
    }
    scope.writePos = 1234;
}

std::array<uint32_t, sp::spectrumPoints> publishedBits (LocalTable& t, int slot)
{
    std::array<uint32_t, sp::spectrumPoints> bits {};
    for (size_t k = 0; k < bits.size(); ++k)
        bits[k] = t.get (slot, sp::spectrum + 4 * k);
    return bits;
}
} // namespace

TEST (SpectrumShare, PublishesAnOpenScopesAnalysisBitForBitAsItsOwnAndOnlyWhileItIsFresh)
{
    for (const uint32_t seed : { 1u, 2u, 3u })
    {
        vesk::ScopeBuffers scope;
        fillInput (scope, seed);
        LocalTable withScope, alone;
        vesk::SpectrumShare sharing (&scope, "Guitar", 48000.0, withScope.data());
        vesk::SpectrumShare own (&scope, "Guitar", 48000.0, alone.data());
        for (auto* t : { &withScope, &alone })
            vesk::exchangeWord (t->data(), sp::viewMs, vesk::nowMs());

        // The scope's tick analyses the ring; the share's tick then publishes from it.
        auto& analysis = *sharing.inputSpectrum();
        analysis.at (scope.writePos.load());
        sharing.tick();
        own.tick();
        EXPECT_EQ (analysis.transformCount(), 1) << seed;
        EXPECT_EQ (own.inputSpectrum()->transformCount(), 1) << seed;
        EXPECT_EQ (publishedBits (withScope, 0), publishedBits (alone, 0)) << seed;

        // Once the scope has stopped, an analysis a share period old is not published again.
        scope.writePos = 4321;
        juce::Thread::sleep (60);
        sharing.tick();
        EXPECT_EQ (analysis.transformCount(), 2) << seed;
    }
}

TEST (SpectrumShare, HalfSizeTransformPublishesWhatTheFullSizeTransformDidUpToFloatRounding)
{
    vesk::ScopeBuffers scope;
    fillInput (scope, 9);
    LocalTable t;
    vesk::SpectrumShare share (&scope, "Guitar", 48000.0, t.data());
    vesk::exchangeWord (t.data(), sp::viewMs, vesk::nowMs());
    share.tick();

    // The framework's full-size complex transform of the same windowed samples.
    const auto window = vesk::InputSpectrum::periodicHann (vesk::SpectrumShare::fftSize);
    std::vector<float> work (2 * vesk::SpectrumShare::fftSize, 0.0f);
    for (int n = 0; n < vesk::SpectrumShare::fftSize; ++n)
        work[static_cast<size_t> (n)] = static_cast<float> (scope.input[static_cast<size_t> ((1234 + n) & vesk::ScopeBuffers::mask)])
                                        * window[static_cast<size_t> (n)];
    juce::dsp::FFT (vesk::SpectrumShare::fftOrder).performFrequencyOnlyForwardTransform (work.data(), true);
    std::array<float, sp::spectrumPoints> reference {};
    vesk::SpectrumShare::reduce (work.data(), 48000.0, reference.data());

    const auto bits = publishedBits (t, 0);
    for (size_t k = 0; k < reference.size(); ++k)
    {
        float published = 0.0f;
        std::memcpy (&published, &bits[k], 4);
        EXPECT_NEAR (published, reference[k], 1.0e-3f) << k;
    }
}
