/*
 * Checks a JUCE look and feel by drawing with it into memory and comparing exact pixels, so no
 * window or display is needed. The helpers at the top paint a component, or call the progress bar
 * drawing directly, into a transparent image, then search it for colours, find the extent of what
 * was drawn or compare it with another image. Expected pictures are drawn by hand with the same
 * typeface, or computed from tables of numbers. A fixture supplies an initialised JUCE and a fresh
 * look and feel to every test, and components take their bounds and colours before they are
 * painted. Many images are also written out as PNG files, which no check reads back.
 */
#include "VeltraneLookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
//==============================================================================
// Rendering helpers

juce::Image blankImage (int width, int height)
{
    // The image must start cleared: callers treat transparent black, 0, as "nothing drawn here".
    // The software type keeps the pixels in plain memory whatever the platform's native image type
    // is.
    return { juce::Image::ARGB, width, height, true, juce::SoftwareImageType() };
}

// The component must have its bounds before this call, because the image takes its size from them.
juce::Image render (juce::Component& component)
{
    auto image = blankImage (component.getWidth(), component.getHeight());
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

// Calls the drawing method directly instead of painting the bar, so the progress under test is the
// argument and not the variable the bar was constructed with. The bar still supplies the size and
// any colours set on it.
juce::Image renderProgressBar (VeltraneLookAndFeel& lookAndFeel, juce::ProgressBar& bar,
                               double progress, const juce::String& text = {})
{
    auto image = blankImage (bar.getWidth(), bar.getHeight());
    juce::Graphics g (image);
    lookAndFeel.drawProgressBar (g, bar, bar.getWidth(), bar.getHeight(), progress, text);
    return image;
}

juce::uint32 argb (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

// The smallest rectangle holding every pixel that differs from the background.
juce::Rectangle<int> inkBounds (const juce::Image& image, juce::uint32 background)
{
    // Stays empty when every pixel has the background colour, which callers use as the sign that
    // no text was drawn. Ink at (5, 3) and (8, 4) gives first (5, 3, 1, 1) and then the union (5,
    // 3, 4, 2).
    juce::Rectangle<int> bounds;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (argb (image, x, y) != background)
                bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                          : bounds.getUnion ({ x, y, 1, 1 });

    return bounds;
}

// The match is exact, alpha included, and one pixel is enough. Blended pixels at a glyph's edge
// don't count, so the text must have at least one fully covered pixel.
bool containsColour (const juce::Image& image, juce::uint32 colour)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (argb (image, x, y) == colour)
                return true;

    return false;
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    // The sizes must be compared first: the loops below run over the bounds of a alone and would
    // miss whatever b has beyond them.
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (argb (a, x, y) != argb (b, x, y))
                return false;

    return true;
}

// Kept under the build tree so that a person can look at what was checked.
void keep (const juce::Image& image, const juce::String& name)
{
    // The folder is relative to the directory the tests are run from, and the name must be unique
    // among the tests, or a later image replaces an earlier one.
    auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("rendered").getChildFile (name + ".png");
    file.getParentDirectory().createDirectory();
    // A JUCE file output stream appends to an existing file, so without the deletion a second run
    // would put its PNG after the old one.
    file.deleteFile();

    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    // A failed ASSERT returns only from this helper. The calling test is marked as failed but goes
    // on with its own checks.
    ASSERT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
}

juce::String hex (juce::uint32 colour)
{
    // Colours are compared as strings so that a failure prints them in hex. The cast to 64 bits
    // keeps the value positive, and the padding restores leading zeros: transparent black gives
    // 0x00000000 and not 0x0.
    return "0x" + juce::String::toHexString ((juce::int64) colour).paddedLeft ('0', 8);
}

//==============================================================================
class LookAndFeelTest : public ::testing::Test
{
protected:
    // Must be declared before the look and feel: members are built in order and destroyed in
    // reverse, so JUCE is up before the first is made and is shut down after it is gone.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Outlives the components that the tests create as locals and point at it.
    VeltraneLookAndFeel lookAndFeel;
};

//==============================================================================
// Palette

struct ColourEntry
{
    const char* name;
    int id;
    // Alpha, red, green and blue, from the highest byte to the lowest.
    juce::uint32 expected;
};

TEST_F (LookAndFeelTest, PaletteGivesEveryTableEntryItsColour)
{
    // The scaled entries follow from the two greys: light 0xa0 is 160, and 160 x 1.4 = 224 = 0xe0,
    // 160 x 0.8 = 128 = 0x80; dark 0x40 is 64, and 64 x 0.6 = 38.4, kept as 38 = 0x26. A
    // brightness of 1.4 is limited to 1, hence the white highlighted menu text.
    const ColourEntry entries[] = {
        { "TextButton::buttonColourId", juce::TextButton::buttonColourId, 0xff404040 },
        { "TextButton::buttonOnColourId", juce::TextButton::buttonOnColourId, 0xff404040 },
        { "TextButton::textColourOffId", juce::TextButton::textColourOffId, 0xffa0a0a0 },
        { "TextButton::textColourOnId", juce::TextButton::textColourOnId, 0xffa0a0a0 },
        { "Label::backgroundColourId", juce::Label::backgroundColourId, 0x00000000 },
        { "Label::textColourId", juce::Label::textColourId, 0xffa0a0a0 },
        { "Label::outlineColourId", juce::Label::outlineColourId, 0x00000000 },
        { "Label::backgroundWhenEditingColourId (dark x 0.6)", juce::Label::backgroundWhenEditingColourId, 0xff262626 },
        { "Label::textWhenEditingColourId (light x 1.4)", juce::Label::textWhenEditingColourId, 0xffe0e0e0 },
        { "Label::outlineWhenEditingColourId", juce::Label::outlineWhenEditingColourId, 0x00000000 },
        { "TextEditor::highlightColourId", juce::TextEditor::highlightColourId, 0xff404040 },
        { "TextEditor::highlightedTextColourId (light x 1.4)", juce::TextEditor::highlightedTextColourId, 0xffe0e0e0 },
        { "CaretComponent::caretColourId (light x 1.4)", juce::CaretComponent::caretColourId, 0xffe0e0e0 },
        { "PopupMenu::backgroundColourId", juce::PopupMenu::backgroundColourId, 0xffa0a0a0 },
        { "PopupMenu::textColourId", juce::PopupMenu::textColourId, 0xff404040 },
        { "PopupMenu::highlightedBackgroundColourId (light x 0.8)", juce::PopupMenu::highlightedBackgroundColourId, 0xff808080 },
        { "PopupMenu::highlightedTextColourId (dark at brightness 1.4)", juce::PopupMenu::highlightedTextColourId, 0xffffffff },
        { "AlertWindow::backgroundColourId", juce::AlertWindow::backgroundColourId, 0xff404040 },
        { "AlertWindow::outlineColourId", juce::AlertWindow::outlineColourId, 0xff000000 },
        { "AlertWindow::textColourId", juce::AlertWindow::textColourId, 0xffa0a0a0 },
        { "ToggleButton::textColourId", juce::ToggleButton::textColourId, 0xffffffff },
        { "ToggleButton::tickColourId", juce::ToggleButton::tickColourId, 0xffffffff },
        { "ProgressBar::backgroundColourId", juce::ProgressBar::backgroundColourId, 0xff555555 },
        { "ProgressBar::foregroundColourId", juce::ProgressBar::foregroundColourId, 0xff808080 },
    };

    for (const auto& entry : entries)
    {
        SCOPED_TRACE (entry.name);
        EXPECT_EQ (hex (lookAndFeel.findColour (entry.id).getARGB()), hex (entry.expected));
    }
}

TEST_F (LookAndFeelTest, PaletteLeavesOtherColoursAsTheBaseGivesThem)
{
    // Expected values are read from a stock look and feel instead of being written down, so the
    // test holds whatever colours the JUCE in use gives them.
    juce::LookAndFeel_V3 base;

    const std::pair<const char*, int> others[] = {
        { "TextEditor::backgroundColourId", juce::TextEditor::backgroundColourId },
        { "TextEditor::textColourId", juce::TextEditor::textColourId },
        { "TextEditor::outlineColourId", juce::TextEditor::outlineColourId },
        { "ScrollBar::thumbColourId", juce::ScrollBar::thumbColourId },
        { "ToggleButton::tickDisabledColourId", juce::ToggleButton::tickDisabledColourId },
        { "ComboBox::backgroundColourId", juce::ComboBox::backgroundColourId },
    };

    for (const auto& [name, id] : others)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (hex (lookAndFeel.findColour (id).getARGB()), hex (base.findColour (id).getARGB()));
    }
}

