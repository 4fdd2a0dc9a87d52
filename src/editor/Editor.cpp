// Construction: the layout-line parser, the widgets it builds and their parameter bindings.
#include "editor/Editor.h"

#include "BinaryData.h"

#include <algorithm>
#include <cstdlib>

namespace vesk
{
namespace
{
// The default height of a grid row in pixels; advanceGrid() and finishRow() restore it after each
// row, so a taller fader row affects only its own row.
constexpr int kRowHeight = 126;
// A '|' fader control gets this cell size in place of the default, and its row grows to kFaderRow.
constexpr int kFaderCell = 206;
constexpr int kFaderRow = 210;
// Added below a row only when the grid wraps; the constructor removes the last one again when the
// layout ends on a wrapped row.
constexpr int kWrapGap = 12;

/** A click on a toggle-like button flips its parameter as one complete host gesture. */
void flipAsGesture (juce::RangedAudioParameter& param, juce::ParameterAttachment& attachment)
{
    // The value is read normalised and written denormalised, so this suits parameters whose two
    // states are 0 and 1 in both scales, such as bools and two-choice parameters: 0.7 writes 0,
    // 0.2 writes 1.
    attachment.setValueAsCompleteGesture (param.getValue() > 0.5f ? 0.0f : 1.0f);
}

// Lines that take a grid cell: controls, '_' gaps and '*' reset buttons; '#' headings and the '!'
// power button take none.
bool countsAsColumn (const juce::String& line)
{
    return ! line.startsWith ("#") && ! line.startsWith ("!");
}
} // namespace

Editor::Editor (juce::AudioProcessor& processorIn,
                juce::AudioProcessorValueTreeState& apvtsIn,
                const juce::StringArray& layoutLines,
                const juce::String& titleIn,
                const juce::String& meterCaptionIn,
                std::function<float()> meterSourceIn,
                float meterRangeIn,
                std::function<juce::String()> meterTextSourceIn,
                int /*reservedA*/,
                int /*reservedB*/)
    : juce::AudioProcessorEditor (processorIn),
      apvts (apvtsIn),
      title (titleIn),
      meterCaption (meterCaptionIn),
      meterSource (std::move (meterSourceIn)),
      meterTextSource (std::move (meterTextSourceIn)),
      meterRange (meterRangeIn)
{
    // The editor's own look, installed below, so the widgets made afterwards pick up these
    // colours.
    look.setColour (juce::Slider::textBoxTextColourId, kCream);
    look.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    look.setColour (juce::Label::textColourId, kCream);
    look.setColour (juce::ComboBox::backgroundColourId, kPanel);
    look.setColour (juce::ComboBox::textColourId, kCream);
    look.setColour (juce::ComboBox::outlineColourId, kCyan.withAlpha ((juce::uint8) 0x80));
    look.setColour (juce::ComboBox::arrowColourId, kCyan);
    look.setColour (juce::PopupMenu::backgroundColourId, kPanel);
    look.setColour (juce::PopupMenu::textColourId, kCream);
    look.setColour (juce::PopupMenu::highlightedBackgroundColourId, kCyan.withAlpha ((juce::uint8) 0x4c));
    look.setColour (juce::TextButton::buttonColourId, kPanel);
    look.setColour (juce::TextButton::buttonOnColourId, kCyan);
    look.setColour (juce::TextButton::textColourOffId, kCream);
    look.setColour (juce::TextButton::textColourOnId, kBg);
    look.setColour (juce::ComboBox::buttonColourId, kPanel);
    setLookAndFeel (&look);

    logo = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);

    // One column per cell line, clamped to 1..6: three control lines give three columns, ten give
    // six.
    columns = juce::jlimit (1, 6, (int) std::count_if (layoutLines.begin(), layoutLines.end(), countsAsColumn));

    for (const auto& line : layoutLines)
        parseLine (line);

    // A partly filled last row still needs its height added; a layout ending exactly on a wrap has
    // already added the row, but also a trailing kWrapGap, which rowGap undoes. For three controls
    // in three columns, the wrap adds 126 + 12 and the subtraction leaves one 126-pixel row.
    if (parseCol > 0)
        parseY += parseRowHeight;
    else
        parseY -= rowGap;
    // With no lines, parseY returns to 0 whatever the adjustment above did.
    if (layoutLines.isEmpty())
        parseY = 0;

