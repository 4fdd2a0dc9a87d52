#pragma once

#include "editor/Look.h"
#include "editor/Palette.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace vesk
{
/** A plug-in editor built from short layout lines.

    Each line names a parameter (or a heading, the power button, an empty cell or a
    reset button); the editor makes the matching widget, binds it to the parameter in
    both directions, places it on a grid of 104-pixel cells and keeps labels, enable
    states and the main meter live from a 33 ms timer.

    Line forms:
      "#Text"            section heading
      "!id"              power button in the header, bound to a two-state parameter
      "_"                empty grid cell
      "*Caption:id,id"   reset button: one click returns the listed parameters to default
      "[", "]"           open / close a ring around controls (prefix / suffix of a control line)
      "=id"              combo box for any choice parameter
      "~id"              three-choice parameter as a cycling button (two-choice: inverted toggle)
      "|id"              vertical fader in a double-height cell
      "?id"              dormant knob: dimmed until the first click on it
      "id>bypassId"      knob with a bypass button under it
    Lines naming parameters the tree does not know are skipped. */
class Editor : public juce::AudioProcessorEditor,
               public juce::Timer
{
public:
    /** One grid cell: a control line or a reset button. */
    struct Control
    {
        int x = 0, y = 0;  // cell offset inside the grid
        int size = 122;    // height budget: 122, or 206 for a fader
        juce::String id;   // parameter ID; empty for a reset button
        bool dormant = false;
        bool inRing = false;
        juce::RangedAudioParameter* bypassParam = nullptr;
        juce::Label label;
        std::unique_ptr<juce::Slider> knob;
        std::unique_ptr<juce::ComboBox> combo;
        std::unique_ptr<juce::TextButton> button;
        std::unique_ptr<juce::ParameterAttachment> buttonAttachment;
        bool hasBypass = false;
        std::unique_ptr<juce::SliderParameterAttachment> knobAttachment;
        std::unique_ptr<juce::ComboBoxParameterAttachment> comboAttachment;
        juce::String bypassedCaption; // shown on the bypass button while the stage is bypassed
    };

    struct Section
    {
        juce::String text;
        int y = 0;
    };

    struct MiniRef
    {
        std::unique_ptr<juce::TextButton> button;
        std::unique_ptr<juce::ParameterAttachment> attachment;
        Control* control = nullptr;
    };

    struct EnableWhen
    {
        juce::String id;
        std::function<bool()> predicate;
        int lastState = -1; // -1 so the first tick always applies the rule
    };

    struct LabelText
    {
        juce::String id;
        std::function<juce::String()> text;
    };

    /** A threshold display at or below this draws no arc. */
    static constexpr float kArcFloor = 0.004f;

    struct KnobThreshold
    {
        juce::String id;
        std::function<float()> level;
        float display = 0.0f; // smoothed by painting
        float reach = 0.0f;   // the largest display the last tick's repaint covered
    };

    struct Ring
    {
        int first = 0, last = 0;
    };

    Editor (juce::AudioProcessor& processor,
            juce::AudioProcessorValueTreeState& apvts,
            const juce::StringArray& layoutLines,
            const juce::String& title,
            const juce::String& meterCaption,
            std::function<float()> meterSource,
            float meterRange = 18.0f,
            std::function<juce::String()> meterTextSource = {},
            int reservedA = 0,
            int reservedB = 0);
    ~Editor() override;

    //==============================================================================
    /** A small toggle beside the control's label, bound to a two-state parameter.
        Does nothing when the control or the parameter does not exist. */
    void addMiniToggle (const juce::String& controlId, const juce::String& paramId, const juce::String& caption);
    /** From the next tick on, the control's label shows the function's result. */
    void setLabelText (const juce::String& controlId, std::function<juce::String()> text);
    /** From the next tick on, the control is enabled exactly while the predicate holds. */
    void setEnabledWhen (const juce::String& controlId, std::function<bool()> predicate);
    /** A level marker (0..1) drawn as an arc at the top of the control's knob travel. */
    void addKnobThreshold (const juce::String& controlId, std::function<float()> level);
    /** Places every mini toggle beside its label's current text. */
    void placeRings();
    /** Installs the procedural neon backdrop (cached, redrawn only after a resize). */
    void setNeonBackdrop (bool bright);

    /** Spacing of the main meter's scale in meter units; 0 draws no scale. */
    float meterTickStep = 0.0f;

    //==============================================================================
    const std::vector<std::unique_ptr<Control>>& getControls() const noexcept { return controls; }
    /** The first control with this ID, or null. */
    Control* findControl (const juce::String& id) const noexcept;
    juce::Slider* getKnob (const juce::String& id) const noexcept;
    juce::Label* getLabel (const juce::String& id) const noexcept;
    juce::TextButton* getPowerButton() const noexcept { return powerButton.get(); }
    const std::vector<MiniRef>& getMinis() const noexcept { return minis; }
    const std::vector<Section>& getSections() const noexcept { return sections; }
    const std::vector<Ring>& getRings() const noexcept { return rings; }
    int getColumns() const noexcept { return columns; }
    juce::Rectangle<int> getContentBounds() const noexcept { return contentBounds; }
    juce::Rectangle<int> getMeterBounds() const noexcept { return meterBounds; }
    float getMeterLevel() const noexcept { return meterLevel; }
    int getLatencyShown() const noexcept { return latencyShown; }
    Look& getLook() noexcept { return look; }
    /** How many times the neon backdrop has been rendered into its cache. */
    int getBackdropRenderCount() const noexcept { return backdropRenders; }

    //==============================================================================
    void resized() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    /** Period of the live-update tick, which the constructor starts. */
    static constexpr int tickMs = 33;
    void timerCallback() override;
    void mouseDown (const juce::MouseEvent&) override;
    juce::MouseCursor getMouseCursor() override { return juce::MouseCursor::NormalCursor; }

    /** The header's latency readout for a latency in samples at a sample rate. */
    static juce::String latencyText (int latencySamples, double sampleRate);
    /** The main meter's value text for a smoothed level. */
    static juce::String meterValueText (float level);
    /** The meter's value text and caption: from the level and caption, unless a text source
        supplies "value" or "value\ncaption". */
    static std::pair<juce::String, juce::String> meterTexts (float level, const juce::String& caption,
                                                             const std::function<juce::String()>& textSource);

private:
    // Grid geometry: the logo column on the left, the header on top, cells of one width.
    static constexpr int kGridX = 190;
    static constexpr int kGridY = 48;
    static constexpr int kCellWidth = 104;

    void parseLine (const juce::String& line);
    void addResetButton (const juce::String& spec);
    void addControlLine (juce::String line);
    void buildControl (Control& control, juce::juce_wchar marker, const juce::String& bypassId);
    void buildChoiceControl (Control& control, juce::AudioParameterChoice& choice, juce::juce_wchar marker);
    void buildKnob (Control& control, juce::RangedAudioParameter& param, juce::juce_wchar marker,
                    const juce::String& bypassId);
    void addPowerButton (const juce::String& paramId);
    void placeCell (Control& control);
    void advanceGrid();
    void finishRow();
    void refreshBypass (Control& control);
    /** How far a mini toggle of the control may reach: its right edge (or, on the left, its left
        edge) stays within the ring the control closes and clear of the next label's text. */
    int miniReach (const Control& control, bool onTheLeft) const;
    /** The knob's alpha from its enable rule and its stage's bypass: the dimmer of the two. */
    static float knobAlpha (const Control& control);

    void applyEnableRules();
    void applyLabelTexts();
    void updateMeter();
    void repaintChangedAreas();
    void repaintMeterChanges();
    /** How far down the meter the bar of a level reaches (0 to 1). A bar under 1/1024 px tall
        is not drawn: at a pixel scale of 1 the rasteriser, which places edges to 1/256 px,
        draws nothing for it anyway, and so a falling meter stops repainting once its bar is
        gone instead of repainting an invisible sliver for many seconds. */
    float meterBarFraction (float level) const noexcept;
    /** The display a paint makes of the current one and the threshold's level. */
    static float nextArcDisplay (float display, float level) noexcept;
    /** Where threshold arcs of at most this display can draw on the knob, in editor coordinates. */
    static juce::Rectangle<int> arcArea (juce::Slider& knob, float display);

    void paintLogo (juce::Graphics&, int side);
    void paintHeader (juce::Graphics&, int side);
    void paintSections (juce::Graphics&);
    void paintRings (juce::Graphics&);
    void paintMeter (juce::Graphics&);
    void paintNeon (juce::Graphics&, juce::Rectangle<int> area);
    juce::Path ringShape (const Ring& ring) const;
    bool isKeyholeRing (const Ring& ring) const;

    std::function<void (juce::Graphics&, juce::Rectangle<int>)> backdropPainter;
    juce::Image backdropCache;
    Look look;
    juce::AudioProcessorValueTreeState& apvts;
    std::vector<std::unique_ptr<Control>> controls;
    std::vector<MiniRef> minis;
    std::unique_ptr<juce::TextButton> powerButton;
    std::unique_ptr<juce::ParameterAttachment> powerAttachment;
    juce::Image logo;
    int latencyShown = -1;
    double latencyRateShown = -1.0;
    juce::String title;
    juce::String meterCaption;
    std::function<float()> meterSource;
    std::function<juce::String()> meterTextSource;
    float meterRange = 18.0f;
    float meterLevel = 0.0f;
    // What the meter showed at the last tick that repainted it.
    float meterLevelShown = -1.0f;
    float meterTickStepShown = -1.0f; // -1: nothing shown yet
    std::pair<juce::String, juce::String> meterTextsShown;
    juce::Rectangle<int> meterBounds;
    juce::Rectangle<int> contentBounds;
    std::vector<EnableWhen> enableWhens;
    std::vector<LabelText> labelTexts;
    std::vector<KnobThreshold> knobThresholds;
    int columns = 1;
    std::vector<Section> sections;
    int rowGap = 0;
    std::vector<Ring> rings;
    bool ringOpen = false;

    // Running state of the layout parser.
    int parseCol = 0;
    int parseRowHeight = 126;
    int parseY = 0;

    int backdropRenders = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};
} // namespace vesk
