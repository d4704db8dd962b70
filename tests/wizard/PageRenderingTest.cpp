#include "MainContentComponent.h"
#include "MessageLoop.h"
#include "VirtualUnit.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
using WizardState = MainContentComponent::WizardState;

//==============================================================================
// Where things are on a 600 x 400 wizard

const juce::Rectangle<int> logoBox { 50, 20, 500, 112 };            // 500 wide, as high as the logo's proportions allow
const juce::Rectangle<int> logoWithShadow = logoBox.expanded (10);  // the shadow's radius
const juce::Rectangle<int> headingBox { 50, 125, 500, 25 };         // up to the panel
const juce::Rectangle<int> panel { 50, 150, 500, 225 };
const juce::Rectangle<int> titleLine { 50, 160, 500, 20 };
const juce::Rectangle<int> errorLines { 50, 180, 500, 40 };         // at most two lines
const juce::Rectangle<int> progressBar { 60, 280, 480, 25 };
const juce::Rectangle<int> changelogBox { 60, 160, 480, 205 };
const juce::Rectangle<int> button { 200, 358, 200, 30 };

constexpr float bodyCentreY = 150.0f + (225.0f - 20.0f) / 2.0f;    // the body box is 20 short of the panel
constexpr float panelCentreX = 300.0f;
constexpr float lineHeight = 20.0f;

// Ink is glyph outlines, not line boxes: a glyph starts a few pixels below the
// top of its line and may end above its bottom, so centres are checked this closely.
constexpr float centreTolerance = 4.0f;

//==============================================================================
// Pixels

juce::uint32 argb (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

// The smallest rectangle, within an area, of the pixels that differ from the reference.
juce::Rectangle<int> inkBounds (const juce::Image& image, const juce::Image& reference, juce::Rectangle<int> area)
{
    juce::Rectangle<int> bounds;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (argb (image, x, y) != argb (reference, x, y))
                bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : bounds.getUnion ({ x, y, 1, 1 });

    return bounds;
}

// The pixels that differ from the reference outside all the given areas.
int differencesOutside (const juce::Image& image, const juce::Image& reference,
                        const std::vector<juce::Rectangle<int>>& areas)
{
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            bool inside = false;

            for (const auto& area : areas)
                inside = inside || area.contains (x, y);

            if (! inside && argb (image, x, y) != argb (reference, x, y))
                ++count;
        }

    return count;
}

int countColour (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 colour)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (argb (image, x, y) == colour)
                ++count;

    return count;
}

// The panel's black at alpha 0x99 leaves 102/255 of the picture; the renderer's
// fixed-point blend may be one step off.
bool isDarkenedByThePanel (juce::Colour shown, juce::Colour picture)
{
    const auto close = [] (juce::uint8 a, juce::uint8 b) { return std::abs (a * 102 / 255 - b) <= 1; };
    return close (picture.getRed(), shown.getRed()) && close (picture.getGreen(), shown.getGreen())
        && close (picture.getBlue(), shown.getBlue());
}

// A pixel that the grey shadow has pulled from the picture towards 0xFF555555.
bool isShadowed (juce::Colour shown, juce::Colour picture)
{
    const auto between = [] (int p, int s)
    {
        constexpr int grey = 0x55;
        return p != s && std::abs (s - grey) <= std::abs (p - grey);
    };

    return between (picture.getRed(), shown.getRed()) && between (picture.getGreen(), shown.getGreen())
        && between (picture.getBlue(), shown.getBlue());
}

// Kept under the build tree so that a person can look at what was checked.
void keep (const juce::Image& image, const juce::String& name)
{
    auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("pages").getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();

    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    ASSERT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
}

bool isRunning (WizardState state)
{
    return state == WizardState::Part1Running || state == WizardState::Part2Running;
}

//==============================================================================
// The wizard without a unit on the bus, rendered into images without a window.
class PageRendering : public ::testing::Test
{
protected:
    void SetUp() override
    {
        virtualunit::Config config;
        config.present = false;
        virtualunit::reset (config);
        wizard = std::make_unique<MainContentComponent>();
    }

