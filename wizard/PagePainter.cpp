/*
 * Turns a wizard state into the texts of its page, then draws them over a fixed frame or hands
 * them over for a screen reader. textFor is the one source of wording: pageOf gives it the part
 * and kind, linesOf the line and body of the error pages, and both paint and readOut start from
 * its result, so a changed text reaches both. The constructor needs the picture first, because the
 * logo's scale and the panel's rectangle are worked out from its size. After that the object stays
 * unchanged, and painting only reads it.
 */
#include "PagePainter.h"

#include "BinaryData.h"
#include "MakerLogo.h"

namespace
{
    const char* const part1Title = "FIRMWARE UPDATE PART 1 of 2.";
    const char* const part2Title = "FIRMWARE UPDATE PART 2 of 2.";
    const char* const finalTitle = "FIRMWARE UPDATE PART 2 of 2 COMPLETED.";

    const char* const unableToConnectLine = "Unable to connect to the unit. Please try again.";
    const char* const wrongBootLoaderLine = "Wrong bootloader has been opened. Please try again.";
    const char* const wrongDeviceLine     = "Wrong device has been connected. Please try again.";
    const char* const severalUnitsLine    = "More than one Ostralon is in update mode.";
    const char* const otherUnitLine       = "This Ostralon reports another serial number\nthan the one updated in part 1.";
    const char* const unsettledUnitLine   = "Another Ostralon was connected during the update.";

    const char* const welcomeBody = "Welcome to Veltrane Ostralon firmware updater.\n\n"
                                    "This software will guide you thru two step process\nof updating your Ostralon 2.0 to version 0.44.\n"
                                    "Please follow the on screen instructions precisely\nand make sure you perform all steps completely.\n"
                                    "If you encounter any errors or problems - start over again\nor contact us directly at "
                                    "www.veltrane.example.";

    const char* const connectionBody = "1. Connect the Ostralon to your PC/MAC\nwith the USB cable.\n"
                                       "2. Make sure that only one Ostralon\nis connected at the time.\n"
                                       "3. Click the button below.";

    // The two leading line breaks move the centred text down, below the title.
    const char* const part1Body = "\n\n1. On hardware display please go to menu, select settings,\nclick on FIRMWARE UPDATE button.\n"
                                  "The Bootloader screen will appear.\n"
                                  "2. Firmware update should start automatically.\nIf does not, click the button below.";
    const char* const part2Body = "Firmware update should start automatically.\nIf does not, click the button below.";
    // The pages that refuse to write look again by themselves; only a click
    // goes on with a unit that its serial number does not settle.
    const char* const severalUnitsBody  = "Disconnect all but the one to update,\nthen wait, or click the button below.";
    const char* const otherUnitBody     = "\nIf it is the Ostralon being updated,\nclick the button below. If not, connect\nthe one updated in part 1, then wait.";
    const char* const unsettledUnitBody = "Leave only the Ostralon being updated connected,\nthen click the button below.";
    const char* const finalBody = "Congratulations!\nYour Ostralon has been updated with recent firmware.\n"
                                  "Please exit this application.\nEnjoy!";

    const juce::Colour textColour { 0xFFFFFFFF };
    const juce::Colour part2ErrorColour { 0xFFFF0000 };
    // The alpha of 0x99, 153 out of 255, is 60 per cent, so the picture still shows dimly behind
    // the text.
    const juce::Colour panelColour { 0x99000000 };
    const juce::Colour logoShadowColour { 0xFF555555 };

    constexpr float fontHeight = 20.0f;
    constexpr float panelCornerSize = 10.0f;
    constexpr int logoShadowRadius = 10;
    // The welcome body already takes 8 lines, its blank one included, which leaves two for
    // wrapping. otherUnitLine needs both error lines.
    constexpr int mostBodyLines = 10;
    constexpr int mostErrorLines = 2;

    // Fitted text centres its visible lines only, so the line breaks that open the
    // part-1 body would not move it below the title and error line as they are
    // meant to: move it by the half line each of them adds to a centred block.
    int leadingBreakShift (const juce::String& body)
    {
        // The difference in length counts the opening breaks: part1Body has two and moves by 20 /
        // 2 * 2 = 20 pixels, otherUnitBody has one and moves by 10, and a body without any stays
        // put. Leading spaces would count as well.
        return static_cast<int> (fontHeight) / 2 * (body.length() - body.trimStart().length());
    }
}

const char* const PagePainter::heading = "OSTRALON FIRMWARE UPDATER";

namespace
{
    // What a page that could not start its part, or would not, says about it: its error line and body.
    std::pair<const char*, const char*> linesOf (WizardState state)
    {
        switch (state)
        {
            case WizardState::Part1UnableToConnect: return { unableToConnectLine, part1Body };
            case WizardState::Part1WrongBootLoader: return { wrongBootLoaderLine, part1Body };
            case WizardState::Part1WrongDevice:     return { wrongDeviceLine, part1Body };
            case WizardState::Part1SeveralUnits:    return { severalUnitsLine, severalUnitsBody };
            case WizardState::Part2UnableToConnect: return { unableToConnectLine, part2Body };
            case WizardState::Part2WrongBootLoader: return { wrongBootLoaderLine, part2Body };
            case WizardState::Part2WrongDevice:     return { wrongDeviceLine, part2Body };
            case WizardState::Part2SeveralUnits:    return { severalUnitsLine, severalUnitsBody };
            case WizardState::Part2OtherUnit:       return { otherUnitLine, otherUnitBody };
            case WizardState::Part2UnsettledUnit:   return { unsettledUnitLine, unsettledUnitBody };
            // textFor asks only for failed, refused and asking pages, and each of those has its
            // case above. A new one left out would end here, and since juce::String turns a null
            // pointer into an empty string, its page would show just the title.
            default:                                return { nullptr, nullptr };
        }
    }
}

