/*
 * Puts the wizard into one state after another and compares two outputs with expected text: what
 * its accessibility handlers report, and the text and priority pairs it passes to its announcer. A
 * recording announcer appends each pair to one vector, so a test clears that vector just before
 * the event it wants to judge. States come from setState, from engine statuses replayed with
 * tellTo, or from an update run against the virtual unit. Handlers exist once the wizard has a
 * window, and clicks and statuses are followed by settle() before the announcements are counted.
 */
#include "EngineStatus.h"
#include "BareXServer.h"
#include "WizardFixture.h"

#include "BinaryData.h"

#include <algorithm>

// What a screen reader learns from the wizard, through JUCE's accessibility
// interface, and what it is told as the update goes on by itself.
class WizardAccessibility : public WizardTest
{
public:
    using Priority = MainContentComponent::Priority;

    // Public, as is Priority, because the PrintTo function outside the class has to name both.
    struct Announcement
    {
        juce::String text;
        Priority priority;

        // Both fields count, so the right words at the wrong urgency fail a test too.
        bool operator== (const Announcement& other) const { return text == other.text && priority == other.priority; }
    };

protected:
    // GoogleTest calls this once, before the first SetUp of the suite, so it has run before a test
    // puts the wizard on the desktop.
    static void SetUpTestSuite()
    {
        createWindowManagerAtoms();
    }

    void SetUp() override
    {
        // The unit is set absent before the wizard exists, so no test finds a device unless it
        // resets the virtual unit itself.
        virtualunit::reset (absent());
        wizard = std::make_unique<MainContentComponent>();
        // Installed after construction, so what the constructor might say is not recorded.
        wizard->setAnnouncer ([this] (const juce::String& text, Priority priority) { announced.push_back ({ text, priority }); });
    }

    // Components have accessibility handlers only once they are on the desktop.
    juce::AccessibilityHandler& handlerOf (juce::Component& c)
    {
        // The wizard goes on the desktop, not the component asked for: a child has its parent's
        // peer, so one call serves the page and its children, and later calls find the peer
        // already there.
        if (c.getPeer() == nullptr)
            wizard->addToDesktop (0);

        // A function that returns a value cannot use ASSERT_NE, so a missing handler is reported
        // with EXPECT_NE and the component's ID.
        auto* handler = c.getAccessibilityHandler();
        EXPECT_NE (handler, nullptr) << c.getComponentID();
        return *handler;
    }

    // A running page whose status arrived from the engine, as the page shows it.
    void showRunning (WizardState running, const EngineStatus& status)
    {
        // The order matters. The running page must be up before the status is told to it, settle()
        // lets the announcements of both arrive, and clearing last leaves the caller an empty list
        // with the status already known to the page.
        wizard->setState (running);
        status.tellTo (*wizard);
        settle();
        announced.clear();
    }

    // In order of arrival. It grows through a whole test unless the test clears it.
    std::vector<Announcement> announced;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// class, outside the anonymous one below.
void PrintTo (const WizardAccessibility::Announcement& a, std::ostream* os)
{
    // Indexed by the enumerator's value, so the names must keep the order of Priority, and a
    // further priority would need a name here.
    const char* const priorities[] = { "low", "medium", "high" };
    *os << priorities[static_cast<int> (a.priority)] << ": \"" << a.text << "\"";
}

namespace
{
    using WizardState = MainContentComponent::WizardState;

    // Each title serves twice: as the page's accessible title and as the first line of its
    // description.
    const char* const heading = "OSTRALON FIRMWARE UPDATER";
    const char* const part1Title = "FIRMWARE UPDATE PART 1 of 2.";
    const char* const part2Title = "FIRMWARE UPDATE PART 2 of 2.";

    // The bodies as read: the line breaks that fit them to the panel run on.
    const juce::String part1Body = "1. On hardware display please go to menu, select settings, click on FIRMWARE UPDATE button. "
                                   "The Bootloader screen will appear. "
                                   "2. Firmware update should start automatically. If does not, click the button below.";
    const juce::String part2Body = "Firmware update should start automatically. If does not, click the button below.";

