#pragma once

#include "WizardState.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Paints the wizard's pages and knows their texts. Every page has the same
// frame: the product picture, the maker's logo with a soft shadow, the program's
// heading and a dark panel; the state decides the texts drawn in the panel.
class PagePainter final
{
public:
    // What one state shows in the panel; an empty text draws nothing.
    struct Text
    {
        juce::String title;
        int mostTitleLines = 1;
        juce::String errorLine;
        bool part2Error = false;   // part 2's error lines are red
        juce::String body;
    };

    static const char* const heading;

    // The running pages show the engine's latest status as their body.
    static Text textFor (WizardState, const juce::String& status);

    // The page as a screen reader reads it: its title line (the heading on the
    // pages without one), then the error line and the body, each on one line.
    static juce::String readTitle (WizardState);
    static juce::StringArray readOut (WizardState, const juce::String& status);

    // Loads the product picture, whose size is the wizard's, and the logo scaled to it.
    PagePainter();

    int getWidth() const  { return background.getWidth(); }
    int getHeight() const { return background.getHeight(); }

    void paint (juce::Graphics&, WizardState, const juce::String& status) const;

private:
    //==============================================================================
    void loadLogo();
    void paintFrame (juce::Graphics&) const;
    void paintText (juce::Graphics&, const Text&) const;

    //==============================================================================
    juce::Image background;
    juce::Path logo;
    juce::Rectangle<float> textArea;   // the panel

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PagePainter)
};
