#include "common/DemoPhrase.h"

#include "dsp/Biquad.h"

#include <cmath>
#include <vector>

namespace vesk
{
namespace
{

constexpr double twoPi = 6.283185307179586;

struct Note
{
    double start = 0.0;   // seconds
    double hold = 1.0;    // seconds until the fretting hand damps the string
    int midiNote = 40;
    float level = 1.0f;
    bool palmMuted = false;
    bool vibrato = false;
};

double midiToHz (int midiNote, double cents)
{
    return 440.0 * std::pow (2.0, (midiNote - 69 + cents / 100.0) / 12.0);
}

/** One plucked string: a Karplus-Strong loop (fractional delay, one-pole loss filter)
    excited by a pick-shaped noise burst. Low strings ring longer than high ones;
    palm muting darkens the loop and shortens the ring to a thump. */
class PluckedString
{
public:
    PluckedString (const Note& n, double sampleRate, juce::Random& rng)
        : note (n), sr (sampleRate)
    {
        const double detuneCents = (rng.nextDouble() - 0.5) * 6.0;
        const double freq = midiToHz (note.midiNote, detuneCents);
        period = sr / freq;

        const double ringSeconds = note.palmMuted ? 0.14 : juce::jmap (double (note.midiNote), 40.0, 76.0, 4.5, 1.8);
        damping = note.palmMuted ? 0.72 : juce::jmap (double (note.midiNote), 40.0, 76.0, 0.18, 0.08);
        loopGain = gainForRing (ringSeconds, freq);
        releaseGain = gainForRing (0.07, freq);

        delay.assign (static_cast<size_t> (std::ceil (period * 1.05)) + 8, 0.0f);
        makeExcitation (rng);
    }

    /** Adds the note into dest from its start to its end (or the buffer's end). */
    void renderInto (float* dest, int length)
    {
        const auto startSample = static_cast<int> (std::lround (note.start * sr));
        const auto holdSamples = static_cast<int> (note.hold * sr);
        const auto endSample = juce::jmin (length, startSample + holdSamples + static_cast<int> (0.5 * sr));
        const auto size = static_cast<int> (delay.size());
        const double filterDelay = damping / (1.0 - damping); // one-pole phase delay at low frequencies

        for (int s = startSample; s < endSample; ++s)
        {
            const int i = s - startSample;
            double readDelay = period - filterDelay;

            if (note.vibrato && i > static_cast<int> (0.25 * sr))
            {
                const double depth = juce::jmin (1.0, (i - 0.25 * sr) / (0.4 * sr)) * 18.0; // cents
                readDelay *= std::pow (2.0, -depth * std::sin (twoPi * 5.5 * i / sr) / 1200.0);
            }

            double readPos = writePos - readDelay;
            while (readPos < 0.0)
                readPos += size;
            const auto i0 = static_cast<int> (readPos);
            const auto frac = static_cast<float> (readPos - i0);
            const float delayed = delay[static_cast<size_t> (i0 % size)] * (1.0f - frac)
                                + delay[static_cast<size_t> ((i0 + 1) % size)] * frac;

            lossState = static_cast<float> ((1.0 - damping) * delayed + damping * lossState);
            const double g = i < holdSamples ? loopGain : releaseGain;
            const float excite = i < static_cast<int> (excitation.size()) ? excitation[static_cast<size_t> (i)] : 0.0f;
            const auto y = static_cast<float> (excite + g * lossState);

            delay[static_cast<size_t> (writePos)] = y;
            writePos = (writePos + 1) % size;
            dest[s] += y * note.level;
        }
    }

private:
    /** Loop gain per period that makes the fundamental fall 60 dB in ringSeconds,
        allowing for what the loss filter already takes at that frequency. */
    double gainForRing (double ringSeconds, double freq) const
    {
        const double w = twoPi * freq / sr;
        const double filterMagnitude = (1.0 - damping)
                                       / std::sqrt (1.0 - 2.0 * damping * std::cos (w) + damping * damping);
        const double perPeriod = std::pow (10.0, -3.0 / (ringSeconds * freq));
        return juce::jmin (0.9995, perPeriod / filterMagnitude);
    }

    /** One period of noise shaped like a pick stroke: a sharp onset, low-passed by
        the pick's softness, with the comb notch of the picking position. */
    void makeExcitation (juce::Random& rng)
    {
        const auto length = juce::jmax (2, static_cast<int> (period));
        const auto pickOffset = juce::jmax (1, static_cast<int> (period * 0.13));
        const float softness = note.palmMuted ? 0.6f : 0.25f;
        std::vector<float> noise (static_cast<size_t> (length));
        float smoothed = 0.0f;

        for (auto& v : noise)
        {
            smoothed += (1.0f - softness) * ((rng.nextFloat() * 2.0f - 1.0f) - smoothed);
            v = smoothed;
        }

        excitation.resize (static_cast<size_t> (length));
        for (int i = 0; i < length; ++i)
        {
            const float shifted = i >= pickOffset ? noise[static_cast<size_t> (i - pickOffset)] : 0.0f;
            excitation[static_cast<size_t> (i)] = 0.5f * (noise[static_cast<size_t> (i)] - shifted);
        }
    }

