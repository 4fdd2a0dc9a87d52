#include "BypassProbe.h"

#include "HostSession.h"

#include <cmath>
#include <functional>
#include <vector>

namespace vesk::host
{

namespace
{
using Signal = std::function<float (int)>;
using Output = std::vector<float>; // the first channel

enum class Mode { active, hostBypass, ownBypass };

/** The plug-in's own "Bypass": the first parameter of that name that is not the host's bypass
    (JUCE's VST3 wrapper names its added host bypass "Bypass" too). */
juce::AudioProcessorParameter* ownBypassOf (juce::AudioPluginInstance& instance)
{
    for (auto* p : instance.getParameters())
        if (p != instance.getBypassParameter() && p->getName (1024) == "Bypass")
            return p;
    return nullptr;
}

void setAsGesture (juce::AudioProcessorParameter& p, float value)
{
    p.beginChangeGesture();
    p.setValueNotifyingHost (value);
    p.endChangeGesture();
}

/** A fresh instance with "In Your Face" in use and its latency reported, then `numBlocks`
    blocks of `input`; `modeAt` gives the mode of each block. */
std::optional<Output> render (PluginLoader& loader, const PluginLocation& where, const Signal& input, int numBlocks,
                              const std::function<Mode (int)>& modeAt, std::ostream& out)
{
    auto created = loader.create (where, HostSession::sampleRate, HostSession::blockSize);
    if (auto* error = std::get_if<juce::String> (&created))
    {
        out << "FAIL\tinstance: " << *error << '\n';
        return std::nullopt;
    }
    auto instance = std::move (std::get<std::unique_ptr<juce::AudioPluginInstance>> (created));

    Output result;
    {
        HostSession session (*instance);
        auto* hostBypass = instance->getBypassParameter();
        auto* ownBypass = ownBypassOf (*instance);
        if (hostBypass == nullptr || ownBypass == nullptr)
        {
            out << "FAIL\tno separate host bypass and \"Bypass\" parameters\n";
            return std::nullopt;
        }

        session.set ("In Your Face", 0.25f); // 6 dB of drive
        session.set ("In Your Face (bypass)", 0.0f);
        session.run (600);                   // the latency report arrives asynchronously

        juce::AudioBuffer<float> buffer (juce::jmax (1, instance->getTotalNumOutputChannels()), HostSession::blockSize);
        juce::MidiBuffer midi;
        Mode current = Mode::active;
        for (int block = 0; block < numBlocks; ++block)
        {
            const auto mode = modeAt (block);
            if (mode != current)
            {
                // A host changes its bypass between blocks; a VST3 or LV2 plug-in gets it with the next block.
                hostBypass->setValueNotifyingHost (mode == Mode::hostBypass ? 1.0f : 0.0f);
                setAsGesture (*ownBypass, mode == Mode::ownBypass ? 1.0f : 0.0f);
                current = mode;
            }
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, input (block * HostSession::blockSize + i));
            midi.clear();
            instance->processBlock (buffer, midi);
            result.insert (result.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        }
    }
    return result;
}

/** The shift of b against a (in samples, within +-maxLag) with the largest correlation. */
int bestLag (const Output& a, const Output& b, int from, int maxLag)
{
    int best = 0;
    double bestSum = -1.0e300;
    for (int lag = -maxLag; lag <= maxLag; ++lag)
    {
        double sum = 0.0;
        for (int n = from; n + maxLag < (int) a.size(); ++n)
            sum += double (a[(size_t) n]) * double (b[(size_t) (n + lag)]);
        if (sum > bestSum)
        {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

float largestStep (const Output& y, int from, int to)
{
    float largest = 0.0f;
    for (int n = juce::jmax (from, 1); n < to; ++n)
        largest = juce::jmax (largest, std::abs (y[(size_t) n] - y[(size_t) n - 1]));
    return largest;
}
} // namespace

bool probeHostBypass (PluginLoader& loader, const PluginLocation& where, std::ostream& out)
{
    constexpr int blocks = 60;
    constexpr int from = 8 * HostSession::blockSize; // after the first switch

    // Clicks every 1000 samples (not a multiple of the block size), switched from block 4 on.
    const Signal clicks = [] (int n) { return n % 1000 == 0 ? 0.5f : 0.0f; };
    const auto fromBlock4 = [] (Mode m) { return [m] (int block) { return block >= 4 ? m : Mode::active; }; };

    const auto active = render (loader, where, clicks, blocks, fromBlock4 (Mode::active), out);
    const auto hostBypassed = render (loader, where, clicks, blocks, fromBlock4 (Mode::hostBypass), out);
    const auto ownBypassed = render (loader, where, clicks, blocks, fromBlock4 (Mode::ownBypass), out);
    if (! active || ! hostBypassed || ! ownBypassed)
        return false;

    const int lag = bestLag (*active, *hostBypassed, from, 128);
    float ownDifference = 0.0f;
    for (size_t n = 0; n < hostBypassed->size(); ++n)
        ownDifference = juce::jmax (ownDifference, std::abs ((*hostBypassed)[n] - (*ownBypassed)[n]));
    out << "bypass\tlag\t" << lag << '\n';
    out << "bypass\town\t" << ownDifference << '\n';

    // A 200 Hz sine at 0.3 peak, host bypass on for blocks 20 to 39, switched on a block boundary.
    const Signal sine = [] (int n) { return 0.3f * (float) std::sin (2.0 * M_PI * 200.0 * n / HostSession::sampleRate); };
    const auto steady = render (loader, where, sine, blocks, [] (int) { return Mode::active; }, out);
    const auto steadyBypassed = render (loader, where, sine, blocks, fromBlock4 (Mode::hostBypass), out);
    const auto toggled = render (loader, where, sine, blocks,
                                 [] (int block) { return block >= 20 && block < 40 ? Mode::hostBypass : Mode::active; },
                                 out);
    if (! steady || ! steadyBypassed || ! toggled)
        return false;

    const auto end = (int) toggled->size();
    const float steadyStep = juce::jmax (largestStep (*steady, from, end), largestStep (*steadyBypassed, from, end));
    int longestSilence = 0, silence = 0;
    for (int n = from; n < end; ++n)
    {
        silence = std::abs ((*toggled)[(size_t) n]) < 1.0e-4f ? silence + 1 : 0;
        longestSilence = juce::jmax (longestSilence, silence);
    }
    out << "bypass\ttoggle\tstep=" << largestStep (*toggled, from, end) / steadyStep << "\tsilence=" << longestSilence
        << '\n';
    return true;
}

} // namespace vesk::host