//==============================================================================
// Typeface

TEST_F (LookAndFeelTest, AnyFamilyOrStyleResolvesToTheEmbeddedLato)
{
    const auto embedded = lookAndFeel.getTypefaceForFont (juce::Font());
    ASSERT_NE (embedded, nullptr);
    EXPECT_EQ (embedded->getName(), "Lato");
    EXPECT_EQ (embedded->getStyle(), "Regular");

    // The families need not be installed: the requested name, style and height must make no
    // difference to the result.
    const juce::Font fonts[] = {
        juce::Font (juce::Font::getDefaultSansSerifFontName(), 15.0f, juce::Font::plain),
        juce::Font (juce::Font::getDefaultSerifFontName(), 12.0f, juce::Font::italic),
        juce::Font (juce::Font::getDefaultMonospacedFontName(), 30.0f, juce::Font::bold),
        juce::Font ("Lato", "Bold", 20.0f),
        juce::Font ("DejaVu Serif", "Oblique", 9.0f),
        juce::Font ("No Such Family", "Regular", 24.0f),
    };

    for (const auto& font : fonts)
    {
        SCOPED_TRACE ((font.getTypefaceName() + " " + font.getTypefaceStyle()).toStdString());
        // Compares pointers, so the very same typeface object must come back, not just one with an
        // equal name.
        EXPECT_EQ (lookAndFeel.getTypefaceForFont (font), embedded);
    }
}

