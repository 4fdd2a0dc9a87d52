#pragma once

#include "dsp/ScopeBuffers.h"
#include "shared/InputSpectrum.h"
#include "shared/SharedTables.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace vesk
{

/** Keeps a slot of the shared spectra table alive under a "<kind> <n>" label
    and, while some display on the machine has asked recently, publishes a
    160-point spectrum of the input ring into it. Publishes only: it never
    reads others' spectra and never writes the demand stamp, bands or commands.
    Runs on a 50 ms message-thread timer. */
class SpectrumShare : private juce::Timer
{
public:
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int points = spectra::spectrumPoints;

    /** Uses the process-wide spectra table (nothing happens if it is unavailable). */
    SpectrumShare (const ScopeBuffers* scope, juce::String kind, double sampleRate);

    /** Same, against an explicit table (null = no table). */
    SpectrumShare (const ScopeBuffers* scope, juce::String kind, double sampleRate, uint8_t* table);

    /** Same, asking `tableSource` for the table at every claim and tick: the table may come
        and go while the instance lives. */
    using TableSource = std::function<uint8_t*()>;
    SpectrumShare (const ScopeBuffers* scope, juce::String kind, double sampleRate, TableSource tableSource);

    ~SpectrumShare() override;

    /** Called from prepareToPlay with the current rate; read by the timer. */
    void setSampleRate (double newRate) noexcept { sampleRate.store (newRate); }

    /** Takes a free or stale slot and labels it; see the class notes. */
    void claim();

    /** What the timer does each period: keeps the slot alive (re-claiming it if
        another instance took it) and publishes a spectrum while one is wanted.
        Message thread only; tests call it to step without waiting for the timer. */
    void tick();

    /** The analysis of the input ring the share publishes from, for a view that shows the
        same signal to take part in (null without a scope). */
    InputSpectrum* inputSpectrum() noexcept { return input.get(); }

    int slotIndex() const noexcept          { return slot; }
    int instanceNumber() const noexcept     { return number; }
    uint32_t identifier() const noexcept    { return id; }

    /** Reduces FFT magnitudes (bins 0..4095) to the 160 published levels in dB:
        amplitude-normalised for the Hann window, tilted +3 dB/octave about 1 kHz.
        A rate below 1 Hz or not finite counts as 48 kHz. */
    static void reduce (const float* magnitudes, double sampleRate, float* levels) noexcept;

    /** Frequency of published point k, 30 Hz to 20 kHz in equal ratios. */
    static double pointHz (int k) noexcept;

private:
    void timerCallback() override;
    void claimSlot();
    bool ownsSlot() const noexcept;
    void publishSpectrum (uint8_t* slotBase);

    const juce::String kind;
    std::atomic<double> sampleRate;
    const TableSource tableSource;
    uint8_t* table = nullptr;                  // as the source gave it for the current call
    const uint32_t id;
    int slot = -1;
    int number = 0;

    std::unique_ptr<InputSpectrum> input;
    std::array<float, points> levels {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumShare)
};

} // namespace vesk