    // On an error page the line that says what went wrong stands between the title and the body,
    // in the same words for both parts.
    const juce::String unableLine = "Unable to connect to the unit. Please try again.";
    const juce::String wrongBootLoaderLine = "Wrong bootloader has been opened. Please try again.";
    const juce::String wrongDeviceLine = "Wrong device has been connected. Please try again.";
    const juce::String severalUnitsLine = "More than one Ostralon is in update mode.";
    // Replaces the usual body in either part when several units are seen.
    const juce::String severalUnitsBody = "Disconnect all but the one to update, then wait, or click the button below.";

    // Builds a description as the page gives it: one line for each element, with no break at the
    // end. For example, part2Title and "Erasing..." give "FIRMWARE UPDATE PART 2 of
    // 2.\nErasing...".
    juce::String lines (std::initializer_list<juce::String> parts)
    {
        return juce::StringArray (parts.begin(), static_cast<int> (parts.size())).joinIntoString ("\n");
    }
}

//==============================================================================
TEST_F (WizardAccessibility, EveryPageExposesItsTitleAndItsWholeTextInReadingOrder)
{
    // A status is given for the running pages, whose text comes from the engine. Null means that
    // the state alone decides the text.
    struct Page { WizardState state; const EngineStatus* status; juce::String title; juce::String description; };
    const Page pages[] = {
        { WizardState::Welcome, nullptr, heading,
          lines ({ heading,
                   "Welcome to Veltrane Ostralon firmware updater. "
                   "This software will guide you thru two step process of updating your Ostralon 2.0 to version 0.44. "
                   "Please follow the on screen instructions precisely and make sure you perform all steps completely. "
                   "If you encounter any errors or problems - start over again or contact us directly at www.veltrane.example.",
                   "START" }) },
        // The changelog box is read by itself; the page says that it is there, and how it begins.
        { WizardState::Changelog, nullptr, heading, lines ({ heading, "Changelog: v0.44 (2019-11-18)", "NEXT" }) },
        { WizardState::ConnectInstructions, nullptr, heading,
          lines ({ heading,
                   "1. Connect the Ostralon to your PC/MAC with the USB cable. "
                   "2. Make sure that only one Ostralon is connected at the time. "
                   "3. Click the button below.",
                   "CONTINUE" }) },
        { WizardState::Part1Ready,           nullptr, part1Title, lines ({ part1Title, part1Body, "UPDATE PART 1" }) },
        { WizardState::Part1UnableToConnect, nullptr, part1Title, lines ({ part1Title, unableLine, part1Body, "RETRY PART 1" }) },
        { WizardState::Part1WrongBootLoader, nullptr, part1Title, lines ({ part1Title, wrongBootLoaderLine, part1Body, "RETRY PART 1" }) },
        { WizardState::Part1WrongDevice,     nullptr, part1Title, lines ({ part1Title, wrongDeviceLine, part1Body, "RETRY PART 1" }) },
        { WizardState::Part1SeveralUnits,    nullptr, part1Title, lines ({ part1Title, severalUnitsLine, severalUnitsBody, "RETRY PART 1" }) },
        { WizardState::Part1Running, &engineStatus::erasing, part1Title, lines ({ part1Title, "Erasing..." }) },
        { WizardState::Part2Ready,           nullptr, part2Title, lines ({ part2Title, part2Body, "UPDATE PART 2" }) },
        { WizardState::Part2UnableToConnect, nullptr, part2Title, lines ({ part2Title, unableLine, part2Body, "RETRY PART 2" }) },
        { WizardState::Part2WrongBootLoader, nullptr, part2Title, lines ({ part2Title, wrongBootLoaderLine, part2Body, "RETRY PART 2" }) },
        { WizardState::Part2WrongDevice,     nullptr, part2Title, lines ({ part2Title, wrongDeviceLine, part2Body, "RETRY PART 2" }) },
        { WizardState::Part2SeveralUnits,    nullptr, part2Title, lines ({ part2Title, severalUnitsLine, severalUnitsBody, "RETRY PART 2" }) },
        { WizardState::Part2OtherUnit,       nullptr, part2Title,
          lines ({ part2Title, "This Ostralon reports another serial number than the one updated in part 1.",
                   "If it is the Ostralon being updated, click the button below. If not, connect the one updated in part 1, then wait.",
                   "UPDATE PART 2" }) },
        { WizardState::Part2UnsettledUnit,   nullptr, part2Title,
          lines ({ part2Title, "Another Ostralon was connected during the update.",
                   "Leave only the Ostralon being updated connected, then click the button below.", "UPDATE PART 2" }) },
        { WizardState::Part2Running, &engineStatus::noResponse, part2Title,
          lines ({ part2Title, "There was no response from device" }) },
        { WizardState::Done, nullptr, "FIRMWARE UPDATE PART 2 of 2 COMPLETED.",
          lines ({ "FIRMWARE UPDATE PART 2 of 2 COMPLETED.",
                   "Congratulations! Your Ostralon has been updated with recent firmware. Please exit this application. Enjoy!",
                   "EXIT" }) },
    };

    // Taken once for the whole loop: the same handler must report the new page after each change
    // of state. The call also puts the wizard on the desktop.
    auto& page = handlerOf (*wizard);
    EXPECT_EQ (page.getRole(), juce::AccessibilityRole::group);

    for (const auto& p : pages)
    {
        SCOPED_TRACE (getStateName (p.state));

        // Without a status there is no settle(), so the title and description must be up to date
        // as soon as setState returns.
        if (p.status != nullptr)
            showRunning (p.state, *p.status);
        else
            wizard->setState (p.state);

        EXPECT_EQ (page.getTitle(), p.title);
        EXPECT_EQ (page.getDescription(), p.description);

        // The button reads as its label wherever it shows.
        if (button().isVisible())
        {
            EXPECT_EQ (handlerOf (button()).getRole(), juce::AccessibilityRole::button);
            // The label changes from page to page, START on the first and EXIT on the last, so the
            // title is compared with the live text.
            EXPECT_EQ (handlerOf (button()).getTitle(), button().getButtonText());
        }
    }
}

TEST_F (WizardAccessibility, TheRunningPageKeepsItsTextInStepWithTheEngine)
{
    auto& page = handlerOf (*wizard);

    // The state stays the same through the three rounds and the text alone changes. The
    // description must be exactly two lines each time, so a new status has to replace the old one,
    // not follow it.
    for (const auto& status : { engineStatus::programming, engineStatus::badCrc, engineStatus::notHex })
    {
        SCOPED_TRACE (status.text);
        showRunning (WizardState::Part2Running, status);
        EXPECT_EQ (page.getTitle(), part2Title);
        EXPECT_EQ (page.getDescription(), lines ({ part2Title, status.text }));
    }
}

TEST_F (WizardAccessibility, TheWindowReadsAsThePageItHolds)
{
    juce::DocumentWindow window ("Veltrane Ostralon 2.0 firmware updater - version 0.44", juce::Colours::lightgrey, 0);
    // The window does not take ownership: the fixture still holds the wizard. The second argument
    // fits the window to the wizard's size.
    window.setContentNonOwned (wizard.get(), true);
    auto* handler = window.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);

    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::window);
    // The window was constructed with another name, so this title can match only if it comes from
    // the page.
    EXPECT_EQ (handler->getTitle(), heading);
    EXPECT_TRUE (handler->getDescription().endsWith ("START"));

    // The handler fetched before the change is asked again, so the window must follow the page
    // without being looked up anew.
    wizard->setState (WizardState::Part2WrongDevice);
    EXPECT_EQ (handler->getTitle(), part2Title);
    EXPECT_EQ (handler->getDescription(), lines ({ part2Title, wrongDeviceLine, part2Body, "RETRY PART 2" }));

    // The window is a local and dies before the wizard, so the wizard is taken out while both
    // still exist.
    window.clearContentComponent();
}