TEST_F (LookAndFeelTest, TextInAnyFontRendersInTheEmbeddedLatoOnceDefault)
{
    // A font that is given only a family name finds its typeface through the default look and
    // feel, not through one held by a component, so the default has to be set before the drawing.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);

    const auto draw = [] (const juce::Font& font)
    {
        auto image = blankImage (200, 40);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText ("Quartz Hefty 0.44", image.getBounds(), juce::Justification::centred, false);
        return image;
    };

    // Built from the typeface itself, so no name lookup is involved. The height is set to 20 to
    // match the two fonts below; any other height would make the images differ.
    const auto expected = draw (juce::Font (lookAndFeel.getTypefaceForFont (juce::Font())).withHeight (20.0f));
    const auto serif = draw (juce::Font ("DejaVu Serif", 20.0f, juce::Font::plain));
    const auto sans = draw (juce::Font (20.0f));

    // The default must not keep pointing at the fixture's member, which is destroyed when the test
    // ends.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    EXPECT_TRUE (sameImage (serif, expected));
    EXPECT_TRUE (sameImage (sans, expected));
    keep (expected, "text_lato");
}

TEST_F (LookAndFeelTest, AlertWindowButtonsAre22PixelsHigh)
{
    // An alert window asks its look and feel for this when it adds a button;
    // the window itself needs a display, so the height is asked directly.
    EXPECT_EQ (lookAndFeel.getAlertWindowButtonHeight(), 22);
}

//==============================================================================
// Text button

struct ButtonStateCase
{
    // Also the end of the PNG's file name, which is why the words are joined by underscores.
    const char* name;
    juce::Button::ButtonState state;
    bool toggled;
    bool enabled;
    // The expected colour of every pixel outside the text's box, and also the background against
    // which the ink is measured.
    juce::uint32 face;
    juce::uint32 text;
};

