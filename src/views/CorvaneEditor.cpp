#include "views/CorvaneEditor.h"

#include "editor/Palette.h"
#include "editor/Rounding.h"
#include "shell/Processor.h"

#include <utility>

namespace
{
using P = CorvaneProcessor::P;

const juce::Colour kFaceColour { 0xffc77dff };

// The strip's band overlay: Tight works in the 90-280 Hz band, Tame in the three bands
// from 1.4 to 5 kHz; the others stay flat.
const std::vector<double> kBandEdges { 30.0, 90.0, 280.0, 1400.0, 2450.0, 3450.0, 5000.0, 20000.0 };
constexpr int kTightBand = 1;
constexpr int kFirstTameBand = 3, kLastTameBand = 5;
constexpr float kBandRangeDb = 12.0f;
constexpr int kSettlingTicks = 12;

juce::String highPassLabel (const CorvaneProcessor& p)
{
    if (! vesk::InputStage::bassModeActive (p.inputSettings()))
        return "High Pass";
    switch (p.bassLinkState.load())
    {
        case 0: return "HP: no Vesk Bass";
        case 1: return "HP: open";
        default: return "HP: bass on";
    }
}

juce::String makeupLabel (const CorvaneProcessor& p)
{
    const auto makeup = p.makeupDb.load();
    if (p.compressorSettings().autoMakeup && makeup > 0.05f)
        return "Makeup +" + juce::String (makeup, 1);
    return "Makeup";
}
} // namespace

std::unique_ptr<vesk::Editor> CorvaneEditor::makeGenericEditor (CorvaneProcessor& p)
{
    const juce::StringArray lines { "!bypass", "[in",        "hpf>hpfbyp",      "lpf>lpfbyp]",      "[tight>tightbyp",
                                    "tightf",  "tightr]",    "[thr>compbyp",    "_",                "att",
                                    "rel",     "makeup",     "mix]",            "[lg>lbyp",         "lf",
                                    "mg>mbyp", "mf",         "hg>hbyp",         "hf]",              "[drive>drivebyp]",
                                    "[harsh>harshbyp]",      "[width>widthbyp", "out]",             "=link",
                                    "=preset" };

    auto editor = std::make_unique<vesk::Editor> (p, p.apvts, lines, "Corvane", "GR", [&p] {
        // The meter rests while the whole strip is bypassed.
        return vesk::switchIsActive (p.raw (P::bypass)) ? p.compGainReductionDb.load() : 0.0f;
    });
    editor->meterTickStep = 3.0f;

    // The order matters: mini toggles are placed, and rules applied, in the order given.
    editor->addMiniToggle ("in", "pol", juce::String::charToString (static_cast<juce::juce_wchar> (0x00d8)));
    editor->addMiniToggle ("hpf", "hpfbass", "BASS");
    editor->setLabelText ("hpf", [&p] { return highPassLabel (p); });
    editor->addMiniToggle ("rel", "arel", "AUTO");
    editor->setEnabledWhen ("rel", [&p] { return ! p.compressorSettings().autoRelease; });
    editor->addMiniToggle ("makeup", "amakeup", "AUTO");
    editor->setEnabledWhen ("makeup", [&p] { return ! p.compressorSettings().autoMakeup; });
    editor->setLabelText ("makeup", [&p] { return makeupLabel (p); });
    editor->addMiniToggle ("lg", "lshape", "BELL");
    editor->addMiniToggle ("hg", "hshape", "BELL");
    editor->addMiniToggle ("mg", "fine", "FINE");
    editor->addMiniToggle ("harsh", "harshhi", "HIGH");

    editor->addKnobThreshold ("tight", [&p] { return p.tightLevel.load(); });
    editor->addKnobThreshold ("harsh", [&p] { return p.tameActivity.load() / 42.0f; });

    for (const auto& control : editor->getControls())
        if (control->id == "drive" && control->knob != nullptr)
        {
            control->knob->setColour (juce::Slider::rotarySliderFillColourId, kFaceColour);
            control->label.setColour (juce::Label::textColourId, kFaceColour);
            control->knob->repaint();
        }

    // Width needs two channels to work on.
    editor->setEnabledWhen ("width", [&p] { return p.stereo.load(); });
    return editor;
}

