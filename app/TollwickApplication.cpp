#include "TollwickApplication.h"

#include "AppIcon.h"

TollwickApplication::~TollwickApplication()
{
    mainWindow = nullptr;
}

const juce::String TollwickApplication::getApplicationName()
{
    return "Tollwick";
}

const juce::String TollwickApplication::getApplicationVersion()
{
    return TOLLWICK_VERSION_STRING;
}

bool TollwickApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void TollwickApplication::initialise (const juce::String&)
{
    vBlankStandIn = std::make_unique<VBlankStandIn>();
    accessibilityBridge = std::make_unique<AccessibilityBridge>();
    mainWindow = std::make_unique<MainWindow> (*accessibilityBridge);
    quitSignals = std::make_unique<QuitSignals>();
}

void TollwickApplication::shutdown()
{
    mainWindow = nullptr;   // the wizard goes with it, and stops any transfer first
    quitSignals = nullptr;
    accessibilityBridge = nullptr;
    vBlankStandIn = nullptr;
}

void TollwickApplication::anotherInstanceStarted (const juce::String&)
{
}

void TollwickApplication::systemRequestedQuit()
{
    quit();
}

//==============================================================================
// The window goes onto the desktop only once it has its title bar, content, size
// and place. A native window created first and then resized can, on a busy X11
// desktop, take back a stale size from the window manager (JUCE re-reads the
// geometry on every ConfigureNotify) and stay at its 128 x 128 minimum.
TollwickApplication::MainWindow::MainWindow (AccessibilityBridge& accessibilityBridge)
    : DocumentWindow ("Veltrane Ostralon 2.0 firmware updater - version 0.44",
                      juce::Colour (0xFFD3D3D3),
                      DocumentWindow::allButtons,
                      false)
{
    setUsingNativeTitleBar (true);

    // The window passes the keyboard focus on to the page's button, which it
    // would otherwise keep for itself each time it is activated.
    setWantsKeyboardFocus (false);

    wizard = new MainContentComponent();
    wizard->setAnnouncer ([&accessibilityBridge] (const juce::String& text, MainContentComponent::Priority priority)
    {
        accessibilityBridge.announce (text, priority);
    });
    setContentOwned (wizard, true);   // the window takes the wizard's size, 600 x 400

    centreWithSize (getWidth(), getHeight());
    addToDesktop();

    // Windows takes the icon from the executable's resources; X11 needs it set on the window.
    if (auto* peer = getPeer())
        peer->setIcon (juce::ImageCache::getFromMemory (AppIcon::icon256_png, AppIcon::icon256_pngSize));

    setVisible (true);
}

void TollwickApplication::MainWindow::closeButtonPressed()
{
    // Leaving half-way leaves the unit half-written, so it is asked for; modal, so
    // that the transfer carries on behind the box while the user decides.
    if (wizard->isUpdateFinished()
        || juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon,
                                               "The update process has not been finished.",
                                               "Are you sure you want to leave?"))
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
}
