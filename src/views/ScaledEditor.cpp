#include "views/ScaledEditor.h"

#include "editor/Palette.h"
#include "views/EmbeddedWindow.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#if JUCE_WINDOWS
 #include <sys/stat.h>
#else
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace vesk
{
namespace
{
// The file holds at most "100"; anything longer is not ours and is not read.
constexpr int kMaxScaleFileBytes = 16;

int percentOf (float scale) noexcept
{
    return static_cast<int> (std::nearbyint (scale * 100.0f));
}

/** Up to kMaxScaleFileBytes of the file, or nothing when it is not a small regular file. */
std::string readSmallRegularFile (const juce::File& file)
{
    char bytes[kMaxScaleFileBytes + 1] {};
    long got = 0;
   #if JUCE_WINDOWS
    if (! file.existsAsFile() || file.getSize() > kMaxScaleFileBytes)
        return {};
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    got = in.read (bytes, kMaxScaleFileBytes);
   #else
    // Non-blocking, so a named pipe at this path cannot hold the window; then only
    // a regular file of a few bytes is read at all.
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat info {};
    if (::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= kMaxScaleFileBytes)
        got = static_cast<long> (::read (fd, bytes, kMaxScaleFileBytes));
    ::close (fd);
   #endif
    return got > 0 ? std::string (bytes, static_cast<size_t> (got)) : std::string {};
}
} // namespace

juce::File uiScaleFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Application Support")
        .getChildFile ("Veskwood Audio")
        .getChildFile ("window-size.txt");
}

float readUiScale (const juce::File& file)
{
    const auto text = readSmallRegularFile (file);

    // After leading white space, the leading decimal integer: "85.9" is 85.
    size_t pos = 0;
    while (pos < text.size() && std::isspace (static_cast<unsigned char> (text[pos])))
        ++pos;
    int percent = 0;
    for (; pos < text.size() && std::isdigit (static_cast<unsigned char> (text[pos])) && percent < 1000; ++pos)
        percent = percent * 10 + (text[pos] - '0');

    if (percent == 85)
        return 0.85f;
    if (percent == 75)
        return 0.75f;
    return 1.0f;
}

bool writeUiScale (const juce::File& file, float scale)
{
    const auto folder = file.getParentDirectory();
    if (! folder.createDirectory())
        return false;

    // Written beside the target and renamed over it, so a reader never sees half a file.
    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream out (temp.getFile());
        if (! out.openedOk() || ! out.writeText (juce::String (percentOf (scale)), false, false, nullptr))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return std::rename (temp.getFile().getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()) == 0;
}

juce::String WindowTooltips::getTipFor (juce::Component& component)
{
    // As the framework decides, without asking whether this process is in front: the pointer
    // resting on the window is reason enough.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || component.isCurrentlyBlockedByAnotherModalComponent())
        return {};
    if (auto* client = dynamic_cast<juce::TooltipClient*> (&component))
        return client->getTooltip();
    return {};
}

ScaledEditor::ScaledEditor (juce::AudioProcessor& owner, std::unique_ptr<juce::AudioProcessorEditor> editorToWrap)
    : juce::AudioProcessorEditor (owner), inner (std::move (editorToWrap))
{
    holder.addAndMakeVisible (*inner);
    addAndMakeVisible (holder);

    scaleButton.setColour (juce::TextButton::buttonColourId, kPanel);
    scaleButton.setColour (juce::TextButton::textColourOffId, kCream.withAlpha (static_cast<juce::uint8> (0xb2)));
    scaleButton.setTooltip ("Window size");
    scaleButton.onClick = [this] { stepScale(); };
    addAndMakeVisible (scaleButton);

    scale = readUiScale (uiScaleFile());
    apply();
    keyboard = std::make_unique<HostKeyboard> (*this);
}

ScaledEditor::~ScaledEditor()
{
    keyboard.reset();
    // The inner editor goes first, while this window is still whole.
    holder.removeChildComponent (inner.get());
    inner.reset();
}

void ScaledEditor::apply()
{
    const juce::ScopedValueSetter<bool> guard (applying, true);

    inner->setTopLeftPosition (0, 0);
    holder.setBounds (inner->getLocalBounds());
    holder.setTransform (juce::AffineTransform::scale (scale).translated (0.0f, static_cast<float> (topBarHeight)));
    scaleButton.setButtonText (juce::String (percentOf (scale)) + "%");

    auto* peer = getPeer();
    const auto peerSizeBefore = peer != nullptr ? peer->getBounds().getBottomRight() - peer->getBounds().getTopLeft() : juce::Point<int>();

    // Products in single precision, rounded half to even as everywhere in the views.
    setSize (static_cast<int> (std::nearbyint (static_cast<float> (inner->getWidth()) * scale)),
             static_cast<int> (std::nearbyint (static_cast<float> (inner->getHeight()) * scale)) + topBarHeight);
    // The framework's wrappers passed the new size on to the host; an embedding GTK window needs
    // to hear it from the window itself too, or it keeps the size the window opened with. The
    // VST3 and Standalone wrappers resize their host's window themselves; behind the LV2 one the
    // host's window is resized here.
    if (peer != nullptr && peer == getPeer())
    {
        embedded::announceSize (*peer);
        if (processor.wrapperType == juce::AudioProcessor::wrapperType_LV2)
            embedded::resizeHostWindowBy (*peer, peer->getBounds().getBottomRight() - peer->getBounds().getTopLeft() - peerSizeBefore);
    }
    scaleButton.toFront (false);
}

void ScaledEditor::stepScale()
{
    const auto next = scale > 0.9f ? 0.85f : (scale > 0.8f ? 0.75f : 1.0f);
    writeUiScale (uiScaleFile(), next); // a failed write only means the next window opens at the old size
    scale = next;
    apply();
}

void ScaledEditor::paint (juce::Graphics& g)
{
    // JUCE leaves transformed children out when it clips away what opaque children cover, so
    // without this the whole editor area would be filled under the editor on every repaint.
    // Only a whole-pixel shift covers exact pixels; at the smaller sizes the editor's edges fall
    // between pixels and the fill must show through them.
    const auto shift = holder.getTransform();
    if (inner->isVisible() && inner->isOpaque() && inner->getBounds() == holder.getLocalBounds() && shift.isOnlyTranslation()
        && shift.getTranslationX() == std::nearbyint (shift.getTranslationX())
        && shift.getTranslationY() == std::nearbyint (shift.getTranslationY()))
        g.excludeClipRegion (holder.getBounds().translated (static_cast<int> (shift.getTranslationX()),
                                                            static_cast<int> (shift.getTranslationY())));
    g.fillAll (kBg);
    g.setColour (kCream.withAlpha (static_cast<juce::uint8> (0x0f)));
    g.fillRect (0, topBarHeight - 1, getWidth(), 1);
}

void ScaledEditor::resized()
{
    scaleButton.setBounds (getWidth() - 50, 4, 44, 18);
}

void ScaledEditor::childBoundsChanged (juce::Component* child)
{
    if (child == &holder && ! applying)
        apply();
}

void ScaledEditor::Holder::childBoundsChanged (juce::Component* child)
{
    // A size change of the editor reaches the window as one of this holder.
    if (child != nullptr)
        setSize (child->getWidth(), child->getHeight());
}

} // namespace vesk
