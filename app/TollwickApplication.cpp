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

// JUCE's own guard is not used: on Linux it locks a file shared by every user and
// cannot reach the copy that runs. SingleInstance keeps to one copy instead.
bool TollwickApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void TollwickApplication::initialise (const juce::String&)
{
    singleInstance = std::make_unique<SingleInstance> ([this] { anotherInstanceStarted ({}); });

    // The running copy has come forward; this one ends, with status 0.
    if (singleInstance->anotherCopyRuns())
    {
        quit();
        return;
    }

    vBlankStandIn = std::make_unique<VBlankStandIn>();
    strandedEvents = std::make_unique<StrandedEvents>();
    accessibilityBridge = std::make_unique<AccessibilityBridge>();
    mainWindow = std::make_unique<MainWindow> (*accessibilityBridge);
    quitSignals = std::make_unique<QuitSignals>();
}

void TollwickApplication::shutdown()
{
    mainWindow = nullptr;   // the wizard goes with it, and stops any transfer first
    quitSignals = nullptr;
    accessibilityBridge = nullptr;
    strandedEvents = nullptr;
    vBlankStandIn = nullptr;
    singleInstance = nullptr;   // a later start may open the unit only now
}

void TollwickApplication::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow != nullptr)
        mainWindow->bringForward();
}

// On Windows the end of the session comes here from each window; while a part
// runs it is refused, and Windows asks the owner instead.
void TollwickApplication::systemRequestedQuit()
{
    if (quitSignals != nullptr && ! quitSignals->systemMayQuit())
        return;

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

    if (auto* peer = getPeer())
    {
        // Windows takes the icon from the executable's resources; X11 needs it set on the window.
        peer->setIcon (juce::ImageCache::getFromMemory (AppIcon::icon256_png, AppIcon::icon256_pngSize));

        // JUCE on X11 sends the window's position again with its first paint. Painted
        // once shown, on a busy desktop, that can be the corner where the window manager
        // has just framed the window, before it moves the frame, and the window stays
        // there; painted before it is shown, the position sent is still the centre.
        peer->repaint (getLocalBounds());
        peer->performAnyPendingRepaintsNow();

        InterruptionInhibitor::setWindow (peer->getNativeHandle());
    }

    setVisible (true);
}

TollwickApplication::MainWindow::~MainWindow()
{
    InterruptionInhibitor::setWindow (nullptr);
}

void TollwickApplication::MainWindow::bringForward()
{
    setMinimised (false);
    toFront (true);   // the window gives the focus on to whichever of its children had it
    juce::ModalComponentManager::getInstance()->bringModalComponentsToFront();
}

void TollwickApplication::MainWindow::closeButtonPressed()
{
    if (wizard->isUpdateFinished())
    {
        juce::JUCEApplication::quit();
        return;
    }

    // A request made while the box asks (a second click on the close button) brings
    // that box forward rather than stacking a second one to answer as well.
    auto& modal = *juce::ModalComponentManager::getInstance();

    if (modal.getNumModalComponents() > 0)
    {
        modal.bringModalComponentsToFront();
        return;
    }

    // Leaving half-way leaves the unit half-written, so it is asked for. The box is
    // modal, and the transfer carries on behind it while the user decides, but the
    // answer comes by callback rather than from a message loop run in here: on Linux
    // this call comes from inside the toolkit's dispatch of ready file descriptors,
    // and a loop nested in it leaves that dispatch, once it returns, calling through
    // a list the nested loop has emptied (a crash right after the answer).
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon,
                                        "The update process has not been finished.",
                                        "Are you sure you want to leave?",
                                        {}, {}, nullptr,
                                        juce::ModalCallbackFunction::create ([] (int result)
                                        {
                                            if (result != 0)   // OK
                                                juce::JUCEApplication::quit();
                                        }));
}
