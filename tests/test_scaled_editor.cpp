#include "shell/Processor.h"
#include "support/HostFrame.h"
#include "support/MessageLoop.h"
#include "support/ViewTestUtils.h"
#include "views/FaceBars.h"
#include "views/ScopeGraph.h"
#include "views/ScaledEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>

using vesk::ScaledEditor;

namespace
{
/** An editor of the product's natural size with a recognisable picture: a frame and a diagonal. */
struct PlainEditor : juce::AudioProcessorEditor
{
    explicit PlainEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (884, 833); }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff203040));
        g.setColour (juce::Colours::white);
        g.drawRect (getLocalBounds(), 4);
        g.drawLine (0.0f, 0.0f, static_cast<float> (getWidth()), static_cast<float> (getHeight()), 3.0f);
    }
};

/** Points HOME at an empty folder for the test, so the real scale file is never touched. */
struct PrivateHome : testing::Test
{
    juce::File home = juce::File::createTempFile ("corvane-home");
    std::optional<std::string> savedHome;
    CorvaneProcessor processor; // the processor the real window belongs to

    PrivateHome()
    {
        home.createDirectory();
        if (const char* h = std::getenv ("HOME"))
            savedHome = h;
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~PrivateHome() override
    {
        if (savedHome)
            ::setenv ("HOME", savedHome->c_str(), 1);
        home.deleteRecursively();
    }

    std::unique_ptr<ScaledEditor> openWindow()
    {
        return std::make_unique<ScaledEditor> (processor, std::make_unique<PlainEditor> (processor));
    }

    static juce::String fileText() { return vesk::uiScaleFile().loadFileAsString(); }
};
} // namespace

TEST_F (PrivateHome, ScaleFileLivesInTheMakersApplicationSupportFolder)
{
    const auto expected = home.getChildFile (".config/Application Support/Veskwood Audio/window-size.txt");
    EXPECT_EQ (vesk::uiScaleFile().getFullPathName(), expected.getFullPathName());
}

TEST_F (PrivateHome, OpensAtTheStoredSizeAndAtFullSizeForAnythingElse)
{
    struct Case { const char* name; std::optional<std::string> content; int w, h; };
    const std::string huge = "85" + std::string (1 << 20, ' ');
    for (const auto& c : { Case { "missing", std::nullopt, 884, 859 }, Case { "empty", std::string(), 884, 859 },
                           Case { "85 in spaces", std::string (" 85 \n"), 751, 734 }, Case { "85.9", std::string ("85.9"), 751, 734 },
                           Case { "75", std::string ("75"), 663, 651 }, Case { "100", std::string ("100"), 884, 859 },
                           Case { "90", std::string ("90"), 884, 859 }, Case { "text", std::string ("large"), 884, 859 },
                           Case { "-85", std::string ("-85"), 884, 859 }, Case { "huge", huge, 884, 859 } })
    {
        SCOPED_TRACE (c.name);
        const auto file = vesk::uiScaleFile();
        file.deleteFile();
        if (c.content)
        {
            ASSERT_TRUE (file.getParentDirectory().createDirectory());
            ASSERT_TRUE (file.replaceWithData (c.content->data(), c.content->size()));
        }
        const auto window = openWindow();
        EXPECT_EQ (window->getWidth(), c.w);
        EXPECT_EQ (window->getHeight(), c.h);
    }
}