TEST_F (WizardAccessibility, TheProgressBarExposesItsValue)
{
    wizard->setState (WizardState::Part1Running);
    auto& bar = handlerOf (child ("progressBar"));
    EXPECT_EQ (bar.getRole(), juce::AccessibilityRole::progressBar);

    auto* value = bar.getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_TRUE (value->isReadOnly());
    EXPECT_EQ (value->getCurrentValue(), -1.0);   // moving stripes: nothing known yet

    for (double progress : { 0.0, 0.37, 1.0 })
    {
        // The value is compared exactly, so it must come through unrounded. Here 0.0 means begun
        // with nothing done, unlike the -1.0 above.
        wizard->setProgress (progress);
        EXPECT_EQ (value->getCurrentValue(), progress);
    }
}

TEST_F (WizardAccessibility, TheChangelogIsAReadOnlyTextToWalkThrough)
{
    wizard->setState (WizardState::Changelog);
    auto& box = handlerOf (child ("changelogEditor"));
    EXPECT_EQ (box.getRole(), juce::AccessibilityRole::staticText);
    EXPECT_EQ (box.getTitle(), "Changelog");

    auto* text = box.getTextInterface();
    ASSERT_NE (text, nullptr);
    EXPECT_TRUE (text->isReadOnly());
    EXPECT_FALSE (text->isDisplayingProtectedText());

    // The expected text has single line feeds, as the editor is to expose it. With carriage
    // returns left in, the length would be off by one for each such line.
    const auto changelog = juce::String::fromUTF8 (BinaryData::VT_ost2_firmware_changelog_txt,
                                                   BinaryData::VT_ost2_firmware_changelog_txtSize).replace ("\r\n", "\n");
    // Checked first and fatal, because the ranges below are positions in the file's text and mean
    // the same in the box only if the lengths agree.
    ASSERT_EQ (text->getTotalNumCharacters(), changelog.length());
    EXPECT_EQ (text->getText ({ 0, changelog.length() }), changelog);

    // A reader goes line by line: each line of the file is there at its place, with its own bounds.
    const auto secondLine = changelog.indexOfChar ('\n') + 1;
    // The search starts at the second line, but the result counts from the start of the text. In
    // "ab\ncd\n" the second line starts at 3 and ends at 5, and the range from 3 up to but not
    // including 5 reads "cd" without its break. The changelog therefore needs at least two line
    // breaks.
    const auto secondLineEnd = changelog.indexOfChar (secondLine, '\n');
    EXPECT_EQ (text->getText ({ secondLine, secondLineEnd }), changelog.substring (secondLine, secondLineEnd));
    EXPECT_FALSE (text->getTextBounds ({ secondLine, secondLineEnd }).isEmpty());
}