    // The neon decision is taken once: the variable only has to exist, whatever its value.
    if (std::getenv ("VESK_NEON") != nullptr)
        setNeonBackdrop (false);

    // 56 pixels below the grid, 7 more when any ring was declared; the window is never shorter
    // than 220.
    const int height = parseY + 56 + (rings.empty() ? 0 : 7);
    setSize (columns * kCellWidth + 260, std::max (height, 220));

    // paint() covers every pixel with the background, so nothing beneath needs drawing.
    setOpaque (true);
    startTimer (tickMs);
}

Editor::~Editor()
{
    // The timer stops first so no tick runs during teardown, and the look is detached because JUCE
    // expects a LookAndFeel to be unused when it is destroyed.
    stopTimer();
    setLookAndFeel (nullptr);
}

//==============================================================================
void Editor::parseLine (const juce::String& line)
{
    if (line.startsWith ("#"))
    {
        // A heading closes any partly filled row, so the section starts on a fresh row.
        if (parseCol > 0)
            finishRow();
        // Only the very first heading at the top gets no 10-pixel space above it; the heading
        // itself then takes 30 pixels.
        if (! (sections.empty() && parseY == 0))
            parseY += 10;
        sections.push_back ({ line.substring (1), parseY });
        parseY += 30;
    }
    else if (line.startsWith ("!"))
    {
        addPowerButton (line.substring (1));
    }
    else if (line == "_")
    {
        // '_' leaves an empty cell: the column advances with no control.
        advanceGrid();
    }
    else if (line.startsWith ("*"))
    {
        addResetButton (line.substring (1));
    }
    else
    {
        addControlLine (line);
    }
}

void Editor::finishRow()
{
    // Adds the current row's height, which is 210 if a fader sat in it, and returns to the default
    // for the next row.
    parseY += parseRowHeight;
    parseRowHeight = kRowHeight;
    parseCol = 0;
}

void Editor::placeCell (Control& control)
{
    control.x = parseCol * kCellWidth;
    control.y = parseY;
}

void Editor::advanceGrid()
{
    // Wrapping records kWrapGap in rowGap so the constructor can remove a trailing gap.
    if (++parseCol == columns)
    {
        rowGap = kWrapGap;
        parseY += parseRowHeight + kWrapGap;
        parseRowHeight = kRowHeight;
        parseCol = 0;
    }
}

void Editor::addPowerButton (const juce::String& paramId)
{
    auto* param = apvts.getParameter (paramId);
    if (param == nullptr)
        return;

    // Dropping the old attachment before the button is replaced means its listener, which reaches
    // the button through this, never outlives it.
    powerAttachment.reset(); // a later "!" line replaces an earlier one
    powerButton = std::make_unique<juce::TextButton> ("BYPASS");
    powerButton->getProperties().set ("veskFlat", true);
    powerButton->getProperties().set ("veskPower", true);
    powerButton->setColour (juce::TextButton::buttonOnColourId, kBlue);
    powerButton->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    // ParameterAttachment passes the denormalised value; anything above 0.5 shows the button lit.
    powerAttachment = std::make_unique<juce::ParameterAttachment> (*param, [this] (float value) {
        powerButton->setToggleState (value > 0.5f, juce::dontSendNotification);
    });
    powerButton->onClick = [this, param] { flipAsGesture (*param, *powerAttachment); };
    addAndMakeVisible (*powerButton);
    // Pushes the parameter's current value through the listener, so the button starts in the right
    // state.
    powerAttachment->sendInitialUpdate();
}

void Editor::addResetButton (const juce::String& spec)
{
    // The reset button takes a grid cell like a control but keeps an empty id.
    auto& control = *controls.emplace_back (std::make_unique<Control>());
    placeCell (control);
    advanceGrid();

    // The spec is "caption:id,id,...", for example "RESET:drive, mix" gives caption "RESET" and
    // ids "drive" and " mix"; without a colon the whole spec is the caption and the button resets
    // nothing.
    const int colon = spec.indexOfChar (':');
    const auto caption = colon < 0 ? spec : spec.substring (0, colon);
    juce::StringArray ids;
    if (colon >= 0)
        ids.addTokens (spec.substring (colon + 1), ",", {});

    control.button = std::make_unique<juce::TextButton> (caption);
    control.button->onClick = [this, ids] {
        // Each id is trimmed at click time and unknown ids are skipped; each parameter gets its
        // own begin/set/end gesture back to its default.
        for (const auto& id : ids)
        {
            if (auto* param = apvts.getParameter (id.trim()))
            {
                param->beginChangeGesture();
                param->setValueNotifyingHost (param->getDefaultValue());
                param->endChangeGesture();
            }
        }
    };
    addAndMakeVisible (*control.button);
}

