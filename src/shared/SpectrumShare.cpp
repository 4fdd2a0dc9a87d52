#include "shared/SpectrumShare.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk
{

namespace
{
    constexpr int kTimerMs = 50;
    // Younger than our own last analysis can be (one period), older than a scope's.
    constexpr uint32_t kSharedAnalysisMs = 40;
    constexpr int kUsedBins = SpectrumShare::fftSize / 2;  // bins 0..4095

    /** The label as it sits in the table, up to its terminator. */
    juce::String readLabel (const uint8_t* slotBase)
    {
        std::array<char, spectra::labelSize> bytes {};
        for (std::size_t w = 0; w < spectra::labelSize; w += 4)
        {
            const auto word = loadWord (slotBase, spectra::label + w);
            std::memcpy (bytes.data() + w, &word, 4);
        }

        const auto length = std::find (bytes.begin(), bytes.end(), '\0') - bytes.begin();
        return juce::String::fromUTF8 (bytes.data(), (int) length);
    }

    void writeLabel (uint8_t* slotBase, const juce::String& text)
    {
        std::array<char, spectra::labelSize> bytes {};   // zero-filled past the text
        const auto* utf8 = text.toRawUTF8();
        std::memcpy (bytes.data(), utf8, std::min (std::strlen (utf8), spectra::labelSize - 1));

        for (std::size_t w = 0; w < spectra::labelSize; w += 4)
        {
            uint32_t word = 0;
            std::memcpy (&word, bytes.data() + w, 4);
            storeWordRelaxed (slotBase, spectra::label + w, word);
        }
    }
}

//==============================================================================
SpectrumShare::SpectrumShare (const ScopeBuffers* scopeToRead, juce::String kindName, double rate)
    : SpectrumShare (scopeToRead, std::move (kindName), rate, TableSource (&spectraTable))
{
}

SpectrumShare::SpectrumShare (const ScopeBuffers* scopeToRead, juce::String kindName, double rate, uint8_t* sharedTable)
    : SpectrumShare (scopeToRead, std::move (kindName), rate, TableSource ([sharedTable] { return sharedTable; }))
{
}

SpectrumShare::SpectrumShare (const ScopeBuffers* scopeToRead, juce::String kindName, double rate, TableSource source)
    : kind (std::move (kindName)),
      sampleRate (rate),
      tableSource (std::move (source)),
      id ((uint32_t) juce::Random::getSystemRandom().nextInt (2147483631) + 1u),
      input (scopeToRead != nullptr ? std::make_unique<InputSpectrum> (*scopeToRead) : nullptr)
{
    static_assert (InputSpectrum::fftSize == fftSize);
    claim();
    startTimer (kTimerMs);
}

SpectrumShare::~SpectrumShare()
{
    stopTimer();
    table = tableSource();

    // A slot someone else has taken over is theirs now.
    if (ownsSlot())
        exchangeWord (table + spectra::slotOffset (slot), spectra::id, 0);
}

bool SpectrumShare::ownsSlot() const noexcept
{
    return table != nullptr && slot >= 0 && loadWord (table + spectra::slotOffset (slot), spectra::id) == id;
}

void SpectrumShare::claim()
{
    table = tableSource();
    claimSlot();
}

void SpectrumShare::claimSlot()
{
    if (table == nullptr)
        return;

    const auto now = nowMs();
    int count = 0;

    // No compare-and-swap: two instances may take the same slot at once; the
    // later writer of id keeps it and the other re-claims on its next tick.
    for (int i = 0; i < spectra::slotCount; ++i)
    {
        auto* base = table + spectra::slotOffset (i);

        if (spectraSlotLive (table, i, now))
        {
            if (kind.isEmpty() || readLabel (base).contains (kind))
                ++count;
        }
        else if (slot < 0)
        {
            slot = i;
            exchangeWord (base, spectra::id, id);
            exchangeWord (base, spectra::beatMs, now);
            exchangeWord (base, spectra::spectrumMs, 0);
            exchangeWord (base, spectra::bandCount, 0);
        }
    }

    number = count + 1;

    if (slot >= 0)
        writeLabel (table + spectra::slotOffset (slot), kind + " " + juce::String (number));
}

void SpectrumShare::timerCallback()
{
    tick();
}

void SpectrumShare::tick()
{
    JUCE_ASSERT_MESSAGE_THREAD
    table = tableSource();
    if (table == nullptr)
        return;

    if (! ownsSlot())
    {
        slot = -1;
        claimSlot();
        if (slot < 0)
            return;
    }

    const auto now = nowMs();
    auto* base = table + spectra::slotOffset (slot);

    exchangeWord (base, spectra::beatMs, now);

    // We publish no bands; keep the count honest if a stale owner left some.
    if (loadWord (base, spectra::bandCount) != 0)
        exchangeWord (base, spectra::bandCount, 0);

    if (! spectrumWanted (table, now) || input == nullptr)
        return;

    publishSpectrum (base);
    exchangeWord (base, spectra::spectrumMs, now);
}

void SpectrumShare::publishSpectrum (uint8_t* slotBase)
{
    // An open scope analyses the same ring every 33 ms: its last analysis is as recent as
    // one of our own would be, so take it instead of transforming the signal again.
    reduce (input->recent (kSharedAnalysisMs), sampleRate.load(), levels.data());

    for (int k = 0; k < points; ++k)
    {
        uint32_t bits = 0;
        std::memcpy (&bits, &levels[(std::size_t) k], 4);
        storeWordRelaxed (slotBase, spectra::spectrum + 4 * (std::size_t) k, bits);
    }
}

//==============================================================================
double SpectrumShare::pointHz (int k) noexcept
{
    return 30.0 * std::pow (20000.0 / 30.0, k / (double) (points - 1));
}

void SpectrumShare::reduce (const float* mag, double rate, float* out) noexcept
{
    // Before the host has told us a rate, or when it told us nonsense: a bin width of zero,
    // infinity or next to nothing would put the points at bin positions no int can hold.
    if (! (rate >= 1.0 && std::isfinite (rate)))
        rate = 48000.0;

    const double binHz = rate / fftSize;

    for (int k = 0; k < points; ++k)
    {
        const double f = pointHz (k);
        const double x = f / binHz;
        const double lo = x / 1.03;
        const double hi = x * 1.03;

        float m = 0.0f;
        if (hi - lo < 1.5)
        {
            // Narrow: interpolate power between the two neighbouring bins.
            const int i = juce::jlimit (1, kUsedBins - 2, (int) std::floor (x));
            const auto t = (float) juce::jlimit (0.0, 1.0, x - i);
            const float p0 = mag[i] * mag[i];
            const float p1 = mag[i + 1] * mag[i + 1];
            m = std::sqrt (p0 + (p1 - p0) * t);
        }
        else
        {
            // Wide: mean power over the bins the point's ±3 % band touches.
            const int a = juce::jlimit (1, kUsedBins - 1, (int) std::floor (lo));
            const int b = std::min ((int) std::ceil (hi), kUsedBins - 1);
            double sum = 0.0;
            for (int n = a; n <= b; ++n)
                sum += (double) mag[n] * mag[n];
            m = (float) std::sqrt (sum / (b - a + 1));
        }

        out[k] = 20.0f * std::log10 (m * 4.0f / (float) fftSize + 1.0e-9f)
               + 3.0f * std::log2 ((float) f / 1000.0f);
    }
}

} // namespace vesk