TEST_F (LookAndFeelTest, TextButtonIsAFlatFaceWithTextInTheColourOfItsState)
{
    // The rows also fix which state wins: the mouse being over the button gives the light face
    // 0x5a even when it is toggled, while a pressed or toggled button is otherwise the dark 0x26.
    // A disabled button looks exactly like a normal one.
    const ButtonStateCase cases[] = {
        { "normal", juce::Button::buttonNormal, false, true, 0xff333333, 0xffa0a0a0 },
        { "highlighted", juce::Button::buttonOver, false, true, 0xff5a5a5a, 0xffe0e0e0 },
        { "pressed", juce::Button::buttonDown, false, true, 0xff262626, 0xffe0e0e0 },
        { "toggled", juce::Button::buttonNormal, true, true, 0xff262626, 0xffe0e0e0 },
        { "toggled_highlighted", juce::Button::buttonOver, true, true, 0xff5a5a5a, 0xffe0e0e0 },
        { "toggled_pressed", juce::Button::buttonDown, true, true, 0xff262626, 0xffe0e0e0 },
        { "disabled", juce::Button::buttonNormal, false, false, 0xff333333, 0xffa0a0a0 },
    };

    const juce::Rectangle<int> textBox (9, 4, 182, 22);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        juce::TextButton button ("UPDATE PART 1");
        button.setLookAndFeel (&lookAndFeel);
        button.setBounds (0, 0, 200, 30);
        button.setEnabled (c.enabled);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        // Set last, so that the state painted is this one, whatever the setters above do to it.
        button.setState (c.state);

        const auto image = render (button);
        keep (image, juce::String ("button_") + c.name);

        // Square corners, no outline, no gradient: every pixel outside the
        // text's box is the face colour.
        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                if (! textBox.contains (x, y))
                {
                    // ASSERT and not EXPECT, so that a wrong face stops at the first pixel instead
                    // of reporting thousands.
                    ASSERT_EQ (hex (argb (image, x, y)), hex (c.face)) << "at " << x << ", " << y;
                }
            }
        }

        // Pixels wholly inside a glyph's stem carry the text colour exactly.
        EXPECT_TRUE (containsColour (image, c.text));
        EXPECT_TRUE (textBox.contains (inkBounds (image, c.face)));
    }
}

struct TextLayoutCase
{
    const char* name;
    int width, height;
    // JUCE's edge flags combined as bits; 0 means that the button stands alone.
    int connectedEdges;
    juce::Rectangle<int> box;
    // In pixels and not rounded: a 22-pixel button gives 22 x 0.8 = 17.6.
    float fontHeight;
};