void Editor::addControlLine (juce::String line)
{
    // Taken before the new Control is added, so it is that control's index in controls.
    const int index = (int) controls.size();
    // Line syntax: optional '[' to open a ring, an optional marker from "=~|?", the parameter id,
    // optional ">bypassId", optional ']' to close the ring after this control. "[|gain>gainOff]"
    // is a one-control ring holding a fader with a bypass.
    if (line.startsWith ("["))
    {
        line = line.substring (1);
        ringOpen = true; // an open ring simply ends at its last control so far
        rings.push_back ({ index, index });
    }

    const bool closesRing = line.endsWith ("]");
    if (closesRing)
        line = line.dropLastCharacters (1);

    juce::juce_wchar marker = 0;
    if (line.isNotEmpty() && juce::String ("=~|?").containsChar (line[0]))
    {
        marker = line[0];
        line = line.substring (1);
    }

    const int arrow = line.indexOfChar ('>');
    const auto id = arrow < 0 ? line : line.substring (0, arrow);
    const auto bypassId = arrow < 0 ? juce::String() : line.substring (arrow + 1);

    auto& control = *controls.emplace_back (std::make_unique<Control>());
    control.id = id;
    placeCell (control);
    // Every control added while a ring is open extends that ring's last index to itself.
    if (ringOpen)
    {
        control.inRing = true;
        rings.back().last = index;
    }
    if (closesRing)
        ringOpen = false;
    // The fader height is set before advanceGrid(), so a fader that completes a row still wraps
    // with the 210-pixel height.
    if (marker == '|')
    {
        control.size = kFaderCell;
        parseRowHeight = kFaderRow;
    }
    advanceGrid();

    buildControl (control, marker, bypassId);
}

void Editor::buildControl (Control& control, juce::juce_wchar marker, const juce::String& bypassId)
{
    // A parameter this tree does not know leaves its cell empty; the grid and rings stay as written.
    auto* param = apvts.getParameter (control.id);
    // Label, widget and attachments are all skipped, so getKnob() returns null for such a control.
    if (param == nullptr)
        return;

    // The parameter's name, limited to 64 characters.
    control.label.setText (param->getName (64), juce::dontSendNotification);
    control.label.setJustificationType (juce::Justification::centred);
    control.label.setFont (juce::Font (13.0f, juce::Font::plain));
    addAndMakeVisible (control.label);

    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
        buildChoiceControl (control, *choice, marker);
    else
        buildKnob (control, *param, marker, bypassId);
}