TEST_F (PrivateHome, AFolderOrANamedPipeAtThePathOpensAtFullSizeWithoutWaiting)
{
    const auto file = vesk::uiScaleFile();
    ASSERT_TRUE (file.createDirectory()); // a folder of that name
    EXPECT_EQ (openWindow()->getHeight(), 859);

    ASSERT_TRUE (file.deleteRecursively());
    // Nobody ever writes into this pipe: a blocking open or read would hang here.
    ASSERT_EQ (::mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    const auto window = openWindow();
    EXPECT_EQ (window->getWidth(), 884);
    EXPECT_EQ (window->getHeight(), 859);
}

TEST_F (PrivateHome, EachClickStepsTheSizeAndStoresItAndThreeClicksComeBackToFullSize)
{
    const auto window = openWindow();
    EXPECT_EQ (window->getScaleButton().getButtonText(), "100%");
    EXPECT_FALSE (vesk::uiScaleFile().getParentDirectory().exists());

    struct Step { int w, h; const char* stored; const char* text; };
    for (const auto& s : { Step { 751, 734, "85", "85%" }, Step { 663, 651, "75", "75%" }, Step { 884, 859, "100", "100%" } })
    {
        window->getScaleButton().onClick();
        EXPECT_EQ (window->getWidth(), s.w);
        EXPECT_EQ (window->getHeight(), s.h);
        EXPECT_EQ (fileText(), s.stored); // the folder is made on the first click
        EXPECT_EQ (window->getScaleButton().getButtonText(), s.text);
        EXPECT_EQ (window->getScaleButton().getBounds(), juce::Rectangle<int> (s.w - 50, 4, 44, 18));
    }

    // No temporary files are left beside it.
    EXPECT_EQ (vesk::uiScaleFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories
                                                                              | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (vesk::uiScaleFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);
}

TEST_F (PrivateHome, TheSizeButtonExplainsItselfWhileThePointerRestsOnIt)
{
    const auto window = openWindow();
    corvane::test::HostFrame frame (*window);
    auto& tips = window->getTooltipWindow();
    auto& button = window->getScaleButton();
    EXPECT_FALSE (tips.isVisible());

    const auto at = frame.getLocalPoint (&button, button.getLocalBounds().getCentre().toFloat());
    frame.peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, {},
                                   juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
    EXPECT_TRUE (corvane::test::pumpUntil ([&] { return tips.isVisible(); }, 5000));
    EXPECT_EQ (tips.getTipFor (button), "Window size");
    EXPECT_TRUE (window->isParentOf (&tips)); // inside the plug-in's window, not a window of its own
}

TEST_F (PrivateHome, ANewWindowOpensAtTheLastChoiceOfAnother)
{
    const auto first = openWindow();
    first->stepScale();
    const auto second = openWindow();
    EXPECT_EQ (second->getHeight(), 734);
    second->stepScale();
    EXPECT_EQ (first->getHeight(), 734); // open windows keep their own size
    EXPECT_EQ (openWindow()->getHeight(), 651);
}

TEST_F (PrivateHome, AnUnwritableFolderStillResizesTheWindow)
{
    // A file where the maker's folder should be: nothing can be stored.
    const auto blocker = vesk::uiScaleFile().getParentDirectory();
    ASSERT_TRUE (blocker.getParentDirectory().createDirectory());
    ASSERT_TRUE (blocker.replaceWithText ("not a folder"));

    const auto window = openWindow();
    window->stepScale();
    EXPECT_EQ (window->getHeight(), 734);
    EXPECT_EQ (openWindow()->getHeight(), 859);
}

TEST_F (PrivateHome, TheEditorIsDrawnScaledBelowTheTopBar)
{
    vesk::writeUiScale (vesk::uiScaleFile(), 0.85f);
    const auto window = openWindow();
    auto& inner = window->getInner();

    EXPECT_EQ (inner.getBounds(), juce::Rectangle<int> (0, 0, 884, 833));
    const auto corner = window->getLocalPoint (&inner, juce::Point<float> (884.0f, 833.0f));
    EXPECT_FLOAT_EQ (corner.x, 751.4f);
    EXPECT_FLOAT_EQ (corner.y, 833.0f * 0.85f + 26.0f);

    const auto image = corvane::test::render (*window);
    corvane::test::savePng (image, "scaled_editor_85.png");
    EXPECT_EQ (image.getPixelAt (300, 10).getARGB(), 0xff10131cu);                       // top bar
    EXPECT_GT (image.getPixelAt (300, 25).getBrightness(), image.getPixelAt (300, 10).getBrightness()); // its faint rule
    EXPECT_EQ (image.getPixelAt (300, 200).getARGB(), 0xff203040u);                      // the scaled editor
    EXPECT_EQ (image.getPixelAt (1, 400).getARGB(), 0xffffffffu);                        // its frame, now 3.4 px wide
    EXPECT_EQ (image.getPixelAt (4, 400).getARGB(), 0xff203040u);
}

TEST_F (PrivateHome, NoEditorInsideTheWindowCarriesATransformOfItsOwn)
{
    // An editor's own transform is reserved for the host's display scaling: the framework
    // asserts on any other. The scaling sits on a plain component between window and editor.
    for (const auto scale : { 1.0f, 0.85f, 0.75f })
    {
        SCOPED_TRACE (scale);
        vesk::writeUiScale (vesk::uiScaleFile(), scale);
        const auto window = openWindow();
        window->getInner().setSize (800, 600); // carried into the window again
        EXPECT_TRUE (window->getTransform().isIdentity());
        for (auto* c = window->getInner().getParentComponent(); c != window.get(); c = c->getParentComponent())
        {
            ASSERT_NE (c, nullptr);
            EXPECT_EQ (dynamic_cast<juce::AudioProcessorEditor*> (c), nullptr);
        }
        std::function<void (juce::Component&)> check = [&] (juce::Component& c) {
            if (dynamic_cast<juce::AudioProcessorEditor*> (&c) != nullptr)
            {
                EXPECT_TRUE (c.getTransform().isIdentity());
            }
            for (auto* child : c.getChildren())
                check (*child);
        };
        check (window->getInner());
        const auto corner = window->getLocalPoint (&window->getInner(), juce::Point<float> (800.0f, 600.0f));
        EXPECT_FLOAT_EQ (corner.x, 800.0f * scale);
        EXPECT_FLOAT_EQ (corner.y, 600.0f * scale + 26.0f);
    }
}

TEST_F (PrivateHome, AnOpaqueEditorLooksTheSameAsATransparentOneAtEverySize)
{
    // The window leaves its own fill out under an opaque editor where that covers whole pixels;
    // nothing of that may show. Rendered over magenta, so any pixel left unfilled stands out.
    for (const auto scale : { 1.0f, 0.85f, 0.75f })
    {
        SCOPED_TRACE (scale);
        vesk::writeUiScale (vesk::uiScaleFile(), scale);

        auto picture = [this] (bool opaque) {
            auto inner = std::make_unique<PlainEditor> (processor);
            inner->setOpaque (opaque);
            ScaledEditor window (processor, std::move (inner));
            return corvane::test::render (window, juce::Colours::magenta);
        };
        const auto opaque = picture (true);
        const auto transparent = picture (false);

        ASSERT_EQ (opaque.getBounds(), transparent.getBounds());
        int differing = 0;
        for (int y = 0; y < opaque.getHeight(); ++y)
            for (int x = 0; x < opaque.getWidth(); ++x)
                differing += opaque.getPixelAt (x, y) != transparent.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        EXPECT_EQ (opaque.getPixelAt (300, 10).getARGB(), 0xff10131cu); // the top bar is still filled
    }
}

TEST_F (PrivateHome, ASizeChangeOfTheEditorIsCarriedIntoTheWindow)
{
    vesk::writeUiScale (vesk::uiScaleFile(), 0.75f);
    const auto window = openWindow();
    window->getInner().setSize (800, 600);
    EXPECT_EQ (window->getWidth(), 600);
    EXPECT_EQ (window->getHeight(), 476);
    EXPECT_EQ (window->getInner().getPosition(), juce::Point<int> (0, 0));
}

namespace
{
/** The product's arrangement in small: a plain editor area above the 230-pixel scope strip with its bars. */
struct EditorWithScope : juce::AudioProcessorEditor
{
    CorvaneProcessor& proc;
    vesk::ScopeGraph scope { proc.scope, [] { return 48000.0; }, "TIGHT / TAME" };
    FaceBars bars { proc, scope };

    explicit EditorWithScope (CorvaneProcessor& p) : juce::AudioProcessorEditor (p), proc (p)
    {
        scope.addAndMakeVisible (bars);
        addAndMakeVisible (scope);
        setSize (884, 833);
    }
    void resized() override
    {
        scope.setBounds (0, 603, 884, 230);
        bars.timerCallback();
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff10131c)); }
};
} // namespace

