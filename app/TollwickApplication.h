#pragma once

#include "AccessibilityBridge.h"
#include "MainContentComponent.h"
#include "QuitSignals.h"
#include "InterruptionInhibitor.h"
#include "SingleInstance.h"
#include "StrandedEvents.h"
#include "VBlankStandIn.h"

#include <juce_gui_basics/juce_gui_basics.h>

// The root of the program: owns the one main window, whose content is the wizard.
class TollwickApplication final : public juce::JUCEApplication
{
public:
    TollwickApplication() = default;
    ~TollwickApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    //==============================================================================
    // The window asks before it lets the user leave an unfinished update.
    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (AccessibilityBridge&);
        ~MainWindow() override;

        void closeButtonPressed() override;

        // Restored, in front and in use, as the user left it: its box, if open, stays in front.
        void bringForward();

    private:
        MainContentComponent* wizard;   // owned as the window's content

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    //==============================================================================
    std::unique_ptr<SingleInstance> singleInstance;   // held until the device is closed
    std::unique_ptr<AccessibilityBridge> accessibilityBridge;   // outlives the window
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<QuitSignals> quitSignals;
    std::unique_ptr<VBlankStandIn> vBlankStandIn;
    std::unique_ptr<StrandedEvents> strandedEvents;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TollwickApplication)
};