void Editor::buildChoiceControl (Control& control, juce::AudioParameterChoice& choice, juce::juce_wchar marker)
{
    const auto& names = choice.choices;
    const int n = names.size();
    const bool triState = n == 3 && marker == '~';

    // A combo box for '=' or any choice count other than two, unless it is the three-choice '~'
    // case.
    if (marker == '=' || (n != 2 && ! triState))
    {
        control.combo = std::make_unique<juce::ComboBox>();
        // Item ids start at 1 because JUCE combo boxes reserve id 0 for no selection; the combo
        // attachment maps choice index i to id i + 1.
        control.combo->addItemList (names, 1);
        addAndMakeVisible (*control.combo);
        control.comboAttachment = std::make_unique<juce::ComboBoxParameterAttachment> (choice, *control.combo);
        return;
    }

    control.button = std::make_unique<juce::TextButton>();
    auto* button = control.button.get();

    // Three choices with '~': one button that cycles through them and shows the current name.
    if (triState)
    {
        const bool hasOff = names.contains ("Off");
        control.buttonAttachment = std::make_unique<juce::ParameterAttachment> (choice, [button, names, hasOff] (float value) {
            // The denormalised value is the choice index, rounded and clamped to 0..2.
            const int index = juce::jlimit (0, 2, juce::roundToInt (value));
            button->setButtonText (names[index]);
            // Index 2 turns orange only when some choice is named "Off"; the button reads as on
            // unless the current choice is "Off".
            button->setColour (juce::TextButton::buttonOnColourId, index == 2 && hasOff ? kOrange : kCyan);
            button->setToggleState (names[index] != "Off", juce::dontSendNotification);
            button->repaint();
        });
        auto* attachment = control.buttonAttachment.get();
        button->onClick = [&choice, attachment, hasOff] {
            const int index = juce::jlimit (0, 2, choice.getIndex());
            // Next index from the current one: with "Off" the order is 0, 2, 1, 0; otherwise 0, 1,
            // 2, 0.
            static constexpr int withOff[] = { 2, 0, 1 };
            static constexpr int plain[] = { 1, 2, 0 };
            attachment->setValueAsCompleteGesture ((float) (hasOff ? withOff[index] : plain[index]));
        };
    }
    else
    {
        // With '~' the first choice is the lit state: the button is toggled when the second choice
        // is selected and not inverted, or the first and inverted.
        const bool inverted = marker == '~';
        control.buttonAttachment = std::make_unique<juce::ParameterAttachment> (choice, [button, names, inverted] (float value) {
            const bool second = value > 0.5f;
            button->setButtonText (names[second ? 1 : 0]);
            button->setToggleState (second != inverted, juce::dontSendNotification);
        });
        auto* attachment = control.buttonAttachment.get();
        button->onClick = [&choice, attachment] { flipAsGesture (choice, *attachment); };
    }

    addAndMakeVisible (*button);
    control.buttonAttachment->sendInitialUpdate();
}

void Editor::buildKnob (Control& control, juce::RangedAudioParameter& param, juce::juce_wchar marker,
                        const juce::String& bypassId)
{
    control.knob = std::make_unique<juce::Slider>();
    auto& knob = *control.knob;
    // Added first, so the text box below is made by this editor's look and takes its colours.
    addAndMakeVisible (knob);
    if (marker == '|')
    {
        knob.setSliderStyle (juce::Slider::LinearVertical);
        knob.setColour (juce::Slider::trackColourId, kCyan);
        knob.setColour (juce::Slider::backgroundColourId, juce::Colour (0xff3a3f4d));
        knob.setColour (juce::Slider::thumbColourId, kCream);
    }
    else
    {
        knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    }

    // With a bypass parameter the knob has no text box; refreshBypass() shows its value text on
    // the button instead.
    auto* bypass = bypassId.isNotEmpty() ? apvts.getParameter (bypassId) : nullptr;
    if (bypass != nullptr)
        knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    else
        knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 18);

    control.knobAttachment = std::make_unique<juce::SliderParameterAttachment> (param, knob);

    // A '?' knob is dimmed and ignores the mouse; refreshBypass() keeps it ignoring clicks and
    // leaves its alpha alone.
    if (marker == '?')
    {
        control.dormant = true;
        knob.setAlpha (0.38f);
        control.label.setAlpha (0.55f);
        knob.setInterceptsMouseClicks (false, false);
    }

    if (bypass == nullptr)
        return;

    control.bypassParam = bypass;
    control.hasBypass = true;
    control.button = std::make_unique<juce::TextButton>();
    auto& button = *control.button;
    button.setColour (juce::TextButton::buttonOnColourId, kBlue);
    button.setColour (juce::TextButton::textColourOnId, juce::Colours::white);

    control.bypassedCaption = "BYPASS";
    // A choice parameter names its bypassed state by its second choice, upper-cased; other
    // parameters read "BYPASS".
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (bypass); choice != nullptr && choice->choices.size() > 1)
        control.bypassedCaption = choice->choices[1].toUpperCase();
    if (control.bypassedCaption == "OFF")
    {
        // A stage that is simply off reads grey rather than the alarming bypass blue.
        button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff3a4050));
        button.setColour (juce::TextButton::textColourOnId, kCream.withAlpha ((juce::uint8) 0xcc));
    }
    addAndMakeVisible (button);

    // Controls are held through unique_ptr, so this pointer stays valid when controls grows.
    auto* c = &control;
    // The button follows both the bypass parameter and the knob, since its caption is the knob's
    // value text while active.
    control.buttonAttachment = std::make_unique<juce::ParameterAttachment> (*bypass, [this, c] (float) { refreshBypass (*c); });
    knob.onValueChange = [this, c] { refreshBypass (*c); };
    button.onClick = [c] { flipAsGesture (*c->bypassParam, *c->buttonAttachment); };
    // Sets the initial knob and button state directly from the parameter, in place of
    // sendInitialUpdate().
    refreshBypass (control);
}