TEST_F (PrivateHome, TheScopeStripScalesWithTheWindow)
{
    vesk::writeUiScale (vesk::uiScaleFile(), 0.75f);
    auto* drive = processor.apvts.getParameter ("drive");
    drive->setValueNotifyingHost (drive->convertTo0to1 (6.0f));
    for (int n = 0; n < vesk::ScopeBuffers::size; ++n)
        processor.scope.input[static_cast<size_t> (n)] = 0.5f * static_cast<float> (std::sin (0.02 * n) + std::sin (0.31 * n));

    ScaledEditor window (processor, std::make_unique<EditorWithScope> (processor));
    auto& inner = static_cast<EditorWithScope&> (window.getInner());
    for (int i = 0; i < 12; ++i)
        inner.scope.timerCallback();

    const auto image = corvane::test::render (window);
    corvane::test::savePng (image, "scaled_editor_75_with_scope.png");
    ASSERT_EQ (image.getHeight(), 651);

    // The strip's panel starts 10 px (7.5 scaled) in from the left, 6 px (4.5 scaled) below the strip's top.
    const auto stripTop = 26.0f + 0.75f * 603.0f;
    const auto panel = image.getPixelAt (12, static_cast<int> (stripTop + 0.75f * 100.0f));
    const auto outside = image.getPixelAt (3, static_cast<int> (stripTop + 0.75f * 100.0f));
    EXPECT_EQ (outside.getARGB(), 0xff10131cu);
    EXPECT_NE (panel.getARGB(), 0xff10131cu);
    // The low-cut bar at 30 Hz stands on the scaled plot's left edge: 22 px in, 16.5 scaled.
    EXPECT_GT (image.getPixelAt (16, static_cast<int> (stripTop + 0.75f * 150.0f)).getBlue(), 150);
}