    juce::Image render()
    {
        juce::Image image (juce::Image::ARGB, wizard->getWidth(), wizard->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        wizard->paintEntireComponent (g, true);
        return image;
    }

    // A running page shows the status text the engine handed over, and a bar
    // part-way. The wizard takes the text on its async update and the bar its
    // value on its own 30 ms timer, so the message loop runs until both are drawn.
    // A part going its course keeps its page, whatever its text.
    juce::Image renderPage (WizardState state, const juce::String& status = "Programming...")
    {
        wizard->setState (state);

        if (isRunning (state))
        {
            constexpr double part = 0.45;
            wizard->setStatusText (EngineOutcome::programming, status);
            wizard->setProgress (part);
            EXPECT_TRUE (runUntil ([this] { return ! wizard->isUpdatePending() && barShows (part); }))
                << "the bar never came to show " << part;
        }

        return render();
    }

    // Whether the bar draws what its look and feel draws for that value and its percentage.
    bool barShows (double value)
    {
        auto* bar = dynamic_cast<juce::ProgressBar*> (wizard->findChildWithID ("progressBar"));

        if (bar == nullptr)
            return false;

        const auto blank = [bar] { return juce::Image (juce::Image::ARGB, bar->getWidth(), bar->getHeight(), true, juce::SoftwareImageType()); };
        auto drawn = blank();
        auto expected = blank();
        {
            juce::Graphics g (drawn);
            bar->paintEntireComponent (g, true);
        }
        {
            juce::Graphics g (expected);
            bar->getLookAndFeel().drawProgressBar (g, *bar, bar->getWidth(), bar->getHeight(), value,
                                                   juce::String (juce::roundToInt (value * 100.0)) + "%");
        }
        return differencesOutside (drawn, expected, {}) == 0;
    }

    // The frame alone: the changelog page without its box and its button.
    juce::Image renderFrame()
    {
        wizard->setState (WizardState::Changelog);
        showChild ("changelogEditor", false);
        showChild ("actionButton", false);
        auto image = render();
        showChild ("changelogEditor", true);
        showChild ("actionButton", true);
        return image;
    }

    void showChild (const char* id, bool shouldBeVisible)
    {
        auto* c = wizard->findChildWithID (id);
        ASSERT_NE (c, nullptr) << id;
        c->setVisible (shouldBeVisible);
    }

    static bool runUntil (const std::function<bool()>& condition)
    {
        return runMessageLoopUntil (condition, 10000.0);
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<MainContentComponent> wizard;
    const juce::Image picture { juce::ImageCache::getFromMemory (BinaryData::ostr_2_jpg, BinaryData::ostr_2_jpgSize) };
};

//==============================================================================
// The frame that every page shares

TEST_F (PageRendering, EveryPageDrawsOnlyOnThePictureWhereTheLogoHeadingPanelAndButtonAre)
{
    const WizardState states[] = {
        WizardState::Welcome, WizardState::Changelog, WizardState::ConnectInstructions,
        WizardState::Part1Ready, WizardState::Part1UnableToConnect, WizardState::Part1WrongBootLoader,
        WizardState::Part1WrongDevice, WizardState::Part1SeveralUnits, WizardState::Part1Running,
        WizardState::Part2Ready, WizardState::Part2UnableToConnect, WizardState::Part2WrongBootLoader,
        WizardState::Part2WrongDevice, WizardState::Part2SeveralUnits, WizardState::Part2OtherUnit,
        WizardState::Part2UnsettledUnit, WizardState::Part2Running, WizardState::Done
    };

    for (auto state : states)
    {
        const auto name = getStateName (state);
        SCOPED_TRACE (name);
        const auto image = renderPage (state);
        keep (image, name);

        EXPECT_EQ (differencesOutside (image, picture, { logoWithShadow, headingBox, panel, button }), 0);
    }
}

TEST_F (PageRendering, LogoIsWhiteWithAGreyShadowAcrossTheTopOfThePicture)
{
    const auto frame = renderFrame();
    const auto above = juce::Rectangle<int> (0, 0, 600, headingBox.getY());

    // The logo's full-strength pixels are pure white; its proportions make it as wide as the box.
    juce::Rectangle<int> white;

    for (int y = above.getY(); y < above.getBottom(); ++y)
        for (int x = above.getX(); x < above.getRight(); ++x)
            if (argb (frame, x, y) == 0xFFFFFFFF)
                white = white.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : white.getUnion ({ x, y, 1, 1 });

    EXPECT_TRUE (logoBox.contains (white)) << white.toString();
    EXPECT_LE (white.getX(), logoBox.getX() + 2) << white.toString();
    EXPECT_GE (white.getRight(), logoBox.getRight() - 2) << white.toString();
    EXPECT_GT (countColour (frame, logoBox, 0xFFFFFFFF), 5000);

    // A soft halo: beside the logo's left edge, on its middle row, the picture
    // is pulled towards the shadow's grey, fading out within the radius.
    const int middle = white.getCentreY();
    int left = logoBox.getX();

    while (argb (frame, left, middle) != 0xFFFFFFFF)
        ++left;

    EXPECT_TRUE (isShadowed (frame.getPixelAt (left - 4, middle), picture.getPixelAt (left - 4, middle)))
        << "at x " << left - 4;
    EXPECT_EQ (argb (frame, left - 12, middle), argb (picture, left - 12, middle));
}

TEST_F (PageRendering, HeadingIsCentredBetweenTheLogoAndThePanel)
{
    const auto frame = renderFrame();

    // Its ink is what is white and bright, right of the logo's ring and its shadow,
    // which reach into the heading's first rows.
    const auto area = headingBox.withTrimmedLeft (80);
    juce::Rectangle<int> heading;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (frame.getPixelAt (x, y).getBrightness() > 0.75f)
                heading = heading.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : heading.getUnion ({ x, y, 1, 1 });

    ASSERT_FALSE (heading.isEmpty());
    EXPECT_GT (heading.getX(), area.getX()) << heading.toString();

    EXPECT_GE (heading.getY(), headingBox.getY()) << heading.toString();
    EXPECT_LT (heading.getBottom(), headingBox.getY() + 20) << heading.toString();
    EXPECT_NEAR (heading.toFloat().getCentreX(), panelCentreX, centreTolerance) << heading.toString();
    EXPECT_GT (countColour (frame, headingBox, 0xFFFFFFFF), 100);
}

TEST_F (PageRendering, PanelDarkensThePictureInsideRoundedCorners)
{
    const auto frame = renderFrame();

    // Away from the corners every pixel of the empty panel is the picture at 40 %.
    int wrong = 0;

    for (auto area : { panel.reduced (10, 0), panel.reduced (0, 10) })
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (! isDarkenedByThePanel (frame.getPixelAt (x, y), picture.getPixelAt (x, y)))
                    ++wrong;

    EXPECT_EQ (wrong, 0);

    // The corner pixels lie outside the rounding and show the picture as it is.
    for (auto corner : { panel.getTopLeft(), panel.getTopRight() - juce::Point<int> (1, 0),
                         panel.getBottomLeft() - juce::Point<int> (0, 1), panel.getBottomRight() - juce::Point<int> (1, 1) })
    {
        SCOPED_TRACE (corner.toString());
        const auto shown = frame.getPixelAt (corner.x, corner.y);
        const auto original = picture.getPixelAt (corner.x, corner.y);
        ASSERT_FALSE (isDarkenedByThePanel (original, original)) << "too dark a picture to tell";
        EXPECT_EQ (shown, original);
    }
}

//==============================================================================
// Texts in the panel

TEST_F (PageRendering, PagesWithoutAnErrorDrawTheirTitleFrom160AndTheirBodyCentredAbout252)
{
    // The part-1 body opens with two line breaks, which lower it by a line so
    // that it clears the error line of the part-1 error pages.
    struct Page { WizardState state; bool titled; float bodyShift; };
    const Page pages[] = {
        { WizardState::Welcome,             false, 0.0f },
        { WizardState::ConnectInstructions, false, 0.0f },
        { WizardState::Part1Ready,          true,  20.0f },
        { WizardState::Part1Running,        true,  0.0f },
        { WizardState::Part2Ready,          true,  0.0f },
        { WizardState::Part2Running,        true,  0.0f },
        { WizardState::Done,                true,  0.0f },
    };

    const auto frame = renderFrame();

    for (const auto& page : pages)
    {
        SCOPED_TRACE (getStateName (page.state));
        const auto image = renderPage (page.state);

        // Below the title, and above the button, or above the bar while a part runs.
        const int bodyTop = page.titled ? titleLine.getBottom() : panel.getY();
        const int bodyBottom = isRunning (page.state) ? progressBar.getY() : button.getY();
        const auto body = inkBounds (image, frame, { panel.getX(), bodyTop, panel.getWidth(), bodyBottom - bodyTop });

        ASSERT_FALSE (body.isEmpty());
        EXPECT_NEAR (body.toFloat().getCentreY(), bodyCentreY + page.bodyShift, centreTolerance) << body.toString();

        if (page.bodyShift > 0.0f)
        {
            EXPECT_GT (body.getY(), errorLines.getY() + 20) << body.toString();   // below a one-line error
        }
        EXPECT_NEAR (body.toFloat().getCentreX(), panelCentreX, centreTolerance) << body.toString();
        EXPECT_TRUE (panel.contains (body)) << body.toString();
        EXPECT_EQ (countColour (image, panel, 0xFFFF0000), 0);

        if (page.titled)
        {
            // One line, from y = 160, with the body beneath it.
            const auto title = inkBounds (image, frame, { panel.getX(), panel.getY(), panel.getWidth(), titleLine.getBottom() - panel.getY() });
            ASSERT_FALSE (title.isEmpty());
            EXPECT_GE (title.getY(), titleLine.getY()) << title.toString();
            EXPECT_LE (title.getBottom(), titleLine.getBottom()) << title.toString();
            EXPECT_NEAR (title.toFloat().getCentreX(), panelCentreX, centreTolerance) << title.toString();
        }
    }
}

TEST_F (PageRendering, ErrorPagesAddTheirLineFrom180WhiteInPart1AndRedInPart2)
{
    struct Page { WizardState state; WizardState ready; juce::uint32 colour; };
    const Page pages[] = {
        { WizardState::Part1UnableToConnect, WizardState::Part1Ready, 0xFFFFFFFF },
        { WizardState::Part1WrongBootLoader, WizardState::Part1Ready, 0xFFFFFFFF },
        { WizardState::Part1WrongDevice,     WizardState::Part1Ready, 0xFFFFFFFF },
        { WizardState::Part2UnableToConnect, WizardState::Part2Ready, 0xFFFF0000 },
        { WizardState::Part2WrongBootLoader, WizardState::Part2Ready, 0xFFFF0000 },
        { WizardState::Part2WrongDevice,     WizardState::Part2Ready, 0xFFFF0000 },
    };

    for (const auto& page : pages)
    {
        SCOPED_TRACE (getStateName (page.state));

        // The error page is its part's ready page, with the same title and body, plus the error line.
        const auto ready = renderPage (page.ready);
        const auto image = renderPage (page.state);
        const auto error = inkBounds (image, ready, panel.withBottom (button.getY()));   // the buttons' texts differ

        ASSERT_FALSE (error.isEmpty());
        EXPECT_TRUE (errorLines.contains (error)) << error.toString();
        EXPECT_NEAR (error.toFloat().getCentreX(), panelCentreX, centreTolerance) << error.toString();

        // Only its anti-aliased edges blend; the strokes are the line's colour itself.
        int strokes = 0;
        int otherFullColour = 0;

        for (int y = error.getY(); y < error.getBottom(); ++y)
            for (int x = error.getX(); x < error.getRight(); ++x)
                if (argb (image, x, y) != argb (ready, x, y))
                {
                    const auto pixel = argb (image, x, y);
                    strokes += pixel == page.colour ? 1 : 0;
                    otherFullColour += (pixel == 0xFFFFFFFF || pixel == 0xFFFF0000) && pixel != page.colour ? 1 : 0;
                }

        EXPECT_GT (strokes, 200);
        EXPECT_EQ (otherFullColour, 0);
    }
}

TEST_F (PageRendering, StatusTooLongForOneLineIsWrappedAndCentredAboveTheBar)
{
    const auto frame = renderFrame();
    const auto image = renderPage (WizardState::Part2Running,
                                   "There was no response from device. Check the USB cable, "
                                   "open the boot loader again from the unit's menu and retry.");
    keep (image, "Part2RunningLongStatus");

    const int top = titleLine.getBottom();
    const auto status = inkBounds (image, frame, { panel.getX(), top, panel.getWidth(), progressBar.getY() - top });
    const int lines = juce::roundToInt (std::ceil (static_cast<float> (status.getHeight()) / lineHeight));

    ASSERT_GE (lines, 2) << status.toString();
    EXPECT_NEAR (status.toFloat().getCentreY(), bodyCentreY, centreTolerance) << status.toString();
    EXPECT_TRUE (panel.contains (status)) << status.toString();

    // Each line is centred on its own.
    const float firstLineTop = bodyCentreY - lineHeight * static_cast<float> (lines) / 2.0f;

    for (int line = 0; line < lines; ++line)
    {
        SCOPED_TRACE ("line " + juce::String (line + 1));
        // The middle of the line, clear of the descenders above and the accents below.
        const int lineTop = juce::roundToInt (firstLineTop + lineHeight * static_cast<float> (line));
        const auto lineBox = juce::Rectangle<int> (panel.getX(), lineTop + 6, panel.getWidth(), 10);
        const auto ink = inkBounds (image, frame, lineBox);
        ASSERT_FALSE (ink.isEmpty()) << lineBox.toString();
        EXPECT_NEAR (ink.toFloat().getCentreX(), panelCentreX, centreTolerance) << ink.toString();
    }
}

//==============================================================================
// Child components

TEST_F (PageRendering, RunningPagesShowTheBarAcrossTheLowerHalfBelowTheStatus)
{
    const auto frame = renderFrame();

    for (auto state : { WizardState::Part1Running, WizardState::Part2Running })
    {
        SCOPED_TRACE (getStateName (state));
        const auto image = renderPage (state);

        EXPECT_EQ (inkBounds (image, frame, progressBar.expanded (2)), progressBar);
        EXPECT_GE (static_cast<float> (progressBar.getY()), panel.toFloat().getCentreY());

        // The status ends clear of the bar, and nothing is drawn between the bar and the button.
        const int top = titleLine.getBottom();
        const auto status = inkBounds (image, frame, { panel.getX(), top, panel.getWidth(), progressBar.getY() - top });
        EXPECT_FALSE (status.isEmpty());
        EXPECT_LT (status.getBottom(), progressBar.getY() - 10) << status.toString();
        EXPECT_TRUE (inkBounds (image, frame, panel.withTop (progressBar.getBottom())).isEmpty());
    }
}

TEST_F (PageRendering, ChangelogPageShowsOnlyTheBoxWithWhiteTextAGreyThumbAndTheButtonInFront)
{
    const auto frame = renderFrame();
    const auto page = renderPage (WizardState::Changelog);

    // Nothing but the box and the button is drawn in the panel.
    EXPECT_EQ (differencesOutside (page, frame, { changelogBox, button }), 0);

    // The first lines are white on the dark panel; the thumb is at the box's right edge.
    EXPECT_GT (countColour (page, changelogBox.withHeight (40), 0xFFFFFFFF), 200);
    EXPECT_GT (countColour (page, changelogBox.withTrimmedLeft (changelogBox.getWidth() - 20), 0xFF808080), 20);

    // The box's last line runs under the button, which hides it where they overlap.
    const auto overlap = changelogBox.getIntersection (button);
    ASSERT_FALSE (overlap.isEmpty());

    showChild ("actionButton", false);
    const auto boxAlone = render();
    showChild ("actionButton", true);
    showChild ("changelogEditor", false);
    const auto buttonAlone = render();

    EXPECT_FALSE (inkBounds (boxAlone, frame, overlap).isEmpty()) << "no text under the button to hide";
    EXPECT_TRUE (inkBounds (page, buttonAlone, overlap).isEmpty());
}
}