TEST_F (LookAndFeelTest, TextButtonTextIsFittedIntoAWholePixelBoxAtFourFifthsOfTheHeight)
{
    // A side indent is 2 plus half of half the button's smaller side, or a quarter of that half on
    // a connected edge, in whole numbers. For 200 x 30 half is 15, so 2 + 15 / 2 = 9 and the width
    // is 200 - 18 = 182; connected on the left it is 2 + 15 / 4 = 5, leaving 186. The top indent
    // is 4 pixels, but 3 on the button that is only 10 high.
    const TextLayoutCase cases[] = {
        { "wizard action button", 200, 30, 0, { 9, 4, 182, 22 }, 24.0f },
        { "connected on the left", 200, 30, juce::Button::ConnectedOnLeft, { 5, 4, 186, 22 }, 24.0f },
        { "connected on the right", 200, 30, juce::Button::ConnectedOnRight, { 9, 4, 186, 22 }, 24.0f },
        { "alert window button", 80, 22, 0, { 7, 4, 66, 14 }, 17.6f },
        { "low button", 100, 10, 0, { 4, 3, 92, 4 }, 8.0f },
        { "narrow tall button", 40, 60, 0, { 12, 4, 16, 52 }, 48.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        juce::TextButton button ("UPDATE PART 1");
        button.setLookAndFeel (&lookAndFeel);
        button.setBounds (0, 0, c.width, c.height);
        button.setConnectedEdges (c.connectedEdges);

        // The same text in the embedded typeface, fitted into the box by hand.
        auto expected = blankImage (c.width, c.height);
        {
            juce::Graphics g (expected);
            g.fillAll (juce::Colour (0xff333333));
            g.setColour (juce::Colour (0xffa0a0a0));
            g.setFont (juce::Font (lookAndFeel.getTypefaceForFont (juce::Font())).withHeight (c.fontHeight));
            // The limit of two lines and the scale argument are part of the expectation. The
            // comparison allows no differing pixel, so a change to the fitting in the look and
            // feel has to be repeated here.
            g.drawFittedText (button.getButtonText(), c.box, juce::Justification::centred, 2, 0.0f);
        }

        // The glyphs may reach above and below a box lower than the font,
        // but never beyond its sides.
        const auto image = render (button);
        EXPECT_TRUE (sameImage (image, expected));

        // A button without text fails here too: the empty rectangle starts at 0, while every box
        // in the table starts at 4 or further right.
        const auto ink = inkBounds (image, 0xff333333);
        EXPECT_GE (ink.getX(), c.box.getX());
        EXPECT_LE (ink.getRight(), c.box.getRight());
    }
}

TEST_F (LookAndFeelTest, TextButtonTooNarrowForItsIndentsShowsNoText)
{
    // The cases sit on both sides of the limit. At width 6 each indent is 2 + 3 / 2 = 3, and the
    // two use up all 6 pixels; at width 7 they are still 3, which leaves one column. With both
    // edges connected the indents are 2 + 2 / 4 = 2, so the limit lies between 4 and 5.
    struct NarrowCase
    {
        int width;
        int connectedEdges;
        bool showsText;
    };

    // 30 high: the indents are 2 + (width / 2) / 2, or / 4 on a connected edge.
    const NarrowCase cases[] = {
        { 3, 0, false },
        { 6, 0, false },
        { 7, 0, true },
        { 4, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, false },
        { 5, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);

        juce::TextButton button ("START");
        button.setLookAndFeel (&lookAndFeel);
        button.setBounds (0, 0, c.width, 30);
        button.setConnectedEdges (c.connectedEdges);

        // The face colour counts as background, so any ink found is text.
        EXPECT_EQ (! inkBounds (render (button), 0xff333333).isEmpty(), c.showsText);
    }
}

TEST_F (LookAndFeelTest, ColourSetOnAComponentOverridesThePaletteForThatComponentOnly)
{
    juce::TextButton recoloured ("START"), plain ("START");
    // A progress bar keeps a reference to this variable, so it is declared before the bars and
    // outlives them.
    double progress = 0.5;
    juce::ProgressBar recolouredBar (progress), plainBar (progress);

    // The list's type is spelled out because pointers to buttons and to bars have no common type
    // the compiler could deduce.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &recoloured, &plain, &recolouredBar, &plainBar })
    {
        c->setLookAndFeel (&lookAndFeel);
        c->setBounds (0, 0, 102, 30);
    }

    recoloured.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffff0000));
    recoloured.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff00ff00));
    recolouredBar.setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xff0000ff));

    // The face is the button colour at 0.8 of its brightness.
    const auto recolouredImage = render (recoloured);
    // The corner is always clear of the text, so it shows the face: 255 x 0.8 = 204 = 0xcc.
    EXPECT_EQ (hex (argb (recolouredImage, 0, 0)), hex (0xffcc0000));
    EXPECT_TRUE (containsColour (recolouredImage, 0xff00ff00));

    const auto plainImage = render (plain);
    EXPECT_EQ (hex (argb (plainImage, 0, 0)), hex (0xff333333));
    EXPECT_TRUE (containsColour (plainImage, 0xffa0a0a0));

    // At 0.5 a bar 102 wide is filled from column 1 to 50, so the pixel at (10, 10) lies well
    // inside the foreground.
    EXPECT_EQ (hex (argb (renderProgressBar (lookAndFeel, recolouredBar, 0.5), 10, 10)), hex (0xff0000ff));
    EXPECT_EQ (hex (argb (renderProgressBar (lookAndFeel, plainBar, 0.5), 10, 10)), hex (0xff808080));
}

//==============================================================================
// Toggle button