//==============================================================================
TEST_F (WizardAccessibility, EveryNewPageIsAnnouncedOnceWholeWhateverBroughtIt)
{
    // Goes through the accessibility action, as a screen reader does, and not through the mouse or
    // the keyboard. It needs the button to have a handler already.
    const auto press = [] (auto& w)
    {
        auto* b = dynamic_cast<juce::Button*> (w.findChildWithID ("actionButton"));
        b->getAccessibilityHandler()->getActions().invoke (juce::AccessibilityActionType::press);
    };

    // A null status means that the starting page is set directly. Otherwise it is a running page
    // that has already been told that status, so the event alone is new.
    struct Case { const char* name; WizardState from; const EngineStatus* status; std::function<void (MainContentComponent&)> event; WizardState to; Priority priority; };
    const Case cases[] = {
        { "a click",             WizardState::Welcome,             nullptr,          [] (auto& w) { dynamic_cast<juce::Button*> (w.findChildWithID ("actionButton"))->triggerClick(); },
                                                                                     WizardState::Changelog,            Priority::medium },
        { "Return on the button", WizardState::Changelog,          nullptr,          [] (auto& w) { w.findChildWithID ("actionButton")->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); },
                                                                                     WizardState::ConnectInstructions, Priority::medium },
        { "a press on the bus",  WizardState::ConnectInstructions, nullptr,          press, WizardState::Part1Ready,           Priority::medium },
        { "wrong device",        WizardState::Part1Running, &engineStatus::programming, [] (auto& w) { engineStatus::wrongDevice.tellTo (w); },     WizardState::Part1WrongDevice,     Priority::high },
        { "wrong boot loader",   WizardState::Part2Running, &engineStatus::programming, [] (auto& w) { engineStatus::wrongBootLoader.tellTo (w); }, WizardState::Part2WrongBootLoader, Priority::high },
        { "part 2 follows",      WizardState::Part1Running, &engineStatus::programming, [] (auto& w) { w.partFinished(); },                         WizardState::Part2Ready,           Priority::medium },
        { "the final page",      WizardState::Part2Running, &engineStatus::programming, [] (auto& w) { w.partFinished(); },                         WizardState::Done,                 Priority::medium },
    };

    // Called for its side effect: it puts the wizard on the desktop, without which the press case
    // would find no handler on the button.
    handlerOf (button());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        if (c.status != nullptr)
        {
            showRunning (c.from, *c.status);
        }
        else
        {
            // Setting the starting page may itself be announced, so that is let through and
            // cleared before the event.
            wizard->setState (c.from);
            settle();
            announced.clear();
        }

        c.event (*wizard);
        // A triggered click is delivered by a message, so the state is not read until the loop has
        // run.
        settle();

        ASSERT_EQ (wizard->getState(), c.to);
        // Fatal, as the next line reads the first element. One announcement also rules out a page
        // told in pieces.
        ASSERT_EQ (announced.size(), 1u);
        EXPECT_EQ (announced[0], (Announcement { wizard->getDescription(), c.priority }));
    }

    // The list still holds the last case, the final page. The loop compared each announcement with
    // the wizard's own description, so this one is also held against fixed words.
    const auto done = juce::StringArray::fromLines (announced[0].text);
    EXPECT_EQ (done[0], "FIRMWARE UPDATE PART 2 of 2 COMPLETED.");

    // A click that leaves the page where it is says nothing of it: UPDATE PART 1 starts an engine.
    wizard->setState (WizardState::Part1Ready);
    announced.clear();
    button().triggerClick();
    settle();
    EXPECT_TRUE (announced.empty());
}

