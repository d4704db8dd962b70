/*
 * Fills a colour table from two greys and loads one embedded typeface at construction, then paints
 * buttons, toggle buttons and progress bars on request. The drawing methods keep nothing between
 * calls: shades follow from the flags and toggle state, and the moving stripes from the
 * millisecond clock. Text on buttons and progress bars scales with their height, while a toggle
 * button's box, tick and text have fixed sizes.
 */
#include "VeltraneLookAndFeel.h"

#include "BinaryData.h"

VeltraneLookAndFeel::VeltraneLookAndFeel()
    : typeface (juce::Typeface::createSystemTypefaceFor (BinaryData::LatoRegular_ttf,
                                                         (size_t) BinaryData::LatoRegular_ttfSize))
{
    setPalette();

    // The family name of the embedded font, so that fonts asking for the
    // default sans-serif face name it too.
    setDefaultSansSerifTypefaceName ("Lato");
}

VeltraneLookAndFeel::~VeltraneLookAndFeel() = default;

void VeltraneLookAndFeel::setPalette()
{
    // Two palette values; a few entries are derived from them by brightness.
    const juce::Colour dark { 0xff404040 };
    const juce::Colour light { 0xffa0a0a0 };
    // Scaling the brightness of a grey scales its channels: 64 x 0.6 gives about 38 and 160 x 1.4
    // gives 224, still under the limit of 255.
    const auto darker = dark.withMultipliedBrightness (0.6f);
    const auto lighter = light.withMultipliedBrightness (1.4f);

    // Both toggle states share one face colour and one text colour; drawButtonBackground and
    // drawButtonText make the states differ by changing the brightness.
    setColour (juce::TextButton::buttonColourId, dark);
    setColour (juce::TextButton::buttonOnColourId, dark);
    setColour (juce::TextButton::textColourOffId, light);
    setColour (juce::TextButton::textColourOnId, light);

    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, light);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::backgroundWhenEditingColourId, darker);
    setColour (juce::Label::textWhenEditingColourId, lighter);
    setColour (juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);

    setColour (juce::TextEditor::highlightColourId, dark);
    setColour (juce::TextEditor::highlightedTextColourId, lighter);
    setColour (juce::CaretComponent::caretColourId, lighter);

    // Menus turn the scheme round, with dark text on the light grey. The highlighted row is
    // darkened to 160 x 0.8 = 128.
    setColour (juce::PopupMenu::backgroundColourId, light);
    setColour (juce::PopupMenu::textColourId, dark);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, light.withMultipliedBrightness (0.8f));
    // A brightness above 1 is capped, which makes the dark grey white.
    setColour (juce::PopupMenu::highlightedTextColourId, dark.withBrightness (1.4f));

    setColour (juce::AlertWindow::backgroundColourId, dark);
    setColour (juce::AlertWindow::outlineColourId, juce::Colours::black);
    setColour (juce::AlertWindow::textColourId, light);

    setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    setColour (juce::ToggleButton::tickColourId, juce::Colours::white);

    setColour (juce::ProgressBar::backgroundColourId, juce::Colours::darkgrey);
    setColour (juce::ProgressBar::foregroundColourId, juce::Colours::grey);
}

juce::Font VeltraneLookAndFeel::fontOfHeight (float height) const
{
    // Built on the typeface itself, so that the text is Lato even where this
    // look and feel is set on a component rather than as the default.
    return juce::Font (typeface).withHeight (height);
}

//==============================================================================
juce::Typeface::Ptr VeltraneLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    // The requested font is ignored, so a font resolved here gets this one face whatever name or
    // style it asks for.
    return typeface;
}

void VeltraneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                const juce::Colour& backgroundColour,
                                                bool shouldDrawButtonAsHighlighted,
                                                bool shouldDrawButtonAsDown)
{
    // Later cases win: pressed over highlighted over toggled.
    auto colour = backgroundColour.withMultipliedBrightness (0.8f);

    if (button.getToggleState())
        colour = backgroundColour.withMultipliedBrightness (0.6f);

    if (shouldDrawButtonAsHighlighted)
        colour = backgroundColour.withMultipliedBrightness (1.4f);

    // With the palette's dark grey of 64 as the background colour, a resting button is drawn at
    // about 51, a highlighted one at about 90, and a toggled or pressed one at about 38.
    if (shouldDrawButtonAsDown)
        colour = backgroundColour.withMultipliedBrightness (0.6f);

    g.fillAll (colour);
}

void VeltraneLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                          bool shouldDrawButtonAsHighlighted,
                                          bool shouldDrawButtonAsDown)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();

    g.setFont (fontOfHeight ((float) h * 0.8f));

    // Later cases win, as for the face.
    auto colour = button.findColour (juce::TextButton::textColourOffId);

    // The order here is pressed, highlighted, toggled, so a toggled button takes its text from
    // textColourOnId even under the mouse. With the palette above both ids hold the same grey and
    // each case gives 224; the order shows only once a component sets the two colours apart.
    if (shouldDrawButtonAsDown)
        colour = button.findColour (juce::TextButton::textColourOnId).withMultipliedBrightness (1.4f);

    if (shouldDrawButtonAsHighlighted)
        colour = button.findColour (juce::TextButton::textColourOffId).withMultipliedBrightness (1.4f);

    if (button.getToggleState())
        colour = button.findColour (juce::TextButton::textColourOnId).withMultipliedBrightness (1.4f);

    g.setColour (colour);

    // The layout is in whole pixels, so that the text sits on the same pixels
    // whatever the button's position.
    const auto yIndent = juce::jmin (4, juce::roundToInt ((float) h * 0.3f));
    // Integer division throughout. A button 100 wide and 22 high has a corner size of 11 and
    // indents of 2 + 11 / 2 = 7 on each side, leaving 86 pixels for the text. A side joined to
    // another button gets 2 + 11 / 4 = 4 instead, and the font height of 18 is the upper limit.
    const auto cornerSize = juce::jmin (w, h) / 2;
    const auto fontHeight = juce::roundToInt ((float) h * 0.8f);
    const auto leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const auto textWidth = w - leftIndent - rightIndent;

    // A very narrow button has no room left: at 4 wide and 22 high the indents are 3 each and the
    // width comes to -2, so the text is skipped. Otherwise it may wrap onto two lines.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, h - yIndent * 2,
                          juce::Justification::centred, 2, 0.0f);
}

void VeltraneLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                            bool /*shouldDrawButtonAsHighlighted*/,
                                            bool /*shouldDrawButtonAsDown*/)
{
    const auto ticked = button.getToggleState();
    // Centres a 22-pixel-high mark in the button: a height of 30 moves it down by 4. Box and tick
    // must both use this offset to stay aligned.
    const auto ty = (float) (button.getHeight() - 22) * 0.5f;
    const auto tickColour = button.findColour (juce::ToggleButton::tickColourId);

    // When ticked, the square opens at its top-right corner, where the tick
    // leaves it, and at the bottom below the tick's point.
    juce::Path box;

    if (ticked)
    {
        // Two open subpaths, left unclosed to keep the gaps: from x 9 to 12 along the bottom, and
        // around the corner from (13, 3) to (17, 7).
        box.startNewSubPath (13.0f, 3.0f);
        box.lineTo (3.0f, 3.0f);
        box.lineTo (3.0f, 17.0f);
        box.lineTo (9.0f, 17.0f);

        box.startNewSubPath (12.0f, 17.0f);
        box.lineTo (17.0f, 17.0f);
        box.lineTo (17.0f, 7.0f);
    }
    else
    {
        // Closing the path draws the top edge and gives the starting corner a mitred join like the
        // others.
        box.startNewSubPath (3.0f, 3.0f);
        box.lineTo (3.0f, 17.0f);
        box.lineTo (17.0f, 17.0f);
        box.lineTo (17.0f, 3.0f);
        box.closeSubPath();
    }

    g.setColour (tickColour);
    g.strokePath (box, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                  juce::AffineTransform::translation (0.0f, ty));

    if (ticked)
    {
        // Scaled by 22 / 9 and moved right by 3, the tick runs from about (6.7, 7.3) down to
        // (10.3, 14.7) and up to (17.7, 0). Its point thus sits above the bottom gap and its long
        // arm leaves through the corner gap, so a change to these points or the transform means
        // moving the gaps too.
        juce::Path tick;
        tick.startNewSubPath (1.5f, 3.0f);
        tick.lineTo (3.0f, 6.0f);
        tick.lineTo (6.0f, 0.0f);

        // The transform scales the path only; the stroke keeps its width.
        g.strokePath (tick, juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                      juce::AffineTransform::scale (22.0f / 9.0f).translated (3.0f, ty));
    }

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (fontOfHeight (20.0f));
    // The text starts at 27, to the right of the tick, and the width less 29 leaves 2 pixels free
    // at the right edge.
    g.drawFittedText (button.getButtonText(), 27, 0, button.getWidth() - 29, button.getHeight(),
                      juce::Justification::centredLeft, 10, 0.0f);
}