    Note note;
    double sr;
    double period = 100.0;
    double damping = 0.1;
    double loopGain = 0.99;
    double releaseGain = 0.5;
    std::vector<float> delay;
    std::vector<float> excitation;
    int writePos = 0;
    float lossState = 0.0f;
};

/** The phrase's notes. Strums spread the strings by a few milliseconds, low to high
    on a down-stroke and high to low on an up-stroke. */
class Score
{
public:
    Score()
    {
        // Phrase 1: let-ring arpeggios over A minor and F.
        const int arpeggio[] = { 45, 52, 57, 60, 64, 60, 57, 52, 41, 48, 53, 57, 60, 57, 53, 48 };
        for (int i = 0; i < 16; ++i)
            add (0.1 + 0.22 * i, i % 8 == 0 ? 1.9 : 1.1, arpeggio[i], i % 8 == 0 ? 1.0f : 0.75f);

        // Phrase 2: palm-muted chugs on the low E with power chords between.
        for (int i = 0; i < 6; ++i)
            add (4.6 + 0.11 * i, 0.1, 40, 0.9f, true);
        strum (5.3, { 40, 47, 52 }, 0.6, true, 1.0f);
        for (int i = 0; i < 4; ++i)
            add (5.95 + 0.11 * i, 0.1, 40, 0.9f, true);
        strum (6.4, { 43, 50, 55 }, 0.5, true, 1.0f);
        strum (6.95, { 45, 52, 57 }, 0.9, true, 1.0f);

        // Phrase 3: open chords, then a lick that ends on a held note with vibrato.
        strum (8.3, { 48, 52, 55, 60, 64 }, 0.85, true, 0.9f);
        strum (9.2, { 50, 57, 62, 66 }, 0.6, false, 0.8f);
        add (9.9, 0.2, 64, 0.85f);
        add (10.1, 0.2, 67, 0.85f);
        auto& last = add (10.3, 1.2, 69, 1.0f);
        last.vibrato = true;
    }

    const std::vector<Note>& notes() const { return list; }

private:
    Note& add (double start, double hold, int midiNote, float level, bool palmMuted = false)
    {
        list.push_back ({ start, hold, midiNote, level, palmMuted, false });
        return list.back();
    }

    void strum (double start, std::initializer_list<int> strings, double hold, bool down, float level)
    {
        const std::vector<int> order (strings);
        const auto count = static_cast<int> (order.size());
        for (int i = 0; i < count; ++i)
        {
            const auto k = down ? i : count - 1 - i;
            add (start + 0.012 * i, hold - 0.012 * i, order[static_cast<size_t> (k)], level * 0.8f);
        }
    }

    std::vector<Note> list;
};

/** A DI signal carries the pickup's resonance: a gentle peak near 4.5 kHz, then a roll-off. */
void applyPickup (float* data, int length, double sampleRate)
{
    const auto coeffs = BiquadCoeffs::lowPass (juce::jmin (4500.0, 0.45 * sampleRate), sampleRate, 3.0);
    BiquadState state;
    for (int i = 0; i < length; ++i)
        data[i] = state.process (coeffs, data[i]);
}

/** A short noise click at each pick stroke, the part the string loop does not make. */
void addPickClicks (float* data, int length, double sampleRate, const Score& score, juce::Random& rng)
{
    const auto clickLength = static_cast<int> (0.003 * sampleRate);
    const auto decay = static_cast<float> (std::exp (-1.0 / (0.0008 * sampleRate)));

    for (const auto& note : score.notes())
    {
        const auto start = static_cast<int> (std::lround (note.start * sampleRate));
        float envelope = 0.12f * note.level;
        float previous = 0.0f;
        for (int i = start; i < juce::jmin (length, start + clickLength); ++i)
        {
            const float noise = rng.nextFloat() * 2.0f - 1.0f;
            data[i] += envelope * (noise - previous); // differenced: the click is bright
            previous = noise;
            envelope *= decay;
        }
    }
}

} // namespace

juce::AudioBuffer<float> DemoPhrase::render (double sampleRate, int numChannels)
{
    const auto length = static_cast<int> (std::lround (lengthSeconds * sampleRate));
    juce::AudioBuffer<float> buffer (juce::jmax (1, numChannels), length);
    buffer.clear();

    juce::Random rng (0x5eedC0a7);
    const Score score;
    float* mono = buffer.getWritePointer (0);

    for (const auto& note : score.notes())
    {
        PluckedString string (note, sampleRate, rng);
        string.renderInto (mono, length);
    }

    addPickClicks (mono, length, sampleRate, score, rng);
    applyPickup (mono, length, sampleRate);

    const auto peak = buffer.getMagnitude (0, 0, length);
    if (peak > 0.0f)
        buffer.applyGain (0, 0, length, peakGain / peak);

    for (int ch = 1; ch < buffer.getNumChannels(); ++ch)
        buffer.copyFrom (ch, 0, buffer, 0, 0, length);

    return buffer;
}

} // namespace vesk
