// The audio path under clang's RealtimeSanitizer (scripts/rtsan.sh builds with CORVANE_RTSAN=ON).
// processBlock is marked CORVANE_NONBLOCKING there, so any allocation, lock or blocking system
// call it reaches aborts the whole run with a report naming the call. In other builds the same
// configurations run as a quick smoke test of every block size and parameter change.

#include "util/RealtimeAnnotations.h"
#include "shell/Processor.h"
#include "support/ProcessorFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#if defined(CORVANE_RTSAN_ACTIVE)
 #include <sanitizer/rtsan_interface.h>

 #include <cstdlib>
 #include <fcntl.h>
 #include <mutex>
 #include <unistd.h>
#endif

namespace
{
using corvane::test::setPlain;

struct Setting
{
    const char* id;
    float value;
};

/** A parameter that alternates between two values from one block to the next, so the
    stage redesigns its coefficients or switches state inside processBlock. */
struct Change
{
    const char* id;
    float even, odd;
};

struct AudioPathCase
{
    const char* name;
    std::vector<Setting> settings;
    std::vector<Change> changes;
    bool viewer = false;
    bool viewerComesAndGoes = false;
    bool hostBypassComesAndGoes = false; // every third block through processBlockBypassed
    bool nonFiniteBlocks = false; // every third block carries a NaN: silenced, and the chain reset
};

const std::vector<Setting> kWholeStrip {
    { "in", 3.0f },      { "pol", 1.0f },      { "hpfbyp", 0.0f },  { "hpf", 120.0f },  { "lpfbyp", 0.0f },
    { "lpf", 8000.0f },  { "tight", 30.0f },   { "tightf", 140.0f }, { "tightr", 9.0f }, { "thr", -24.0f },
    { "ratio", 1.0f },   { "mix", 70.0f },     { "lg", 4.0f },      { "lshape", 1.0f },  { "mg", -6.0f },
    { "mf", 3.0f },      { "hg", 6.0f },       { "fine", 1.0f },    { "drive", 12.0f },  { "facelo", 100.0f },
    { "facehi", 8000.0f }, { "harshbyp", 0.0f }, { "harsh", 30.0f }, { "width", 50.0f }, { "out", -3.0f }
};

const std::vector<Change> kWholeStripChanges {
    { "hpf", 40.0f, 300.0f },   { "lpf", 5000.0f, 12000.0f }, { "tightf", 90.0f, 250.0f }, { "thr", -30.0f, -12.0f },
    { "ratio", 0.0f, 3.0f },    { "arel", 0.0f, 1.0f },       { "lg", -3.0f, 5.0f },       { "mf", 0.0f, 4.0f },
    { "drive", 6.0f, 18.0f },   { "facehi", 3000.0f, 19950.0f }, { "harsh", 10.0f, 40.0f }, { "width", 0.0f, 100.0f }
};

std::vector<AudioPathCase> audioPathCases()
{
    auto switching = kWholeStripChanges;
    switching.insert (switching.end(), { { "drive", 0.0f, 12.0f }, // In Your Face leaves and re-enters the chain
                                         { "mbyp", 0.0f, 1.0f },
                                         { "compbyp", 1.0f, 0.0f },
                                         { "tightbyp", 0.0f, 1.0f },
                                         { "harshbyp", 1.0f, 0.0f },
                                         { "widthbyp", 0.0f, 1.0f },
                                         { "bypass", 0.0f, 1.0f } });
    return {
        { "defaults", {}, { { "in", 0.0f, 6.0f } } },
        { "input",
          { { "in", 3.0f }, { "hpfbyp", 0.0f }, { "lpfbyp", 0.0f } },
          { { "hpf", 40.0f, 300.0f }, { "lpf", 5000.0f, 12000.0f }, { "pol", 0.0f, 1.0f } } },
        { "bassFollow", { { "hpfbyp", 0.0f }, { "hpfbass", 1.0f } }, { { "hpf", 60.0f, 200.0f } } },
        { "tight", { { "tight", 30.0f } }, { { "tightf", 90.0f, 250.0f }, { "tightr", 3.0f, 12.0f } } },
        { "compressor",
          { { "thr", -24.0f }, { "amakeup", 0.0f }, { "makeup", 3.0f }, { "mix", 70.0f } },
          { { "thr", -30.0f, -12.0f }, { "ratio", 0.0f, 3.0f }, { "att", 1.0f, 20.0f }, { "rel", 80.0f, 400.0f } } },
        { "compressorAuto", { { "thr", -18.0f } }, { { "arel", 1.0f, 0.0f }, { "amakeup", 1.0f, 0.0f } } },
        { "equaliser",
          { { "lg", 4.0f }, { "mg", -6.0f }, { "hg", 6.0f } },
          { { "lf", 0.0f, 2.0f }, { "lshape", 0.0f, 1.0f }, { "mf", 0.0f, 4.0f }, { "hf", 1.0f, 2.0f },
            { "hshape", 1.0f, 0.0f }, { "fine", 0.0f, 1.0f }, { "mg", -6.0f, 7.3f } } },
        { "face",
          { { "drive", 12.0f } },
          { { "drive", 6.0f, 24.0f }, { "facelo", 30.0f, 300.0f }, { "facehi", 20000.0f, 3000.0f } } },
        { "tame", { { "harshbyp", 0.0f } }, { { "harsh", 10.0f, 42.0f }, { "harshhi", 0.0f, 1.0f } } },
        { "width", {}, { { "width", 0.0f, 100.0f }, { "out", -12.0f, 6.0f } } },
        { "wholeStrip", kWholeStrip, kWholeStripChanges },
        { "wholeStripViewer", kWholeStrip, kWholeStripChanges, true },
        { "wholeStripSwitching", kWholeStrip, switching, true, true },
        { "hostBypass", kWholeStrip, kWholeStripChanges, true, false, true },
        { "nonFiniteBlocks", kWholeStrip, kWholeStripChanges, true, false, false, true },
        { "bypass", { { "bypass", 1.0f } }, { { "hpf", 40.0f, 300.0f } } },
        { "bypassDrive", { { "bypass", 1.0f }, { "drive", 12.0f } }, { { "drive", 6.0f, 18.0f } } },
    };
}

/** Decaying partials, different per channel, continuous across blocks. */
void fillSignal (juce::AudioBuffer<float>& buffer, int64_t start)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto n = static_cast<double> (start + i);
            const double env = std::exp (-6.0 * std::fmod (n / 48000.0, 0.5));
            const double x = 0.4 * std::sin (2.0 * M_PI * 110.0 * n / 48000.0 + c)
                             + 0.2 * std::sin (2.0 * M_PI * 2700.0 * n / 48000.0);
            buffer.setSample (c, i, static_cast<float> (env * x));
        }
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