int VeltraneLookAndFeel::getAlertWindowButtonHeight()
{
    return 22;
}

void VeltraneLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& progressBar,
                                           int width, int height,
                                           double progress, const juce::String& textToShow)
{
    const auto background = progressBar.findColour (juce::ProgressBar::backgroundColourId);
    const auto foreground = progressBar.findColour (juce::ProgressBar::foregroundColourId);

    g.fillAll (background);
    g.setColour (foreground);

    // Negative values, 1.0 and above, and NaN all fail this test and get the stripes, so a bar at
    // exactly 1.0 is not drawn as a full one.
    if (progress >= 0.0 && progress < 1.0)
    {
        // One pixel of background stays free all round: at a width of 202, a progress of 0.25
        // fills 50 of the 200 inner pixels.
        const auto fillWidth = juce::jlimit (0.0, width - 2.0, progress * (width - 2.0));
        g.fillRect (juce::Rectangle<float> (1.0f, 1.0f, (float) fillWidth, (float) (height - 2)));
    }
    else
    {
        // No progress known: slanted stripes at a pitch of twice the height,
        // drifting left one pixel every 15 ms while the bar is repainted.
        const auto stripePitch = height * 2;
        // The offset wraps after one whole pitch, so the pattern repeats without a jump: a height
        // of 20 gives a pitch of 40 and a cycle of 40 x 15 = 600 ms. The remainder is taken
        // unsigned, so a large counter cannot turn it negative.
        const auto offset = (int) ((juce::Time::getMillisecondCounter() / 15) % (juce::uint32) stripePitch);
        const auto halfPitch = (float) stripePitch * 0.5f;
        const auto top = 1.0f;
        const auto bottom = (float) (height - 1);

        juce::Path stripes;

        // Runs one pitch past the right edge because each stripe leans left towards the bottom.
        // With a width of 100, a pitch of 40 and an offset of 10, stripes start at -10, 30, 70 and
        // 110; the last begins outside at the top but covers 90 to 110 at the bottom.
        for (auto x = -offset; x < width + stripePitch; x += stripePitch)
        {
            const auto fx = (float) x;
            stripes.addQuadrilateral (fx, top, fx + halfPitch, top, fx, bottom, fx - halfPitch, bottom);
        }

        g.fillPath (stripes);
    }

    if (textToShow.isNotEmpty())
    {
        // The text can lie across both the filled and the empty part, so its colour is chosen to
        // stand out against the two together.
        g.setColour (juce::Colour::contrasting (background, foreground));
        g.setFont (fontOfHeight ((float) height * 0.7f));
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