void Editor::refreshBypass (Control& control)
{
    if (control.knob == nullptr || control.button == nullptr || control.bypassParam == nullptr)
        return;

    auto& knob = *control.knob;
    // Active means not bypassed: normalised value at most 0.5.
    const bool active = control.bypassParam->getValue() <= 0.5f;
    // A dormant knob stays click-through and dim until its first click, bypass or not.
    const bool takesClicks = active && ! control.dormant;
    knob.setInterceptsMouseClicks (takesClicks, takesClicks);

    const auto caption = active ? knob.getTextFromValue (knob.getValue()) : control.bypassedCaption;
    // The text is set only when it changes, so knob movements that keep the same text cause no
    // update.
    if (control.button->getButtonText() != caption)
        control.button->setButtonText (caption);
    // The button is lit while bypassed.
    control.button->setToggleState (! active, juce::dontSendNotification);
    if (! control.dormant)
        knob.setAlpha (knobAlpha (control));
}

//==============================================================================
Editor::Control* Editor::findControl (const juce::String& id) const noexcept
{
    // Linear search returning the first match; reset buttons carry an empty id.
    for (const auto& c : controls)
        if (c->id == id)
            return c.get();
    return nullptr;
}

juce::Slider* Editor::getKnob (const juce::String& id) const noexcept
{
    // Null for an unknown id and for controls built as buttons or combo boxes, or left empty.
    auto* c = findControl (id);
    return c != nullptr ? c->knob.get() : nullptr;
}

juce::Label* Editor::getLabel (const juce::String& id) const noexcept
{
    // The label exists for every control, even one whose parameter was not found (its text is then
    // empty).
    auto* c = findControl (id);
    return c != nullptr ? &c->label : nullptr;
}

void Editor::addMiniToggle (const juce::String& controlId, const juce::String& paramId, const juce::String& caption)
{
    auto* param = apvts.getParameter (paramId);
    auto* control = findControl (controlId);
    // Both the parameter and the target control must exist, or nothing is added.
    if (param == nullptr || control == nullptr)
        return;

    MiniRef mini;
    mini.control = control;
    mini.button = std::make_unique<juce::TextButton> (caption);
    auto* button = mini.button.get();
    button->setColour (juce::TextButton::buttonOnColourId, kOrange);
    button->setColour (juce::TextButton::textColourOnId, kBg);
    button->setColour (juce::TextButton::textColourOffId, kCream.withAlpha ((juce::uint8) 0x99));
    mini.attachment = std::make_unique<juce::ParameterAttachment> (*param, [button] (float value) {
        button->setToggleState (value > 0.5f, juce::dontSendNotification);
    });
    auto* attachment = mini.attachment.get();
    button->onClick = [param, attachment] { flipAsGesture (*param, *attachment); };
    // Syncs the toggle to the parameter's value before the button is shown.
    attachment->sendInitialUpdate();
    addAndMakeVisible (*button);
    minis.push_back (std::move (mini));
    // Run again once the new button is in minis.
    placeRings();
}

void Editor::setLabelText (const juce::String& controlId, std::function<juce::String()> text)
{
    // Only stored here; the control id is not checked against the controls.
    labelTexts.push_back ({ controlId, std::move (text) });
}

void Editor::setEnabledWhen (const juce::String& controlId, std::function<bool()> predicate)
{
    // Stored with -1 as its third field; the control id is not checked here.
    enableWhens.push_back ({ controlId, std::move (predicate), -1 });
}

void Editor::addKnobThreshold (const juce::String& controlId, std::function<float()> level)
{
    // Stored with 0 as its third field; the control id is not checked here.
    knobThresholds.push_back ({ controlId, std::move (level), 0.0f });
}
} // namespace vesk
