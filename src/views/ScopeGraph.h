#pragma once

#include "dsp/ScopeBuffers.h"
#include "views/PlotGeometry.h"
#include "shared/InputSpectrum.h"
#include "shared/RealSpectrum.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace vesk
{

/** The spectrum strip under the editor: input, output and added-harmonics
    spectra of the processor's analysis rings on a log-frequency plot, with an
    overlay showing how hard the band reductions are cutting.

    While it exists it counts itself in the rings' viewer count, which is what
    makes the processor compute the harmonics ring at all. */
class ScopeGraph : public juce::Component,
                   public juce::Timer
{
public:
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numPoints = 360;
    static constexpr int tickMs = 33;

    using Ring = decltype (ScopeBuffers::input);
    using Spectrum = std::array<float, numPoints>;

    ScopeGraph (ScopeBuffers& scope, std::function<double()> sampleRateSource, juce::String title);
    ~ScopeGraph() override;

    /** Takes the newest fftSize samples of one ring ending before writePos and
        moves the smoothed spectrum `result` one step towards them. */
    void spectrum (const Ring& ring, int writePos, Spectrum& result);

    /** Takes the input ring's analysis from `shared` (which must outlive the view), so that
        a spectrum share publishing the same signal does not transform it again. */
    void shareInputAnalysis (InputSpectrum& shared) noexcept { inputAnalysis = &shared; }

    void timerCallback() override;
    void paint (juce::Graphics&) override;

    /** Rests the view while nobody can see it: no ticks, no transforms, and no viewer count,
        so the processor stops computing the harmonics ring too. Back on, it forgets the
        harmonics of before, ticks once at once and runs on. */
    void setTicking (bool on);
    bool isTicking() const noexcept { return ticking; }

    /** A colour filled under the strip. An opaque one (the window's own background) makes the
        strip opaque, and lets it draw its unchanging layer (panel, grid, labels) from a cached
        image instead of anew on every tick. Transparent by default: the parent shows through. */
    void setBackgroundColour (juce::Colour colour);

    /** Frequency of display point k: 30 Hz to 20 kHz, evenly spaced in log frequency. */
    static double pointHz (int k) noexcept;

    /** The plot inside this component (shared with the face bars). */
    PlotGeometry plot() const noexcept { return PlotGeometry::forSize (getWidth(), getHeight()); }

    /** True when a paint now would draw something else than the last paint did. */
    bool needsRepaint() const { return ! (currentLooks() == painted); }

    /** Band value at a frequency: the bands' display values joined smoothly between band centres. */
    float bandValueAt (double hz) const noexcept;

    //==============================================================================
    // Configured by the product editor right after construction.
    std::function<double()> sampleRateSource;
    juce::String title;
    juce::String caption;
    juce::Colour captionColour { 0xffc77dff };
    bool captionOn = false;
    double splitLow = 300.0, splitHigh = 5000.0;

    std::vector<double> bandEdges;        // Hz; consecutive pairs bound the bands
    std::function<float (int)> bandActivity; // current reduction of band i in dB
    float bandRange = 18.0f;              // display range in dB; bands show at most 1.5 x this
    std::vector<float> bandDisplay;       // falling display value per band, dB
    float reductionScale = 2.0f;          // the band reduction is drawn this many times larger

    Spectrum inputSpectrum {}, outputSpectrum {}, faceSpectrum {}; // smoothed, dB

private:
    /** Where each display point reads the magnitudes at one bin width. */
    struct PointBins
    {
        bool narrow = true;
        int i = 1;        // narrow: the lower of the two bins interpolated
        float t = 0.0f;   // narrow: weight of the upper bin
        int i0 = 1, i1 = 1; // wide: bins averaged
    };

    /** Everything a paint draws that changes from tick to tick: the curves' heights and the
        settings that decide the rest. Equal looks mean equal pixels, so no repaint is needed. */
    struct Looks
    {
        std::array<float, numPoints> input {}, output {}, face {}, reduced {};
        int width = -1, height = -1;
        bool bandsOn = false, captionOn = false;
        juce::String title, caption;
        juce::Colour captionColour;
        double splitLow = 0.0, splitHigh = 0.0;

        bool operator== (const Looks& o) const noexcept
        {
            return input == o.input && output == o.output && face == o.face && reduced == o.reduced && width == o.width
                   && height == o.height && bandsOn == o.bandsOn && captionOn == o.captionOn && title == o.title
                   && caption == o.caption && captionColour == o.captionColour && splitLow == o.splitLow
                   && splitHigh == o.splitHigh;
        }
    };

    Looks currentLooks() const;
    void loadNewest (const Ring& ring, int writePos) noexcept;
    /** Moves `result` one smoothing step towards the levels of magnitudes `m`. */
    void smoothTowards (const float* m, Spectrum& result);
    void updatePointBins (double binHz);
    int numBands() const noexcept;
    std::vector<double> bandCentres() const;
    static juce::Path curve (const std::array<float, numPoints>& heights, const PlotGeometry& g);
    void paintGrid (juce::Graphics&, const PlotGeometry& g) const;
    void paintStaticLayer (juce::Graphics&, const PlotGeometry& g) const;
    bool paintStaticLayerFromCache (juce::Graphics&, const PlotGeometry& g);
    void paintBandOverlay (juce::Graphics&, const PlotGeometry& g, const juce::Path& inputCurve) const;
    bool bandsOn() const noexcept { return bandActivity != nullptr && numBands() > 0; }
    void paintCaptions (juce::Graphics&, const PlotGeometry& g) const;

    /** True when the newest fftSize samples of the ring are zero, or so near it that every
        level of their spectrum is that of zeros to the bit: it is then known without a transform. */
    static bool showsOnlyTheFloor (const Ring& ring) noexcept;
    /** What spectrum() makes of magnitudes that are all zero, without a transform. */
    void silentSpectrum (Spectrum& result) const noexcept;
    float levelDb (float power, size_t point) const noexcept;

    ScopeBuffers* scope;
    bool ticking = true;
    RealSpectrum analyser { fftOrder };
    std::vector<float> window = InputSpectrum::periodicHann (fftSize);
    InputSpectrum ownInputAnalysis { *scope };
    InputSpectrum* inputAnalysis = &ownInputAnalysis;

    std::array<float, numPoints> tilt {};      // dB per point, +3 dB per octave around 1 kHz
    std::array<float, numPoints> floorLevels {}; // levelDb of no power at all, per point
    std::array<PointBins, numPoints> bins {};
    double binsForHz = 0.0;                    // bin width the table was made for
    Looks painted;                             // what the last paint drew

    /** What the cached static layer was drawn for. */
    struct StaticLayerKey
    {
        int width = -1, height = -1;
        juce::Point<int> offset;
        double splitLow = 0.0, splitHigh = 0.0;
        juce::Colour background;

        bool operator== (const StaticLayerKey& o) const noexcept
        {
            return width == o.width && height == o.height && offset == o.offset && splitLow == o.splitLow
                   && splitHigh == o.splitHigh && background == o.background;
        }
    };

    juce::Colour background;
    juce::Image staticLayer;
    StaticLayerKey staticLayerKey;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScopeGraph)
};

} // namespace vesk
