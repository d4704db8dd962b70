#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The application's look and feel: a dark grey palette, flat text buttons,
    a flat progress bar that shows moving stripes while no progress is known,
    22-pixel alert-window buttons, and the embedded Lato Regular for all text.

    Every drawing operation takes its colours from the component it draws,
    so a colour set on a component wins over the palette set here.
*/
class VeltraneLookAndFeel final : public juce::LookAndFeel_V3
{
public:
    VeltraneLookAndFeel();
    ~VeltraneLookAndFeel() override;

    //==============================================================================
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    int getAlertWindowButtonHeight() override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height,
                          double progress, const juce::String& textToShow) override;

private:
    //==============================================================================
    void setPalette();
    juce::Font fontOfHeight (float height) const;

    juce::Typeface::Ptr typeface;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeltraneLookAndFeel)
};
