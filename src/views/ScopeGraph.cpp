#include "views/ScopeGraph.h"

#include "editor/Palette.h"
#include "views/ViewabilityWatch.h"

#include <algorithm>
#include <cmath>

namespace vesk
{
namespace
{

constexpr float kPanelCorner = 8.0f;
constexpr float kWideSpread = 1.03f; // wide points average the bins within +-3 % of their frequency
constexpr float kRiseCoeff = 0.6f;
constexpr float kFallCoeff = 0.18f;
constexpr float kBandFallPerTick = 0.25f;
constexpr int kHighestBin = ScopeGraph::fftSize / 2 - 1;

const double kLogSpan = std::log (PlotGeometry::highHz / PlotGeometry::lowHz);

juce::PathStrokeType stroke (float width)
{
    return { width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt };
}

/** Horizontal position of display point k: the points are evenly spaced in log frequency. */
float pointX (const PlotGeometry& g, int k) noexcept
{
    return PlotGeometry::left + g.width * static_cast<float> (k) / static_cast<float> (ScopeGraph::numPoints - 1);
}

/** Smoothstep between the band centres (in ln Hz) of the display values. */
float interpolateBands (const std::vector<double>& centres, const std::vector<float>& display, double lf) noexcept
{
    const auto n = std::min (centres.size(), display.size());
    if (n == 0)
        return 0.0f;
    if (lf <= centres[0])
        return display[0];

    for (size_t j = 1; j < n; ++j)
    {
        if (centres[j] >= lf)
        {
            const auto span = centres[j] - centres[j - 1];
            const auto t = span > 0.0 ? std::clamp ((lf - centres[j - 1]) / span, 0.0, 1.0) : 1.0;
            const auto s = static_cast<float> (t * t * (3.0 - 2.0 * t));
            return display[j - 1] + (display[j] - display[j - 1]) * s;
        }
    }
    return display[n - 1];
}

juce::String gridLabel (int hz)
{
    return hz >= 1000 ? juce::String (hz / 1000) + "k" : juce::String (hz);
}
} // namespace

ScopeGraph::ScopeGraph (ScopeBuffers& scopeToShow, std::function<double()> rateSource, juce::String titleText)
    : sampleRateSource (std::move (rateSource)),
      title (std::move (titleText)),
      scope (&scopeToShow)
{
    static_assert (InputSpectrum::fftSize == fftSize);

    // +3 dB per octave around 1 kHz, so pink noise reads flat.
    for (int k = 0; k < numPoints; ++k)
        tilt[static_cast<size_t> (k)] = static_cast<float> (3.0 * std::log2 (pointHz (k) / 1000.0));
    for (size_t k = 0; k < static_cast<size_t> (numPoints); ++k)
        floorLevels[k] = levelDb (0.0f, k);

    inputSpectrum.fill (-120.0f);
    outputSpectrum.fill (-120.0f);
    faceSpectrum.fill (-160.0f);

    // The processor computes the harmonics ring only while someone looks at it.
    scope->viewers.fetch_add (1);
    startTimer (tickMs);
}

ScopeGraph::~ScopeGraph()
{
    stopTimer();
    if (ticking)
        scope->viewers.fetch_sub (1);
}

void ScopeGraph::setTicking (bool on)
{
    if (on == ticking)
        return;
    ticking = on;

    if (on)
    {
        // The audio thread stopped writing harmonics when the count fell to zero; what the
        // ring holds is from before, and would show for a moment as if it were now.
        for (auto& sample : scope->face)
            sample = 0.0f;
        scope->viewers.fetch_add (1);
    }
    else
    {
        scope->viewers.fetch_sub (1);
    }
    ViewabilityWatch::runTimer (*this, tickMs, on);
}

double ScopeGraph::pointHz (int k) noexcept
{
    return PlotGeometry::lowHz * std::exp (kLogSpan * k / (numPoints - 1));
}

void ScopeGraph::loadNewest (const Ring& ring, int writePos) noexcept
{
    // The audio thread keeps writing while we copy; a torn sample or two only
    // blurs one frame of the display.
    auto* samples = analyser.samples();
    for (int n = 0; n < fftSize; ++n)
        samples[n] = static_cast<float> (ring[static_cast<size_t> ((writePos + n) & ScopeBuffers::mask)]) * window[static_cast<size_t> (n)];
}

void ScopeGraph::updatePointBins (double binHz)
{
    binsForHz = binHz;

    for (int k = 0; k < numPoints; ++k)
    {
        const auto c = pointHz (k) / binHz;
        const auto lo = c / kWideSpread;
        const auto hi = c * kWideSpread;
        auto& b = bins[static_cast<size_t> (k)];

        // Below a few bins per point, averaging would smear: interpolate between two bins instead.
        b.narrow = hi - lo < 1.5;
        b.i = static_cast<int> (std::clamp (std::floor (c), 1.0, static_cast<double> (kHighestBin - 1)));
        b.t = static_cast<float> (std::clamp (c - b.i, 0.0, 1.0));
        b.i0 = static_cast<int> (std::clamp (std::floor (lo), 1.0, static_cast<double> (kHighestBin)));
        b.i1 = std::min (std::max (static_cast<int> (std::min (std::ceil (hi), 1.0e6)), b.i0), kHighestBin);
    }
}

bool ScopeGraph::showsOnlyTheFloor (const Ring& ring) noexcept
{
    // No magnitude of the block exceeds the sum of its samples' sizes (the window is at most
    // 1), and a point's level is the logarithm of 1e-9 plus magnitude x 4 / fftSize. Below
    // 2^-43 that addition cannot move 1e-9 by the half step it would take to change the float
    // (2^-54), transform rounding included: the levels are exactly those of zeros. The limit
    // keeps a margin of 2^7 over that. (The harmonics ring idles at about 1e-36, not zero.)
    // A sounding ring passes the limit in its first samples, so this rarely reads far.
    constexpr float limit = 0x1p-50f;
    float sum = 0.0f;
    for (const auto& sample : ring)
    {
        sum += std::abs (static_cast<float> (sample));
        if (! (sum < limit)) // NaN too: the transform path copes with it
            return false;
    }
    return true;
}

float ScopeGraph::levelDb (float power, size_t point) const noexcept
{
    constexpr float fullScale = 4.0f / fftSize; // Hann-windowed full-scale sine reads 0 dB
    const auto db = 20.0f * std::log10 (std::sqrt (std::max (power, 0.0f)) * fullScale + 1.0e-9f) + tilt[point];
    return std::isfinite (db) ? db : -200.0f; // a broken sample must not stick in the smoothing for good
}

void ScopeGraph::silentSpectrum (Spectrum& result) const noexcept
{
    // The transform of zeros is zeros: every point moves towards the level of no power at
    // all, exactly as it would after a transform.
    for (size_t k = 0; k < static_cast<size_t> (numPoints); ++k)
    {
        const auto db = floorLevels[k];
        auto& r = result[k];
        r += (db - r) * (db > r ? kRiseCoeff : kFallCoeff);
    }
}

void ScopeGraph::spectrum (const Ring& ring, int writePos, Spectrum& result)
{
    if (showsOnlyTheFloor (ring))
    {
        silentSpectrum (result);
        return;
    }

    loadNewest (ring, writePos);
    smoothTowards (analyser.transform(), result);
}

void ScopeGraph::smoothTowards (const float* m, Spectrum& result)
{
    auto rate = sampleRateSource != nullptr ? sampleRateSource() : 0.0;
    if (! (rate > 0.0 && std::isfinite (rate)))
        rate = 48000.0;
    const auto binHz = rate / fftSize;
    if (binHz != binsForHz)
        updatePointBins (binHz);

    for (size_t k = 0; k < static_cast<size_t> (numPoints); ++k)
    {
        const auto& b = bins[k];
        float power;

        if (b.narrow)
        {
            const auto p0 = m[b.i] * m[b.i];
            const auto p1 = m[b.i + 1] * m[b.i + 1];
            power = p0 + (p1 - p0) * b.t;
        }
        else
        {
            float sum = 0.0f;
            for (int i = b.i0; i <= b.i1; ++i)
                sum += m[i] * m[i];
            power = sum / static_cast<float> (b.i1 - b.i0 + 1);
        }

        const auto db = levelDb (power, k);
        auto& r = result[k];
        r += (db - r) * (db > r ? kRiseCoeff : kFallCoeff);
    }
}

int ScopeGraph::numBands() const noexcept
{
    return bandEdges.size() >= 2 ? static_cast<int> (bandEdges.size()) - 1 : 0;
}

void ScopeGraph::timerCallback()
{
    const int w = scope->writePos.load (std::memory_order_relaxed);
    if (showsOnlyTheFloor (scope->input))
        silentSpectrum (inputSpectrum);
    else
        smoothTowards (inputAnalysis->at (w), inputSpectrum);
    spectrum (scope->output, w, outputSpectrum);
    spectrum (scope->face, w, faceSpectrum);

    if (bandActivity != nullptr)
    {
        const auto n = numBands();
        bandDisplay.resize (static_cast<size_t> (n), 0.0f);

        for (int i = 0; i < n; ++i)
        {
            auto v = bandActivity (i);
            v = std::isfinite (v) ? std::clamp (v, 0.0f, 1.5f * bandRange) : 0.0f;
            auto& shown = bandDisplay[static_cast<size_t> (i)];
            shown = std::max (shown - kBandFallPerTick, v); // rise at once, fall slowly
        }
    }

    // Once a quiet signal has sunk below the plot, ticks stop changing the picture;
    // redrawing it then would only burn the message thread.
    const auto looks = currentLooks();
    if (looks == painted)
        return;

    // When only the curves moved and the rest comes from the cache, the plot is all that
    // changes: the curves are clipped to it. Two spare pixels keep the repaint's edges off
    // anything drawn as a shape there.
    auto curvesOnly = looks;
    curvesOnly.input = painted.input;
    curvesOnly.output = painted.output;
    curvesOnly.face = painted.face;
    curvesOnly.reduced = painted.reduced;
    if (curvesOnly == painted && staticLayer.isValid())
    {
        const auto g = plot();
        repaint (juce::Rectangle<float> (PlotGeometry::left, PlotGeometry::top, g.width, g.height)
                     .getSmallestIntegerContainer()
                     .expanded (2));
    }
    else
    {
        repaint();
    }
}

ScopeGraph::Looks ScopeGraph::currentLooks() const
{
    const auto g = plot();
    Looks looks;
    looks.width = getWidth();
    looks.height = getHeight();
    looks.bandsOn = bandsOn();
    looks.captionOn = captionOn;
    looks.title = title;
    looks.caption = caption;
    looks.captionColour = captionColour;
    looks.splitLow = splitLow;
    looks.splitHigh = splitHigh;

    const auto centres = looks.bandsOn ? bandCentres() : std::vector<double>();
    for (size_t k = 0; k < static_cast<size_t> (numPoints); ++k)
    {
        looks.input[k] = g.yOf (inputSpectrum[k]);
        looks.output[k] = g.yOf (outputSpectrum[k]);
        looks.face[k] = captionOn ? g.yOf (faceSpectrum[k]) : 0.0f;
        if (looks.bandsOn)
        {
            const auto lf = std::log (PlotGeometry::lowHz) + kLogSpan * static_cast<double> (k) / (numPoints - 1);
            const auto r = interpolateBands (centres, bandDisplay, lf);
            looks.reduced[k] = std::min (g.yOf (inputSpectrum[k] - reductionScale * r), g.bottom());
        }
    }
    return looks;
}

std::vector<double> ScopeGraph::bandCentres() const
{
    // Band centres in ln Hz, with the outer edges kept inside the plotted range.
    std::vector<double> centres;
    for (int j = 0; j < numBands(); ++j)
        centres.push_back (0.5 * (std::log (std::max (bandEdges[static_cast<size_t> (j)], PlotGeometry::lowHz))
                                  + std::log (std::min (bandEdges[static_cast<size_t> (j) + 1], PlotGeometry::highHz))));
    return centres;
}

float ScopeGraph::bandValueAt (double hz) const noexcept
{
    return interpolateBands (bandCentres(), bandDisplay, std::log (hz));
}

juce::Path ScopeGraph::curve (const std::array<float, numPoints>& heights, const PlotGeometry& g)
{
    juce::Path p;
    p.preallocateSpace (3 * numPoints + 8);
    p.startNewSubPath (pointX (g, 0), heights[0]);
    for (int k = 1; k < numPoints; ++k)
        p.lineTo (pointX (g, k), heights[static_cast<size_t> (k)]);
    return p;
}

void ScopeGraph::paintGrid (juce::Graphics& gr, const PlotGeometry& g) const
{
    const auto hasHeight = g.height > 0.0f;
    const auto lineAt = [&] (double hz)
    {
        gr.fillRect (juce::Rectangle<float> (std::trunc (g.xOf (hz)), PlotGeometry::top, 1.0f, g.height));
    };

    if (hasHeight)
    {
        gr.setColour (kCream.withAlpha (static_cast<juce::uint8> (0x59)));
        lineAt (splitLow);
        lineAt (splitHigh);
    }

    for (const int hz : { 50, 100, 200, 500, 1000, 2000, 4000, 10000 })
    {
        if (hasHeight)
        {
            gr.setColour (kCream.withAlpha (static_cast<juce::uint8> (0x1a)));
            lineAt (hz);
        }
        gr.setColour (kCream.withAlpha (static_cast<juce::uint8> (0x80)));
        gr.drawText (gridLabel (hz), juce::Rectangle<float> (g.xOf (hz) - 20.0f, g.bottom() + 2.0f, 40.0f, 14.0f),
                     juce::Justification::centred, true);
    }

    const auto xLow = g.xOf (splitLow);
    const auto xHigh = g.xOf (splitHigh);
    gr.setColour (kCream.withAlpha (static_cast<juce::uint8> (0x73)));
    gr.setFont (juce::Font (12.0f, juce::Font::bold));
    const auto name = [&] (const char* text, float x0, float x1)
    {
        gr.drawText (text, juce::Rectangle<float> (x0, PlotGeometry::top, x1 - x0, 16.0f), juce::Justification::centred, true);
    };
    name ("LOW", PlotGeometry::left, xLow);
    name ("MID", xLow, xHigh);
    name ("HIGH", xHigh, g.right());
}

void ScopeGraph::paintBandOverlay (juce::Graphics& gr, const PlotGeometry& g, const juce::Path& inputCurve) const
{
    // Along the input curve, then back along the reduced one: the gap is what the bands take away.
    const auto& reduced = painted.reduced;
    juce::Path gap (inputCurve);
    for (int k = numPoints - 1; k >= 0; --k)
        gap.lineTo (pointX (g, k), reduced[static_cast<size_t> (k)]);
    gap.closeSubPath();

    gr.setColour (kOrange.withAlpha (static_cast<juce::uint8> (0xcc)));
    gr.fillPath (gap);
    gr.setColour (juce::Colour (0xffffc98a));
    gr.strokePath (curve (reduced, g), stroke (1.0f));
}

void ScopeGraph::paintCaptions (juce::Graphics& gr, const PlotGeometry& g) const
{
    gr.setFont (juce::Font (11.0f));
    const auto width = std::max (g.width - 12.0f, 0.0f);
    const auto boxAt = [&] (float y) { return juce::Rectangle<float> (28.0f, y, width, std::clamp (g.bottom() - y, 0.0f, 14.0f)); };

    if (captionOn && bandActivity != nullptr)
    {
        gr.setColour (captionColour);
        gr.drawText (caption, boxAt (49.0f), juce::Justification::centredRight, true);
    }

    gr.setColour (kOrange);
    gr.drawText (bandActivity != nullptr ? title + " (shown x2)" : title, boxAt (34.0f),
                 juce::Justification::centredRight, true);
}

void ScopeGraph::setBackgroundColour (juce::Colour colour)
{
    background = colour;
    setOpaque (background.isOpaque());
    staticLayer = {};
    repaint();
}

void ScopeGraph::paintStaticLayer (juce::Graphics& gr, const PlotGeometry& g) const
{
    if (! background.isTransparent())
        gr.fillAll (background);

    gr.setColour (kPanel.withAlpha (static_cast<juce::uint8> (0x99)));
    gr.fillRoundedRectangle (juce::Rectangle<float> (10.0f, 6.0f, static_cast<float> (std::max (getWidth() - 20, 0)),
                                                     static_cast<float> (std::max (getHeight() - 12, 0))),
                             kPanelCorner);
    gr.setFont (juce::Font (11.0f));
    paintGrid (gr, g);
}

bool ScopeGraph::paintStaticLayerFromCache (juce::Graphics& gr, const PlotGeometry& g)
{
    // The cached picture is only the same picture when it lands on whole pixels at the
    // scale it was drawn at, and when nothing shows through it.
    if (! background.isOpaque() || gr.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f)
        return false;
    const auto* top = getTopLevelComponent();
    const auto offset = top->getLocalPoint (this, juce::Point<float>());
    if (offset != offset.toInt().toFloat())
        return false;

    const StaticLayerKey key { getWidth(), getHeight(), offset.toInt(), splitLow, splitHigh, background };
    if (! (key == staticLayerKey) || ! staticLayer.isValid())
    {
        // Drawn with the same whole-pixel offset the window draws this strip at, so every
        // edge rounds exactly as it would when painted directly.
        const auto o = key.offset;
        juce::Image canvas (juce::Image::RGB, std::max (1, o.x + getWidth()), std::max (1, o.y + getHeight()), false,
                            juce::SoftwareImageType());
        {
            juce::Graphics cg (canvas);
            cg.setOrigin (o);
            cg.reduceClipRegion (getLocalBounds());
            paintStaticLayer (cg, g);
        }
        staticLayer = canvas.getClippedImage (getLocalBounds() + o).createCopy();
        staticLayerKey = key;
    }
    gr.drawImageAt (staticLayer, 0, 0);
    return true;
}

void ScopeGraph::paint (juce::Graphics& gr)
{
    const auto g = plot();
    painted = currentLooks();

    if (! paintStaticLayerFromCache (gr, g))
        paintStaticLayer (gr, g);

    {
        juce::Graphics::ScopedSaveState clipped (gr);
        gr.reduceClipRegion (static_cast<int> (PlotGeometry::left), static_cast<int> (PlotGeometry::top),
                             static_cast<int> (std::lrint (g.width)), static_cast<int> (std::lrint (g.height)));

        const auto inputCurve = curve (painted.input, g);
        const auto closedToBottom = [&] (juce::Path p)
        {
            p.lineTo (g.right(), g.bottom());
            p.lineTo (PlotGeometry::left, g.bottom());
            p.closeSubPath();
            return p;
        };

        gr.setColour (kCyan.withAlpha (static_cast<juce::uint8> (0x29)));
        gr.fillPath (closedToBottom (inputCurve));

        if (painted.bandsOn)
            paintBandOverlay (gr, g, inputCurve);

        gr.setColour (kCyan.withAlpha (static_cast<juce::uint8> (0xe6)));
        gr.strokePath (inputCurve, stroke (1.4f));

        if (captionOn)
        {
            const auto faceCurve = curve (painted.face, g);
            gr.setColour (captionColour.withAlpha (static_cast<juce::uint8> (0x66)));
            gr.fillPath (closedToBottom (faceCurve));
            gr.setColour (captionColour);
            gr.strokePath (faceCurve, stroke (1.4f));
        }

        gr.setColour (kCream.withAlpha (static_cast<juce::uint8> (0x8c)));
        gr.strokePath (curve (painted.output, g), stroke (1.0f));
    }

    paintCaptions (gr, g);
}

} // namespace vesk