juce::AudioBuffer<float> bassFollowBlock (CorvaneProcessor& p)
{
    setPlain (p, "hpfbyp", 0.0f);
    setPlain (p, "hpfbass", 1.0f);
    p.prepareToPlay (48000.0, 64);
    juce::AudioBuffer<float> buffer (2, 64);
    fillSignal (buffer, 0);
    return buffer;
}

const std::vector<int> kBlockSizes { 1, 7, 64, 512, 4096, 8192 };

using RtsanAudioPath = ::testing::Test;
} // namespace

TEST_F (RtsanAudioPath, EveryConfigurationBlockSizeAndParameterChange)
{
    for (const auto& pathCase : audioPathCases())
        for (const int numChannels : { 1, 2 })
        {
            SCOPED_TRACE (std::string (pathCase.name) + (numChannels == 1 ? " mono" : " stereo"));
            CorvaneProcessor p;
            for (const auto& s : pathCase.settings)
                setPlain (p, s.id, s.value);
            p.prepareToPlay (48000.0, 512); // 4096 and 8192 are longer than prepared
            p.scope.viewers.store (pathCase.viewer ? 1 : 0);

            std::vector<juce::AudioBuffer<float>> buffers;
            for (const int size : kBlockSizes)
                buffers.emplace_back (numChannels, size);

            juce::MidiBuffer midi;
            int64_t pos = 0;
            int block = 0, nonFinite = 0;
            double energy = 0.0;
            for (int rep = 0; rep < 2; ++rep)
                for (auto& buffer : buffers)
                {
                    const bool odd = (block++ % 2) != 0;
                    for (const auto& change : pathCase.changes)
                        setPlain (p, change.id, odd ? change.odd : change.even);
                    if (pathCase.viewerComesAndGoes)
                        p.scope.viewers.store (block % 3 == 0 ? 1 : 0);

                    fillSignal (buffer, pos);
                    if (pathCase.nonFiniteBlocks && block % 3 == 1)
                        buffer.setSample (numChannels - 1, buffer.getNumSamples() / 2,
                                          std::numeric_limits<float>::quiet_NaN());
                    pos += buffer.getNumSamples();
                    // Under the sanitizer a violation ends the run here.
                    if (pathCase.hostBypassComesAndGoes && block % 3 == 0)
                        p.processBlockBypassed (buffer, midi);
                    else
                        p.processBlock (buffer, midi);

                    nonFinite += allFinite (buffer) ? 0 : 1;
                    for (int c = 0; c < numChannels; ++c)
                        energy += static_cast<double> (buffer.getMagnitude (c, 0, buffer.getNumSamples()));
                }
            EXPECT_EQ (nonFinite, 0);
            EXPECT_GT (energy, 0.0);
        }
}