juce::Image renderToggleButton (VeltraneLookAndFeel& lookAndFeel, bool ticked,
                                juce::Button::ButtonState state = juce::Button::buttonNormal, bool enabled = true)
{
    juce::ToggleButton button ("Keep the unit connected");
    button.setLookAndFeel (&lookAndFeel);
    button.setBounds (0, 0, 240, 30);
    // Red sets the box and the tick apart from the white text, so a pixel check can't mistake one
    // for the other.
    button.setColour (juce::ToggleButton::tickColourId, juce::Colour (0xffff0000));
    button.setEnabled (enabled);
    button.setToggleState (ticked, juce::dontSendNotification);
    button.setState (state);
    return render (button);
}

struct TogglePixel
{
    const char* where;
    int x, y;
    // Whether the pixel has the full tick colour with the button off and on. When false, the pixel
    // must be fully transparent.
    bool inkWhenOff, inkWhenOn;
};

TEST_F (LookAndFeelTest, ToggleBoxOpensForTheTickWhenOn)
{
    const auto off = renderToggleButton (lookAndFeel, false);
    const auto on = renderToggleButton (lookAndFeel, true);
    keep (off, "toggle_off");
    keep (on, "toggle_on");

    // The button is 30 high, so the 22-pixel box area sits 4 pixels down:
    // the square's 2-pixel edges cover rows 6-7 and 20-21, columns 2-3 and 16-17.
    const TogglePixel pixels[] = {
        { "left edge", 2, 14, true, true },
        { "left edge, inner column", 3, 14, true, true },
        { "top-left corner", 2, 6, true, true },
        { "top edge, short of the corner", 13, 6, true, false },
        { "right edge, near the top", 17, 8, true, false },
        { "right edge, lower down", 17, 16, true, true },
        { "bottom edge, below the tick", 11, 20, true, false },
        { "bottom edge, right of the tick", 14, 20, true, true },
        { "inside the box", 6, 9, false, false },
        { "tick's short arm", 7, 13, false, true },
        { "tick's point", 10, 17, false, true },
        { "tick leaving the box above", 17, 5, false, true },
    };

    for (const auto& p : pixels)
    {
        SCOPED_TRACE (p.where);
        // Nothing may be painted behind the box, so a pixel without ink is 0. The positions have
        // to be fully covered or fully clear, since a blended edge pixel would match neither
        // value.
        EXPECT_EQ (hex (argb (off, p.x, p.y)), hex (p.inkWhenOff ? 0xffff0000 : 0));
        EXPECT_EQ (hex (argb (on, p.x, p.y)), hex (p.inkWhenOn ? 0xffff0000 : 0));
    }
}

TEST_F (LookAndFeelTest, ToggleButtonTextStartsAfterTheBoxAndIgnoresItsState)
{
    const auto image = renderToggleButton (lookAndFeel, true);

    // Left-aligned and vertically centred in (27, 0, w - 29, h), 20 pixels high.
    auto expected = blankImage (240, 30);
    {
        juce::Graphics g (expected);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (lookAndFeel.getTypefaceForFont (juce::Font())).withHeight (20.0f));
        // The width is 240 - 29 = 211, so the text ends 2 pixels short of the right side: 27 + 211
        // = 238.
        g.drawFittedText ("Keep the unit connected", 27, 0, 211, 30, juce::Justification::centredLeft, 10, 0.0f);
    }

    // Right of the box only the text is drawn.
    const juce::Rectangle<int> textArea (22, 0, 218, 30);
    EXPECT_TRUE (sameImage (image.getClippedImage (textArea), expected.getClippedImage (textArea)));
    // Positions in the clipped image count from its own left side, so the 22 columns cut away are
    // added back before comparing with 27.
    EXPECT_GE (inkBounds (image.getClippedImage (textArea), 0).getX() + textArea.getX(), 27);

    // Hovering, pressing and disabling must each give the same pixels as the normal ticked button,
    // box included.
    EXPECT_TRUE (sameImage (renderToggleButton (lookAndFeel, true, juce::Button::buttonOver), image));
    EXPECT_TRUE (sameImage (renderToggleButton (lookAndFeel, true, juce::Button::buttonDown), image));
    EXPECT_TRUE (sameImage (renderToggleButton (lookAndFeel, true, juce::Button::buttonNormal, false), image));
}

