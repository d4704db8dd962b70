#include "MainContentComponent.h"

#include "BinaryData.h"

namespace
{
    constexpr int retryPeriodMs = 1000;

    // The progress bar reads the value through a plain reference while the engine's
    // worker writes it, so every access of ours is one whole 64-bit load or store.
    void storeProgress (double& target, double value)
    {
        __atomic_store (&target, &value, __ATOMIC_RELAXED);
    }

    double loadProgress (const double& source)
    {
        double value;
        __atomic_load (&source, &value, __ATOMIC_RELAXED);
        return value;
    }

    // A part going its course is told quietly; anything else stops the part and
    // asks the person to act, so it interrupts whatever is being read.
    MainContentComponent::Priority priorityWhileRunning (EngineOutcome outcome)
    {
        using Priority = MainContentComponent::Priority;

        switch (outcome)
        {
            case EngineOutcome::connected:
            case EngineOutcome::erasing:
            case EngineOutcome::programming:        return Priority::low;
            case EngineOutcome::verificationPassed: return Priority::medium;
            default:                                return Priority::high;
        }
    }
}

MainContentComponent::MainContentComponent()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    layOutComponents();
    showPage (WizardState::Welcome);   // the window, as it comes, tells the first page
}

MainContentComponent::~MainContentComponent()
{
    // The engine goes first: it stops its worker and releases the USB device
    // while everything it reports to still exists.
    bootLoader.reset();
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
void MainContentComponent::layOutComponents()
{
    setSize (pages.getWidth(), pages.getHeight());
    const int w = getWidth();
    const int h = getHeight();

    // The button comes first for the keyboard: a window that gains the focus gives it to the button.
    actionButton.setComponentID ("actionButton");
    actionButton.setExplicitFocusOrder (1);
    addAndMakeVisible (actionButton);
    actionButton.setBounds (w / 2 - 100, h - 42, 200, 30);
    actionButton.setVisible (false);

    progressBar.setComponentID ("progressBar");
    addAndMakeVisible (progressBar);
    progressBar.setBounds (60, h - 120, w - 120, 25);
    progressBar.setVisible (false);

    const auto changelog = juce::MemoryInputStream (BinaryData::VT_ost2_firmware_changelog_txt,
                                                    BinaryData::VT_ost2_firmware_changelog_txtSize,
                                                    true).readEntireStreamAsString();

    changelogEditor.setComponentID ("changelogEditor");
    changelogEditor.setTitle ("Changelog");

    // The changelog box fills the panel: its page says that it is there, and how it begins.
    const auto firstLine = changelog.upToFirstOccurrenceOf ("\n", false, false);
    changelogOpening = changelogEditor.getTitle() + ": " + firstLine.trimCharactersAtStart ("> ").trim();
    changelogEditor.setExplicitFocusOrder (2);
    changelogEditor.setMultiLine (true, true);
    changelogEditor.setReadOnly (true);
    changelogEditor.setCaretVisible (false);
    changelogEditor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
    changelogEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xFFFFFFFF));
    changelogEditor.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xFF808080));
    // Text takes the text colour of the moment it is added, so the colours come first:
    // set afterwards, the changelog would keep the look and feel's black.
    changelogEditor.setText (changelog, false);
    changelogEditor.setBounds (60, 160, w - 120, h - 195);
    addAndMakeVisible (changelogEditor);
    // Its lower edge runs under the button, which must stay in front.
    changelogEditor.toBehind (&actionButton);
}

//==============================================================================
bool MainContentComponent::isUpdateFinished() const
{
    return state == WizardState::Done;
}

double MainContentComponent::getProgress() const
{
    return loadProgress (progress);
}

void MainContentComponent::showButton (const juce::String& text, std::function<void()> action)
{
    actionButton.setButtonText (text);
    actionButton.setVisible (true);
    actionButton.onClick = std::move (action);
}

// Every new page is announced whole, whatever brought it: a key or a click leaves
// the focus on the same button, and a screen reader would say no more than its label.
void MainContentComponent::setState (WizardState newState)
{
    showPage (newState);
    const bool errorPage = PagePainter::textFor (newState, status).errorLine.isNotEmpty();
    announce (getDescription(), errorPage ? Priority::high : Priority::medium);
}

