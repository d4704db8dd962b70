#pragma once

#include "BootLoader.h"
#include "BootLoaderOwner.h"
#include "VeltraneLookAndFeel.h"
#include "PagePainter.h"
#include "WizardState.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The main window's content: leads the user page by page through both parts of
// the update. For each part it makes a BootLoader engine, which goes through the
// part alone, and then only watches the engine's reports: it decides by their
// outcome and shows their text. Everything here runs on the message thread,
// except setProgress.
class MainContentComponent final : public juce::Component,
                                   public juce::AsyncUpdater,
                                   public juce::Timer,
                                   public BootLoaderOwner
{
public:
    using WizardState = ::WizardState;

    MainContentComponent();
    ~MainContentComponent() override;

    bool isUpdateFinished() const;
    void setState (WizardState newState);

    //==============================================================================
    void setStatusText (EngineOutcome, const juce::String& text) override;
    void setProgress (double newProgress) override;   // any thread
    void partFinished() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void parentHierarchyChanged() override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    //==============================================================================
    // Each new page and each new status of a running part is announced to a screen
    // reader; tests listen in here.
    using Priority = juce::AccessibilityHandler::AnnouncementPriority;
    using Announcer = std::function<void (const juce::String&, Priority)>;
    void setAnnouncer (Announcer);

    //==============================================================================
    // Read-only views for the tests and the window.
    WizardState getState() const          { return state; }
    const juce::String& getStatus() const { return status; }
    const BootLoader* getBootLoader() const { return bootLoader.get(); }
    double getProgress() const;

private:
    //==============================================================================
    void handleAsyncUpdate() override;
    void timerCallback() override;

    void layOutComponents();
    void showButton (const juce::String& text, std::function<void()> action);
    void startPart (int part, bool automatic);
    void reactToConnection (int part);
    void reactWhileRunning (int part);
    void showPage (WizardState);
    bool describePage();
    void focusActionButton();

    //==============================================================================
    VeltraneLookAndFeel lookAndFeel;
    WizardState state = WizardState::Welcome;
    PagePainter pages;   // the product picture, the logo and the panel's texts
    double progress = 0.0;   // written by the worker: only atomic loads and stores
    juce::ProgressBar progressBar { progress };
    juce::TextEditor changelogEditor;
    juce::String changelogOpening;   // the changelog page's line for a screen reader
    juce::TextButton actionButton;
    EngineOutcome outcome = EngineOutcome::connected;
    juce::String status;            // the engine's latest text: the running pages show it
    bool autoStarted = false;
    juce::String unitSerialNumber;   // of the unit that took part 1; empty when it reports none
    bool anotherUnitSeen = false;    // a second unit, at any time since part 1 was first looked for
    Announcer announce = juce::AccessibilityHandler::postAnnouncement;
    std::unique_ptr<BootLoader> bootLoader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
