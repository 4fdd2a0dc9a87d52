#pragma once

#include "dsp/Compressor.h"
#include "dsp/Equaliser.h"
#include "dsp/FaceStage.h"
#include "dsp/HarmonicsMonitor.h"
#include "dsp/InputStage.h"
#include "dsp/Tamer.h"
#include "dsp/TightStage.h"
#include "dsp/WidthOutput.h"
#include "util/RealtimeAnnotations.h"

namespace vesk
{

/** Every stage's settings for one block. */
struct ChainSettings
{
    InputStage::Settings input;
    TightStage::Settings tight;
    Compressor::Settings compressor;
    Equaliser::Settings equaliser;
    FaceSettings face;
    TameSettings tame;
    WidthSettings width;
};

/** What the owner of the chain wraps around its front and back sections (the processor's bypass
    fade): each section runs on the first sectionLength() samples of the block, between keepDry()
    and blendWithDry(), or not at all when that is 0. */
class SectionFade
{
public:
    virtual ~SectionFade() = default;
    virtual int sectionLength() const noexcept = 0;
    /** Keeps the start of what the section is about to process (as much as the fade covers)... */
    virtual void keepDry (float* const* channels, int numChannels) noexcept = 0;
    /** ...and blends the section's output with it there. */
    virtual void blendWithDry (float* const* channels, int numChannels) noexcept = 0;
};

/** Sections that run the whole block and blend nothing. */
class WholeBlock final : public SectionFade
{
public:
    explicit WholeBlock (int numSamples) noexcept : length (numSamples) {}
    int sectionLength() const noexcept override { return length; }
    void keepDry (float* const*, int) noexcept override {}
    void blendWithDry (float* const*, int) noexcept override {}

private:
    int length;
};

/** The strip's stages, owned in signal order; this file is the one place that order is written:

        input -> tight -> compressor -> equaliser -> In Your Face -> tame -> width/output
        '------------- front section -------------'                '--- back section ---'

    The front and back sections run under the bypass fade (SectionFade). In Your Face runs every
    block, bypassed or not: it keeps the latency and the crossover phase, so toggling a bypass
    neither shifts nor colours the audio.

    Every stage keeps one contract:
      prepare (sampleRate, maxBlock)  may allocate; leaves the stage as reset() does. Blocks
                                      longer than maxBlock still work (taken in pieces if needed).
      reset()                         real-time safe; clears every filter, envelope, glide and
                                      ramp, so the next block starts as the first after prepare.
      process (channels, numChannels, numSamples, settings)
                                      one block in place, 1 or 2 channels; real-time safe. */
class Chain
{
public:
    /** The stages, in signal order. */
    enum class Stage { input, tight, compressor, equaliser, face, tame, width };
    static constexpr int numStages = 7;

    /** Prepares every stage for blocks of up to maxBlock samples. Not real-time safe. */
    void prepare (double sampleRate, int maxBlock);

    /** Clears every stage's state, as after prepare (used after a non-finite block). */
    void reset() noexcept CORVANE_NONBLOCKING;

    /** Runs one block through the chain in place. In Your Face writes its harmonics to the monitor
        at ring index writePos onwards. around (stage, run) is called for each stage and must call
        run() once: the benchmark times the stages with it. */
    template <typename AroundStage>
    void process (float* const* channels, int numChannels, int numSamples, const ChainSettings& s,
                  SectionFade& fade, const HarmonicsMonitor& monitor, int writePos, AroundStage&& around) noexcept
    {
        runSection (channels, numChannels, fade, [&] (int length) {
            around (Stage::input, [&] { input.process (channels, numChannels, length, s.input); });
            around (Stage::tight, [&] { tight.process (channels, numChannels, length, s.tight); });
            around (Stage::compressor, [&] { compressor.process (channels, numChannels, length, s.compressor); });
            around (Stage::equaliser, [&] { equaliser.process (channels, numChannels, length, s.equaliser); });
        });

        around (Stage::face, [&] { face.process (channels, numChannels, numSamples, s.face, monitor, writePos); });

        runSection (channels, numChannels, fade, [&] (int length) {
            around (Stage::tame, [&] { tame.process (channels, numChannels, length, s.tame); });
            around (Stage::width, [&] { width.process (channels, numChannels, length, s.width); });
        });
    }

    void process (float* const* channels, int numChannels, int numSamples, const ChainSettings& s,
                  SectionFade& fade, const HarmonicsMonitor& monitor, int writePos) noexcept
    {
        process (channels, numChannels, numSamples, s, fade, monitor, writePos, [] (Stage, auto&& run) { run(); });
    }

    // The stages in signal order, open for their readouts (meters, makeup, latency) and for
    // the benchmark and tests.
    InputStage input;
    TightStage tight;
    Compressor compressor;
    Equaliser equaliser;
    FaceStage face;
    TameStage tame;
    WidthOutput width;

private:
    /** Calls fn with every stage: prepare and reset go through the same contract for all of them. */
    template <typename Fn>
    void forEachStage (Fn&& fn)
    {
        fn (input);
        fn (tight);
        fn (compressor);
        fn (equaliser);
        fn (face);
        fn (tame);
        fn (width);
    }

    template <typename Section>
    static void runSection (float* const* channels, int numChannels, SectionFade& fade, Section&& section) noexcept
    {
        const int length = fade.sectionLength();
        if (length <= 0)
            return;
        fade.keepDry (channels, numChannels);
        section (length);
        fade.blendWithDry (channels, numChannels);
    }
};

} // namespace vesk