TEST (RtsanFreshProcessDeathTest, FirstBlockFollowingTheBass)
{
    // A death test runs in a fresh process, where nothing has opened the shared tables yet:
    // the bass state reaches blocks as an atomic that the message thread publishes, so the
    // first block after prepareToPlay in the bass-following mode makes no file work, and the
    // process ends normally. (Any file access on that block would abort it with the
    // sanitizer's report.)
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            CorvaneProcessor p;
            auto buffer = bassFollowBlock (p);
            juce::MidiBuffer midi;
            p.processBlock (buffer, midi);
            p.processBlockBypassed (buffer, midi);
            std::_Exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

#if defined(CORVANE_RTSAN_ACTIVE)
// Proof that the sanitizer is really armed in this build: each kind of violation, made from
// a function marked like processBlock, ends the process with the sanitizer's report.
namespace
{
void* volatile allocationSink = nullptr;
std::mutex someMutex;

void allocates() CORVANE_NONBLOCKING
{
    allocationSink = std::malloc (64); // the volatile store keeps the pair from being elided
    std::free (allocationSink);
}

void locks() CORVANE_NONBLOCKING
{
    const std::lock_guard<std::mutex> lock (someMutex);
}

void sleeps() CORVANE_NONBLOCKING
{
    ::usleep (1);
}

void opensAFile() CORVANE_NONBLOCKING
{
    // What opening a shared table takes first.
    ::close (::open ("/dev/null", O_RDONLY));
}

struct Violation
{
    const char* name;
    void (*call)();
    const char* report;
};
} // namespace

TEST (RtsanSanitizerDeathTest, EachKindOfViolationAborts)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const Violation violations[] {
        { "allocation", allocates, "RealtimeSanitizer.*`malloc` in real-time context" },
        { "lock", locks, "RealtimeSanitizer.*`pthread_mutex_lock` in real-time context" },
        { "sleep", sleeps, "RealtimeSanitizer.*`usleep` in real-time context" },
        { "file", opensAFile, "RealtimeSanitizer.*`open` in real-time context" },
    };
    for (const auto& v : violations)
    {
        SCOPED_TRACE (v.name);
        EXPECT_DEATH (v.call(), v.report);
    }
}

#endif