//==============================================================================
// Progress bar

constexpr juce::uint32 barBackground = 0xff555555;
constexpr juce::uint32 barForeground = 0xff808080;

// How much of a pixel the foreground covers, from the blend of the two greys.
float coverage (const juce::Image& image, int x, int y)
{
    // The greys lie 43 levels apart, so a red value of 0x6a gives (106 - 85) / 43, about 0.49. Red
    // stands for all three channels, which are equal in a grey.
    return (float) (image.getPixelAt (x, y).getRed() - 0x55) / (float) (0x80 - 0x55);
}

struct FillCase
{
    double progress;
    // Counted from column 1, as column 0 belongs to the border.
    int filledColumns;
};

TEST_F (LookAndFeelTest, ProgressBarFillsFlatFromTheFirstPixelInProportion)
{
    double progress = 0.0;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&lookAndFeel);
    // A width of 102 leaves 100 columns inside the one-pixel border, so each progress below ends
    // on a whole column and no blended pixel appears.
    bar.setBounds (0, 0, 102, 20);

    // Stops short of 1.0, which is drawn as stripes and not as a full bar.
    const FillCase cases[] = { { 0.0, 0 }, { 0.25, 25 }, { 0.5, 50 }, { 0.99, 99 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.progress);

        // An empty text leaves the bar alone: the image holds nothing but the fill.
        const auto image = renderProgressBar (lookAndFeel, bar, c.progress);
        keep (image, "progress_" + juce::String (c.progress));

        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                // For 0.25 this is columns 1 to 25 and rows 1 to 18. For 0.0 no column is both at
                // least 1 and at most 0, so the whole image must be background.
                const auto filled = x >= 1 && x <= c.filledColumns && y >= 1 && y <= image.getHeight() - 2;
                ASSERT_EQ (hex (argb (image, x, y)), hex (filled ? barForeground : barBackground))
                    << "at " << x << ", " << y;
            }
        }
    }
}

TEST_F (LookAndFeelTest, ProgressBarWithoutKnownProgressShowsSlantedStripes)
{
    double progress = 0.0;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&lookAndFeel);
    bar.setBounds (0, 0, 200, 20);

    // Must equal the height given to the bar above, since the expected pitch, width and slant are
    // all derived from it.
    const int h = 20;
    const int pitch = 2 * h;

    // Where a path runs past the image's right edge, the renderer covers the
    // last column one level short (0x7f for 0x80): invisible, but not
    // bit-exact, so the comparisons stop before that column.
    const int lastColumn = bar.getWidth() - 1;

    // A value of exactly 1, one above it and a negative one must all count as unknown progress.
    for (const auto p : { 1.0, -1.0, 1.5 })
    {
        SCOPED_TRACE (p);

        // The checks below compare pixels within this one image, so it doesn't matter how far the
        // stripes had drifted when it was drawn.
        const auto image = renderProgressBar (lookAndFeel, bar, p);
        keep (image, "progress_stripes_" + juce::String (p));

        // The stripes run from one pixel below the top to one above the bottom.
        for (int x = 0; x < image.getWidth(); ++x)
        {
            EXPECT_EQ (hex (argb (image, x, 0)), hex (barBackground));
            EXPECT_EQ (hex (argb (image, x, h - 1)), hex (barBackground));
        }

        for (int y = 1; y < h - 1; ++y)
        {
            SCOPED_TRACE (y);

            // Repeating at twice the height...
            for (int x = 0; x + pitch < lastColumn; ++x)
                ASSERT_EQ (argb (image, x, y), argb (image, x + pitch, y)) << "at " << x;

            // ...each stripe as wide as the bar is high (half a pitch; the
            // tolerance covers the rounding of the anti-aliased edge pixels)...
            float covered = 0.0f;

            for (int x = 0; x < pitch; ++x)
                covered += coverage (image, x, y);

            // The sum over one whole pitch is the same wherever the stripe starts, because a part
            // cut off at one end reappears at the other. The tolerance of 0.1 is about 4 of the 43
            // grey levels.
            EXPECT_NEAR (covered, (float) h, 0.1f);
        }

        // ...and leaning: the edges move h pixels left over the h - 2 rows,
        // which is exactly 10 pixels every 9 rows on this bar.
        for (int y = 1; y + 9 < h - 1; ++y)
            for (int x = 0; x + 10 < lastColumn; ++x)
                ASSERT_EQ (argb (image, x, y + 9), argb (image, x + 10, y)) << "at " << x << ", " << y;
    }
}