TEST_F (WizardAccessibility, AClickThatFindsNoUnitIsAnsweredByAnAnnouncedErrorPage)
{
    walkToPart1();
    // Drops the pages told on the way, so that the count below covers the click alone.
    announced.clear();
    click();
    ASSERT_TRUE (reaches (WizardState::Part1UnableToConnect));

    ASSERT_EQ (announced.size(), 1u);
    // The text is spelled out here instead of taken from getDescription, so wrong words on the
    // page fail as well.
    EXPECT_EQ (announced[0], (Announcement { lines ({ part1Title, unableLine, part1Body, "RETRY PART 1" }), Priority::high }));
}

TEST_F (WizardAccessibility, EachNewRunningStatusIsAnnouncedOnceNeverTheProgress)
{
    // The rows run in order on one page, and each must differ from the one before: a status equal
    // to the last one told would be silent and leave the list empty.
    struct Case { EngineStatus status; Priority priority; };
    const Case cases[] = {
        { engineStatus::erasing,     Priority::low },
        { engineStatus::programming, Priority::low },
        { engineStatus::verified,    Priority::medium },   // wait: part 2 follows
        { engineStatus::noResponse,  Priority::high },     // the part has stopped
        { engineStatus::badCrc,      Priority::high },
        { engineStatus::notHex,      Priority::high },
    };

    // Starts from a status that is not in the table, so that the first row is a change too.
    showRunning (WizardState::Part1Running, engineStatus::connected);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status.text);
        announced.clear();

        c.status.tellTo (*wizard);
        settle();
        // About a hundred steps of progress, none of which may add to the single announcement
        // expected below.
        for (double progress = 0.0; progress < 1.0; progress += 0.01)
            wizard->setProgress (progress);
        c.status.tellTo (*wizard);   // the same text again tells nothing new
        settle();

        ASSERT_EQ (announced.size(), 1u);
        EXPECT_EQ (announced[0], (Announcement { c.status.text, c.priority }));
    }
}