CorvaneEditor::CorvaneEditor (CorvaneProcessor& p, std::unique_ptr<vesk::Editor> genericEditor)
    : juce::AudioProcessorEditor (p),
      editor (std::move (genericEditor)),
      scopeGraph (p.scope, [&p] { return p.getSampleRate(); }, "TIGHT / TAME"),
      faceBars (p, scopeGraph)
{
    faceBars.setVisible (true);
    scopeGraph.addChildComponent (faceBars);
    if (auto* shared = p.inputAnalysis())
        scopeGraph.shareInputAnalysis (*shared);

    // One button per "ratio" choice, captioned with its text.
    const auto& ratioTexts = vesk::parameterInfo (P::ratio).choices;
    static_assert (std::tuple_size_v<decltype (ratioButtons)> == vesk::parameterInfo (P::ratio).choices.size);
    for (size_t i = 0; i < ratioButtons.size(); ++i)
    {
        auto button = std::make_unique<juce::TextButton> (ratioTexts[i]);
        button->getProperties().set ("veskFlat", true);
        button->setColour (juce::TextButton::buttonOnColourId, vesk::kCyan);
        button->setColour (juce::TextButton::textColourOnId, vesk::kBg);
        button->onClick = [this, i] {
            if (ratioAttachment != nullptr)
                ratioAttachment->setValueAsCompleteGesture (static_cast<float> (i));
        };
        editor->addAndMakeVisible (*button);
        ratioButtons[i] = std::move (button);
    }
    ratioLabel.setText ("Ratio", juce::dontSendNotification);
    ratioLabel.setJustificationType (juce::Justification::centred);
    ratioLabel.setFont (juce::Font (13.0f));
    editor->addAndMakeVisible (ratioLabel);

    if (auto* ratio = p.apvts.getParameter ("ratio"))
    {
        ratioAttachment = std::make_unique<juce::ParameterAttachment> (*ratio, [this] (float index) { showRatio (index); });
        ratioAttachment->sendInitialUpdate();
    }

    placeRatioSelector();

    scopeGraph.bandEdges = kBandEdges;
    scopeGraph.bandActivity = [&p] (int band) {
        if (band == kTightBand)
            return p.tightReductionDb.load();
        if (band >= kFirstTameBand && band <= kLastTameBand)
            return p.tameReductionDb.load();
        return 0.0f;
    };
    scopeGraph.bandRange = kBandRangeDb;
    scopeGraph.bandDisplay.assign (kBandEdges.size() - 1, 0.0f);

    scopeGraph.caption = "IN YOUR FACE";
    scopeGraph.captionColour = kFaceColour;
    scopeGraph.captionOn = true;
    // This editor fills the same colour under the strip; knowing it, the strip paints opaque
    // and keeps its panel, grid and labels in a cached image instead of redrawing them per tick.
    scopeGraph.setBackgroundColour (vesk::kBg);

    // The window opens on a settled picture rather than curves rising from the floor.
    for (int i = 0; i < kSettlingTicks; ++i)
        scopeGraph.timerCallback();

    // Its paint fills every pixel, which lets the scaled window skip its own fill under it.
    setOpaque (true);
    addAndMakeVisible (*editor);
    addAndMakeVisible (scopeGraph);
    setSize (editor->getWidth(), editor->getHeight() + scopeHeight);
    startTimersInStep();
}

CorvaneEditor::~CorvaneEditor() = default;

void CorvaneEditor::startTimersInStep()
{
    // Timers started at the same moment fall due in the same pass of the framework's timer
    // thread: one wake-up of the host's message loop instead of one per timer.
    const std::pair<juce::Timer*, int> timers[] = { { editor.get(), vesk::Editor::tickMs },
                                                    { &scopeGraph, vesk::ScopeGraph::tickMs },
                                                    { &faceBars, FaceBars::tickMs } };
    for (const auto& [timer, intervalMs] : timers)
        timer->stopTimer();
    for (const auto& [timer, intervalMs] : timers)
        timer->startTimer (intervalMs);
}

void CorvaneEditor::paint (juce::Graphics& g)
{
    g.fillAll (vesk::kBg);
}

void CorvaneEditor::resized()
{
    editor->setBounds (0, 0, editor->getWidth(), editor->getHeight());
    scopeGraph.setBounds (0, editor->getHeight(), getWidth(), juce::jmax (0, getHeight() - editor->getHeight()));
}

void CorvaneEditor::setLive (bool live)
{
    vesk::ViewabilityWatch::runTimer (*editor, vesk::Editor::tickMs, live);
    vesk::ViewabilityWatch::runTimer (faceBars, FaceBars::tickMs, live);
    scopeGraph.setTicking (live);
    if (live)
        startTimersInStep();
}

void CorvaneEditor::placeRatioSelector()
{
    // Against the threshold knob: the label over two rows of two buttons, right of its centre.
    juce::Rectangle<int> knob;
    if (auto* thr = editor->getKnob ("thr"))
        knob = thr->getBounds();

    const auto cx = knob.getX() + knob.getWidth() / 2;
    const auto cy = knob.getY() + knob.getHeight() / 2;
    ratioLabel.setBounds (cx + 54, knob.getY() + 2, 100, 18);

    const juce::Point<int> offsets[] = { { 60, -12 }, { 106, -12 }, { 60, 16 }, { 106, 16 } };
    for (size_t i = 0; i < ratioButtons.size(); ++i)
        ratioButtons[i]->setBounds (cx + offsets[i].x, cy + offsets[i].y, 42, 22);
}

void CorvaneEditor::showRatio (float index)
{
    const auto lit = vesk::roundHalfEven (index);
    for (size_t i = 0; i < ratioButtons.size(); ++i)
        ratioButtons[i]->setToggleState (static_cast<int> (i) == lit, juce::dontSendNotification);
}