// Renders while the millisecond counter stays within one 15 ms step, so
// that the step seen by the drawing is known; returns that step.
juce::uint32 renderAtSteadyStep (VeltraneLookAndFeel& lookAndFeel, juce::ProgressBar& bar, juce::Image& image)
{
    for (;;)
    {
        // Whole-number division: 15 consecutive milliseconds share one step.
        const auto step = juce::Time::getMillisecondCounter() / 15;
        image = renderProgressBar (lookAndFeel, bar, 1.0);

        // The same step before and after means that the drawing saw it too. Otherwise the image is
        // dropped and drawn again, so a returned step always belongs to the image left in the
        // argument.
        if (juce::Time::getMillisecondCounter() / 15 == step)
            return step;
    }
}

TEST_F (LookAndFeelTest, ProgressBarStripesDriftLeftOnePixelEvery15Milliseconds)
{
    double progress = 0.0;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&lookAndFeel);
    bar.setBounds (0, 0, 200, 20);
    // Twice the bar's height, and unsigned like the steps it divides.
    const juce::uint32 pitch = 40;
    const int lastColumn = bar.getWidth() - 1; // as above, the last column is one level short

    juce::Image first, second;
    int shift = 0;

    // Some 25 steps apart, so that a rate other than one pixel per 15 ms would
    // give a different shift; a shift of a whole pitch would look like no
    // movement, so wait for one that shows.
    while (shift == 0)
    {
        const auto firstStep = renderAtSteadyStep (lookAndFeel, bar, first);

        // 25 steps are at least some 360 ms. Sleeping in between keeps the wait from using up a
        // processor.
        while (juce::Time::getMillisecondCounter() / 15 < firstStep + 25)
            juce::Thread::sleep (1);

        const auto secondStep = renderAtSteadyStep (lookAndFeel, bar, second);
        // Steps 1000 and 1026 give a shift of 26. Steps 1000 and 1040 give 0, and the loop then
        // takes both images again.
        shift = (int) ((secondStep - firstStep) % pitch);
    }

    SCOPED_TRACE (shift);
    // Makes sure that something moved, so that the comparison below can't pass on a picture
    // without stripes.
    EXPECT_FALSE (sameImage (first, second));

    // What the second image shows at x stood at x + shift in the first, which makes the movement
    // leftward. The last shift columns have no partner in the first image and are left out.
    for (int y = 0; y < first.getHeight(); ++y)
        for (int x = 0; x + shift < lastColumn; ++x)
            ASSERT_EQ (argb (second, x, y), argb (first, x + shift, y)) << "at " << x << ", " << y;
}

TEST_F (LookAndFeelTest, ProgressBarTextContrastsWithBothGreys)
{
    double progress = 0.0;
    juce::ProgressBar bar (progress);
    bar.setLookAndFeel (&lookAndFeel);
    bar.setBounds (0, 0, 200, 40);

    // At 0.5 the fill ends in the middle of the bar, so both greys are present. Round the circle
    // 0.92 is 0.41 from 0.33, by way of 1, and 0.42 from 0.5.
    const auto image = renderProgressBar (lookAndFeel, bar, 0.5, "50%");
    keep (image, "progress_text");

    // The grey whose brightness (0.92) lies furthest from both the bar's greys
    // (0.33 and 0.5), counting brightness round a circle; the glyphs' stems
    // carry it exactly.
    EXPECT_TRUE (containsColour (image, 0xffebebeb));
}

} // namespace