void MainContentComponent::showPage (WizardState newState)
{
    const auto goTo = [this] (WizardState next) { return [this, next] { setState (next); }; };
    const auto page = pageOf (newState);
    const auto startByHand = [this, part = page.part] { startPart (part, false); };

    switch (page.kind)
    {
        case PageKind::introduction:
            if (newState == WizardState::Welcome)
                showButton ("START", goTo (WizardState::Changelog));
            else if (newState == WizardState::Changelog)
                showButton ("NEXT", goTo (WizardState::ConnectInstructions));
            else
                showButton ("CONTINUE", goTo (WizardState::Part1Ready));
            break;

        // A page that asks goes on with the unit there at the click.
        case PageKind::ready:
        case PageKind::asking:
            showButton ("UPDATE PART " + juce::String (page.part), startByHand);
            break;

        case PageKind::failed:
        case PageKind::refused:
            showButton ("RETRY PART " + juce::String (page.part), startByHand);
            break;

        case PageKind::running:
            actionButton.setVisible (false);
            actionButton.onClick = nullptr;
            break;

        case PageKind::done:
            showButton ("EXIT", []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            break;
    }

    const bool running = page.kind == PageKind::running;
    progressBar.setVisible (running);
    changelogEditor.setVisible (newState == WizardState::Changelog);

    if (running)
        storeProgress (progress, -1.0);   // moving stripes until the first packet is answered

    if (looksForUnit (newState))
        startTimer (retryPeriodMs);

    state = newState;
    describePage();
    focusActionButton();
    repaint();
}

//==============================================================================
void MainContentComponent::startPart (int part, bool automatic)
{
    // The old engine is stopped, and its device closed, before the new one looks for it.
    bootLoader.reset();

    // Part 2 goes to the unit of part 1 alone. Between the parts that unit leaves
    // the bus, and once another unit has been seen, a lone device may be that
    // other one: only part 1's serial number, or the owner's click, settles it.
    UnitChoice choice;

    if (part == 2)
    {
        choice.serialNumber = unitSerialNumber;
        choice.anyLoneDevice = ! (automatic && anotherUnitSeen);
    }

    bootLoader = std::make_unique<BootLoader> (this, part, choice);
    autoStarted = automatic;

    if (! automatic)
        stopTimer();
}

void MainContentComponent::timerCallback()
{
    if (looksForUnit (state))
        startPart (pageOf (state).part, true);
    else
        stopTimer();
}

//==============================================================================
void MainContentComponent::setStatusText (EngineOutcome newOutcome, const juce::String& text)
{
    outcome = newOutcome;
    status = text;
    triggerAsyncUpdate();
}

void MainContentComponent::setProgress (double newProgress)
{
    storeProgress (progress, newProgress);
}

void MainContentComponent::partFinished()
{
    // The part's last status ("Verification passed successfully") is told before the next page.
    handleUpdateNowIfNeeded();

    if (state == WizardState::Part1Running)
    {
        anotherUnitSeen = anotherUnitSeen || (bootLoader != nullptr && bootLoader->sawAnotherUnit());
        bootLoader.reset();   // the engine making this call; it touches nothing after it
        setState (WizardState::Part2Ready);
    }
    else if (state == WizardState::Part2Running)
    {
        // The engine is still inside its callback: it is destroyed on the next update.
        setState (WizardState::Done);
        triggerAsyncUpdate();
    }
}

void MainContentComponent::handleAsyncUpdate()
{
    const auto page = pageOf (state);

    switch (page.kind)
    {
        case PageKind::ready:
        case PageKind::failed:
        case PageKind::refused:
        case PageKind::asking:
            reactToConnection (page.part);
            break;

        case PageKind::running:
            reactWhileRunning (page.part);
            break;

        case PageKind::done:
            bootLoader.reset();
            break;

        case PageKind::introduction:
            break;
    }
}

void MainContentComponent::reactToConnection (int part)
{
    // A status handed over by an engine that is already gone.
    if (bootLoader == nullptr)
        return;

    const auto forPart = [part] (WizardState one, WizardState two) { return part == 1 ? one : two; };

    switch (outcome)
    {
        case EngineOutcome::unableToConnect:
            // An automatic start simply tries again on the next tick.
            if (! autoStarted)
                setState (forPart (WizardState::Part1UnableToConnect, WizardState::Part2UnableToConnect));
            return;

        // The engine opened nothing: the page says why, and looks again each second.
        case EngineOutcome::severalUnits:
        case EngineOutcome::anotherUnit:
        case EngineOutcome::unitNotSettled:
        {
            anotherUnitSeen = anotherUnitSeen || outcome == EngineOutcome::severalUnits;

            const auto page = outcome == EngineOutcome::severalUnits ? forPart (WizardState::Part1SeveralUnits, WizardState::Part2SeveralUnits)
                            : outcome == EngineOutcome::anotherUnit  ? WizardState::Part2OtherUnit
                                                                     : WizardState::Part2UnsettledUnit;

            // A page that stays as it was is told again only to a click.
            if (page != state || ! autoStarted)
                setState (page);
            return;
        }

        // Anything else comes from an engine that has opened a device.
        default:
            if (part == 1)
                unitSerialNumber = bootLoader->getSerialNumber();

            setState (forPart (WizardState::Part1Running, WizardState::Part2Running));
            return;
    }
}

void MainContentComponent::reactWhileRunning (int part)
{
    if (outcome == EngineOutcome::wrongBootLoader)
        setState (part == 1 ? WizardState::Part1WrongBootLoader : WizardState::Part2WrongBootLoader);
    else if (outcome == EngineOutcome::wrongDevice)
        setState (part == 1 ? WizardState::Part1WrongDevice : WizardState::Part2WrongDevice);
    else if (describePage())
        announce (status, priorityWhileRunning (outcome));

    repaint();
}

//==============================================================================
// Everything a person reads on the page is painted, so a screen reader learns it from
// the wizard's title and description, which the window repeats. True if they changed.
bool MainContentComponent::describePage()
{
    auto lines = PagePainter::readOut (state, status);

    if (changelogEditor.isVisible())
        lines.add (changelogOpening);

    if (actionButton.isVisible())
        lines.add (actionButton.getButtonText());

    const auto title = PagePainter::readTitle (state);
    const auto description = lines.joinIntoString ("\n");
    const bool changed = title != getTitle() || description != getDescription();

    juce::Array<juce::Component*> readers { this };
    readers.addIfNotAlreadyThere (getTopLevelComponent());

    for (auto* c : readers)
    {
        c->setTitle (title);
        c->setDescription (description);

        if (auto* handler = c->getAccessibilityHandler(); handler != nullptr && changed)
            handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
    }

    return changed;
}

// The page's button holds the keyboard focus, so that Enter and Space press it;
// but a page that comes by itself takes no focus from another program's window.
void MainContentComponent::focusActionButton()
{
    auto* peer = getPeer();

    if (actionButton.isVisible() && isShowing() && peer != nullptr && peer->isFocused() && ! hasKeyboardFocus (true))
        actionButton.grabKeyboardFocus();
}

void MainContentComponent::setAnnouncer (Announcer announcer)
{
    announce = std::move (announcer);
}

bool MainContentComponent::keyPressed (const juce::KeyPress& key)
{
    // A button takes Enter by itself, and Space here.
    if (key == juce::KeyPress::spaceKey && actionButton.hasKeyboardFocus (false))
    {
        actionButton.triggerClick();
        return true;
    }

    // A read-only text box leaves the scrolling keys unused, whichever of the two
    // has the focus: its view takes them.
    if (changelogEditor.isVisible())
        for (auto* c : changelogEditor.getChildren())
            if (auto* view = dynamic_cast<juce::Viewport*> (c))
                return view->keyPressed (key);

    return false;
}

void MainContentComponent::parentHierarchyChanged()
{
    describePage();   // a new window repeats the page
}

std::unique_ptr<juce::AccessibilityHandler> MainContentComponent::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

//==============================================================================
void MainContentComponent::paint (juce::Graphics& g)
{
    pages.paint (g, state, status);
}

void MainContentComponent::resized()
{
}