TEST_F (WizardAccessibility, AWholeUpdateIsToldPageByPageAndEachStatusOncePerPart)
{
    // Replaces the absent unit from SetUp before the walk begins, so that part 1 has a unit to
    // find.
    virtualunit::reset (quick());
    walkToPart1();
    // Nothing is clicked from here on: part 1 must lead to part 2 and on to the last page. A
    // failure prints the status it stopped at.
    ASSERT_TRUE (reaches (WizardState::Done, 90000)) << wizard->getStatus();

    // Every page, each read whole: its first and last lines here.
    juce::StringArray pages;
    // A line break tells a page from a status, which is a single line. A page "T\nbody\nUPDATE
    // PART 2" is kept as "T / UPDATE PART 2".
    for (const auto& a : announced)
        if (a.text.containsChar ('\n'))
            pages.add (a.text.upToFirstOccurrenceOf ("\n", false, false) + " / " + a.text.fromLastOccurrenceOf ("\n", false, false));

    // The list begins at the changelog, since Welcome is where the walk starts and is not a new
    // page. Each running page comes up once, whole, with "Checking device..." as its last line;
    // later statuses are told without the title and so do not appear here.
    EXPECT_EQ (pages.joinIntoString (" | "), "OSTRALON FIRMWARE UPDATER / NEXT | "
                                             "OSTRALON FIRMWARE UPDATER / CONTINUE | "
                                             "FIRMWARE UPDATE PART 1 of 2. / UPDATE PART 1 | "
                                             "FIRMWARE UPDATE PART 1 of 2. / Checking device... | "
                                             "FIRMWARE UPDATE PART 2 of 2. / UPDATE PART 2 | "
                                             "FIRMWARE UPDATE PART 2 of 2. / Checking device... | "
                                             "FIRMWARE UPDATE PART 2 of 2 COMPLETED. / EXIT");

    // Thousands of packets, and "Programming..." told once in each part.
    const auto told = [this] (const char* text)
    {
        // The whole text must match, so a page that merely contains the status would not be
        // counted.
        return std::count_if (announced.begin(), announced.end(), [text] (const auto& a) { return a.text == text; });
    };
    EXPECT_EQ (told ("Programming..."), 2);
    // The seven pages and two "Programming..." make nine, which leaves six for the other statuses.
    // Telling the progress packet by packet would go far past this.
    EXPECT_LE (announced.size(), 15u);
}

TEST_F (WizardAccessibility, ScrollingKeysOnTheChangelogPageMoveTheChangelog)
{
    wizard->setState (WizardState::Changelog);
    auto* editor = dynamic_cast<juce::TextEditor*> (&child ("changelogEditor"));
    ASSERT_NE (editor, nullptr);

    // The text's offset at the box's top-left corner tells how far it is scrolled.
    const auto top = [editor] { return editor->getTextIndexAt (4, 4); };
    // The steps below count on starting at the top, where there is room to move down.
    ASSERT_EQ (top(), 0);

    // The field expected is a label for the trace; moved makes the judgement from the offsets
    // before and after the key.
    struct Step { juce::KeyPress key; std::function<bool (int before, int after)> moved; const char* expected; };
    // The order matters, since each step starts where the last one stopped. Down and page down
    // make room for up, and the end makes room for page up; up as the first key could not move the
    // text.
    const Step steps[] = {
        { juce::KeyPress (juce::KeyPress::downKey),     [] (int b, int a) { return a > b; }, "a line down" },
        { juce::KeyPress (juce::KeyPress::pageDownKey), [] (int b, int a) { return a > b; }, "a page down" },
        { juce::KeyPress (juce::KeyPress::upKey),       [] (int b, int a) { return a < b; }, "a line up" },
        { juce::KeyPress (juce::KeyPress::endKey),      [] (int b, int a) { return a > b; }, "to the end" },
        { juce::KeyPress (juce::KeyPress::pageUpKey),   [] (int b, int a) { return a < b; }, "a page up" },
        { juce::KeyPress (juce::KeyPress::homeKey),     [] (int, int a)   { return a == 0; }, "to the top" },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.expected);
        const auto before = top();
        // The key goes to the wizard, not to the editor, so scrolling must work without the editor
        // having the focus. True means that the wizard used the key.
        EXPECT_TRUE (wizard->keyPressed (step.key));
        settle();   // the scroll bar moves the view on a message
        EXPECT_TRUE (step.moved (before, top())) << before << " -> " << top();
    }

    // Elsewhere the keys are left to others, and Tab always is.
    EXPECT_FALSE (wizard->keyPressed (juce::KeyPress (juce::KeyPress::tabKey)));
    // The Tab check above ran with the changelog still showing. Here the down key, which was taken
    // on that page, must be refused because Welcome has no changelog to scroll.
    wizard->setState (WizardState::Welcome);
    EXPECT_FALSE (wizard->keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
}