PagePainter::Text PagePainter::textFor (WizardState state, const juce::String& status)
{
    const auto page = pageOf (state);
    // Part 0 gets the part 2 title here, but the introduction pages return without using it.
    const auto* partTitle = page.part == 1 ? part1Title : part2Title;

    switch (page.kind)
    {
        case PageKind::introduction:
            if (state == WizardState::Changelog)
                return {};   // the changelog box fills the panel
            return { {}, 1, {}, false, state == WizardState::Welcome ? welcomeBody : connectionBody };

        case PageKind::ready:   return { partTitle, 1, {}, false, page.part == 1 ? part1Body : part2Body };
        case PageKind::running: return { partTitle, 1, {}, false, status };
        case PageKind::done:    return { finalTitle, 1, {}, false, finalBody };

        // Part 2's error lines are red.
        case PageKind::failed:
        case PageKind::refused:
        case PageKind::asking:
        {
            const auto [line, body] = linesOf (state);
            // Part2OtherUnit, for example, gets the part 2 title, its two-line error in red and
            // otherUnitBody; Part1SeveralUnits gets the same layout with a white error line.
            return { partTitle, 2, line, page.part == 2, body };
        }
    }

    return {};
}

juce::String PagePainter::readTitle (WizardState state)
{
    // No title depends on the status, so an empty one will do.
    const auto title = textFor (state, {}).title;
    return title.isEmpty() ? juce::String (heading) : title;
}

juce::StringArray PagePainter::readOut (WizardState state, const juce::String& status)
{
    // The line breaks only fit the text to the panel: read, it runs on.
    const auto runOn = [] (const juce::String& text)
    {
        auto lines = juce::StringArray::fromLines (text);
        // Empty lines must go before the joining, or the blank line in welcomeBody would leave a
        // double space.
        lines.removeEmptyStrings();
        return lines.joinIntoString (" ");
    };

    const auto text = textFor (state, status);
    juce::StringArray lines { readTitle (state), runOn (text.errorLine), runOn (text.body) };
    // Positions are not fixed after this: entry 1 is the error line on Part1WrongDevice but the
    // body on Part1Ready, and Changelog keeps the heading alone.
    lines.removeEmptyStrings();
    return lines;
}

//==============================================================================
PagePainter::PagePainter()
    : background (juce::ImageCache::getFromMemory (BinaryData::ostr_2_jpg, BinaryData::ostr_2_jpgSize))
{
    loadLogo();
    // The panel leaves 50 pixels free on the left and right and 25 at the bottom, as 150 + (height
    // - 175) = height - 25.
    textArea = juce::Rectangle<int> (50, 150, getWidth() - 100, getHeight() - 175).toFloat();
}

void PagePainter::loadLogo()
{
    // sizeof gives the table's length only while pathData is an array, not a pointer. With false
    // the stream reads the table in place instead of copying it.
    juce::MemoryInputStream table (MakerLogo::pathData, sizeof (MakerLogo::pathData), false);
    logo.loadPathFromStream (table);

    const auto bounds = logo.getBounds();
    const auto width = static_cast<float> (getWidth() - 100);
    // The target height follows the logo's own proportions, so the logo fills the whole width:
    // with a picture 700 pixels wide, a path of 300 by 30 becomes 600 by 60, with its top left
    // corner at 50, 20. The path itself is changed, so painting needs no further scaling.
    logo.applyTransform (logo.getTransformToScaleToFit (50.0f, 20.0f, width, width * bounds.getHeight() / bounds.getWidth(),
                                                        true, juce::Justification::centred));
}

//==============================================================================
void PagePainter::paint (juce::Graphics& g, WizardState state, const juce::String& status) const
{
    paintFrame (g);
    paintText (g, textFor (state, status));
}

void PagePainter::paintFrame (juce::Graphics& g) const
{
    g.drawImageAt (background, 0, 0);

    juce::DropShadow (logoShadowColour, logoShadowRadius, {}).drawForPath (g, logo);
    g.setColour (textColour);
    g.fillPath (logo);

    g.setFont (fontHeight);
    // This box runs from 125 to 175 and overlaps the panel, which starts at 150, but the text is
    // 20 pixels high and sits at the top, so it ends near 145.
    g.drawText (heading, 50, 125, getWidth() - 100, 50, juce::Justification::centredTop, true);

    g.setColour (panelColour);
    g.fillRoundedRectangle (textArea, panelCornerSize);
}

void PagePainter::paintText (juce::Graphics& g, const Text& text) const
{
    // The text boxes start from the panel's values truncated to whole pixels.
    const int x = static_cast<int> (textArea.getX());
    const int y = static_cast<int> (textArea.getY());
    const int w = static_cast<int> (textArea.getWidth());
    const int h = static_cast<int> (textArea.getHeight());

    g.setColour (textColour);
    g.setFont (fontHeight);
    // With the panel at 150 the title starts at 160, and one line of 20 pixels brings the next
    // text to 180, where the error line's box begins. The closing 0.0f leaves the limit for
    // squeezing the text to JUCE's default.
    g.drawFittedText (text.title, x, y + 10, w, h - 20, juce::Justification::centredTop, text.mostTitleLines, 0.0f);

    if (text.part2Error)
        g.setColour (part2ErrorColour);

    g.drawFittedText (text.errorLine, x, y + 30, w, h - 20, juce::Justification::centredTop, mostErrorLines, 0.0f);

    g.setColour (textColour);
    g.setFont (fontHeight);
    g.drawFittedText (text.body, x, y + leadingBreakShift (text.body), w, h - 20, juce::Justification::centred, mostBodyLines, 0.0f);
}
