/*
 * Checks what each wizard page shows and which reports move it to another page, with the virtual
 * bus empty so that no unit can start a part by itself. A test reaches a page by clicks or by
 * calling setState directly, then plays the engine's role: tellTo delivers an outcome with its
 * text, partFinished the end of a part. settle() runs the message loop between a click or report
 * and the checks. Each table runs on a single wizard, so a row either builds on the page the row
 * before left or sets its own.
 */
#include "EngineStatus.h"
#include "WizardFixture.h"

#include "BinaryData.h"

// The wizard's pages and its reactions to reports, without a unit on the bus.
class WizardPages : public WizardTest
{
protected:
    // Replaces the fixture's SetUp without calling it, since that one puts a unit on the bus. The
    // inherited TearDown still destroys the wizard.
    void SetUp() override
    {
        // The bus is emptied before the wizard exists, so nothing it does from its constructor on
        // can find a unit.
        virtualunit::reset (absent());
        wizard = std::make_unique<MainContentComponent>();
    }
};

TEST_F (WizardPages, IsSizedToThePictureWithItsChildrenPlacedOnce)
{
    EXPECT_EQ (wizard->getBounds(), juce::Rectangle<int> (0, 0, 600, 400));
    // Button, bar and box are centred in the width of 600: 200 + 200 + 200 for the button, 60 +
    // 480 + 60 for the other two.
    EXPECT_EQ (child ("actionButton").getBounds(), juce::Rectangle<int> (200, 358, 200, 30));
    EXPECT_EQ (child ("progressBar").getBounds(), juce::Rectangle<int> (60, 280, 480, 25));
    // The box ends at 160 + 205 = 365 and the button starts at 358, so they share 7 rows of
    // pixels. JUCE paints children in index order, which makes the order checked next decide which
    // one is on top.
    EXPECT_EQ (child ("changelogEditor").getBounds(), juce::Rectangle<int> (60, 160, 480, 205));

    // The changelog box runs under the button, which must stay in front of it.
    EXPECT_LT (wizard->getIndexOfChildComponent (&child ("changelogEditor")),
               wizard->getIndexOfChildComponent (&child ("actionButton")));

    // Compared by address: the wizard must resolve to the very object installed as the default,
    // not to an equal one of its own.
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), &wizard->getLookAndFeel());
}

TEST_F (WizardPages, ChangelogBoxShowsTheWholeChangelogReadOnly)
{
    auto* editor = dynamic_cast<juce::TextEditor*> (&child ("changelogEditor"));
    // ASSERT rather than EXPECT: a missing or differently typed child gives null here, and the
    // lines below dereference it.
    ASSERT_NE (editor, nullptr);

    // The box keeps the lines and the UTF-8 characters; its line ends are its own.
    const auto changelog = juce::String::fromUTF8 (BinaryData::VT_ost2_firmware_changelog_txt,
                                                   BinaryData::VT_ost2_firmware_changelog_txtSize);
    EXPECT_EQ (editor->getText(), changelog.replace ("\r\n", "\n"));
    EXPECT_TRUE (editor->isMultiLine());
    EXPECT_TRUE (editor->isReadOnly());
    EXPECT_FALSE (editor->isCaretVisible());
    // Alpha 0 makes the background fully transparent, so what lies behind the box shows through;
    // the text is opaque white.
    EXPECT_EQ (editor->findColour (juce::TextEditor::backgroundColourId), juce::Colour (0x00000000));
    EXPECT_EQ (editor->findColour (juce::TextEditor::textColourId), juce::Colour (0xFFFFFFFF));
    EXPECT_EQ (editor->findColour (juce::ScrollBar::thumbColourId), juce::Colour (0xFF808080));
}

TEST_F (WizardPages, ButtonLeadsFromWelcomeThroughTheChangelogToPart1)
{
    struct Page { WizardState state; const char* buttonText; bool changelogShown; };
    // The rows stand in click order, and each one is reached from the row before it.
    const Page pages[] = {
        { WizardState::Welcome,             "START",         false },
        { WizardState::Changelog,           "NEXT",          true },
        { WizardState::ConnectInstructions, "CONTINUE",      false },
        { WizardState::Part1Ready,          "UPDATE PART 1", false },
    };

    for (const auto& page : pages)
    {
        SCOPED_TRACE (getStateName (page.state));

        // A new wizard is already on Welcome, so four pages take three clicks.
        if (page.state != WizardState::Welcome)
            click();

        EXPECT_EQ (wizard->getState(), page.state);
        EXPECT_EQ (button().getButtonText(), page.buttonText);
        EXPECT_TRUE (button().isVisible());
        EXPECT_EQ (child ("changelogEditor").isVisible(), page.changelogShown);
        EXPECT_FALSE (child ("progressBar").isVisible());
        // Holds for Part1Ready only because it is read right after the click: a ready page gets
        // its engine from a later timer tick.
        EXPECT_EQ (wizard->getBootLoader(), nullptr);
    }
}

TEST_F (WizardPages, EveryPageSetsItsButtonProgressBarAndChangelogBox)
{
    struct Page { WizardState state; const char* buttonText; bool running; };   // no text: no button
    // Done stands last because it is final: a row after it could not count on setState leaving
    // that page.
    const Page pages[] = {
        { WizardState::Welcome,              "START",         false },
        { WizardState::Changelog,            "NEXT",          false },
        { WizardState::ConnectInstructions,  "CONTINUE",      false },
        { WizardState::Part1Ready,           "UPDATE PART 1", false },
        { WizardState::Part1UnableToConnect, "RETRY PART 1",  false },
        { WizardState::Part1WrongBootLoader, "RETRY PART 1",  false },
        { WizardState::Part1WrongDevice,     "RETRY PART 1",  false },
        { WizardState::Part1SeveralUnits,    "RETRY PART 1",  false },
        { WizardState::Part1Running,         nullptr,         true },
        { WizardState::Part2Ready,           "UPDATE PART 2", false },
        { WizardState::Part2UnableToConnect, "RETRY PART 2",  false },
        { WizardState::Part2WrongBootLoader, "RETRY PART 2",  false },
        { WizardState::Part2WrongDevice,     "RETRY PART 2",  false },
        { WizardState::Part2SeveralUnits,    "RETRY PART 2",  false },
        { WizardState::Part2OtherUnit,       "UPDATE PART 2", false },
        { WizardState::Part2UnsettledUnit,   "UPDATE PART 2", false },
        { WizardState::Part2Running,         nullptr,         true },
        { WizardState::Done,                 "EXIT",          false },
    };

    for (const auto& page : pages)
    {
        SCOPED_TRACE (getStateName (page.state));
        // Set anew for each row, before the page changes, so that a reset can be told from a value
        // left alone: Part1Running must turn 0.5 into -1.0, while Part2Ready must keep 0.5.
        // Without it, the -1.0 of a running page would carry over into the next row.
        wizard->setProgress (0.5);
        wizard->setState (page.state);

        EXPECT_EQ (wizard->getState(), page.state);
        EXPECT_EQ (button().isVisible(), page.buttonText != nullptr);
        // Hiding a JUCE button does not stop a click already posted from calling onClick, so a
        // running page has to drop the handler as well.
        EXPECT_EQ (button().onClick == nullptr, page.buttonText == nullptr);

        if (page.buttonText != nullptr)
        {
            EXPECT_EQ (button().getButtonText(), page.buttonText);
        }

        EXPECT_EQ (child ("progressBar").isVisible(), page.running);
        EXPECT_EQ (wizard->getProgress(), page.running ? -1.0 : 0.5);   // stripes until the first packet
        EXPECT_EQ (child ("changelogEditor").isVisible(), page.state == WizardState::Changelog);
        EXPECT_EQ (wizard->isUpdateFinished(), page.state == WizardState::Done);
    }
}

TEST_F (WizardPages, StatusOnTheFirstThreePagesChangesNothing)
{
    for (auto state : { WizardState::Welcome, WizardState::Changelog, WizardState::ConnectInstructions })
    {
        for (const auto& status : { engineStatus::connected, engineStatus::unableToConnect, engineStatus::wrongDevice, engineStatus::wrongBootLoader })
        {
            SCOPED_TRACE (getStateName (state) + ": " + status.text);
            wizard->setState (state);
            status.tellTo (*wizard);
            // If a report's effect is posted to the message loop, it has to run before the checks;
            // otherwise "nothing changed" would pass untested.
            settle();

            EXPECT_EQ (wizard->getState(), state);
            EXPECT_EQ (wizard->getBootLoader(), nullptr);
        }
    }
}

TEST_F (WizardPages, StatusWithoutAnEngineOnAReadyOrErrorPageIsIgnored)
{
    // e.g. the part-1 engine's last text, delivered after it finished and was destroyed
    for (auto state : { WizardState::Part1Ready, WizardState::Part1UnableToConnect, WizardState::Part1WrongDevice,
                        WizardState::Part2Ready, WizardState::Part2UnableToConnect, WizardState::Part2WrongBootLoader })
    {
        for (const auto& status : { engineStatus::verified, engineStatus::connected, engineStatus::unableToConnect })
        {
            SCOPED_TRACE (getStateName (state) + ": " + status.text);
            // The report follows the page change at once, before a timer tick could give a ready
            // page an engine of its own. With an engine, connected would start the part.
            wizard->setState (state);
            status.tellTo (*wizard);
            settle();

            EXPECT_EQ (wizard->getState(), state);
        }
    }
}

TEST_F (WizardPages, WhileAPartRunsOnlyWrongBootLoaderAndWrongDeviceChangeThePage)
{
    // The outcome decides, whatever the text: only the text is shown.
    const EngineStatus wrongDeviceInOtherWords { EngineOutcome::noResponse, "wrong device." };
    // The engine's own text is "Wrong device." with a full stop. An exact match on it would miss
    // this status, and a match that ignores case would wrongly leave the running page for the one
    // above.
    const EngineStatus anyTextOfAWrongDevice { EngineOutcome::wrongDevice, "Wrong device" };

    struct Case { WizardState running; EngineStatus status; WizardState expected; };
    // Failures such as noResponse, notHex and badCrc stay on the running page, which has no
    // button, so their text is all that tells the user.
    const Case cases[] = {
        { WizardState::Part1Running, engineStatus::erasing,          WizardState::Part1Running },
        { WizardState::Part1Running, engineStatus::programming,      WizardState::Part1Running },
        { WizardState::Part1Running, engineStatus::noResponse,       WizardState::Part1Running },
        { WizardState::Part1Running, engineStatus::notHex,           WizardState::Part1Running },
        { WizardState::Part1Running, engineStatus::unableToConnect,  WizardState::Part1Running },
        { WizardState::Part1Running, wrongDeviceInOtherWords,        WizardState::Part1Running },
        { WizardState::Part1Running, engineStatus::wrongBootLoader,  WizardState::Part1WrongBootLoader },
        { WizardState::Part1Running, engineStatus::wrongDevice,      WizardState::Part1WrongDevice },
        { WizardState::Part2Running, engineStatus::badCrc,           WizardState::Part2Running },
        { WizardState::Part2Running, engineStatus::noResponse,       WizardState::Part2Running },
        { WizardState::Part2Running, anyTextOfAWrongDevice,          WizardState::Part2WrongDevice },
        { WizardState::Part2Running, engineStatus::wrongBootLoader,  WizardState::Part2WrongBootLoader },
        { WizardState::Part2Running, engineStatus::wrongDevice,      WizardState::Part2WrongDevice },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (getStateName (c.running) + ": " + c.status.text);
        wizard->setState (c.running);
        c.status.tellTo (*wizard);
        settle();

        EXPECT_EQ (wizard->getState(), c.expected);
        // Checked for rows that change the page too: the switch to an error page must not replace
        // the text that caused it.
        EXPECT_EQ (wizard->getStatus(), c.status.text);   // shown as the page text
    }
}

TEST_F (WizardPages, EndOfAPartMovesOnOnlyFromARunningPage)
{
    struct Case { WizardState from; WizardState expected; };
    const Case cases[] = {
        { WizardState::Welcome,              WizardState::Welcome },
        { WizardState::Part1Ready,           WizardState::Part1Ready },
        { WizardState::Part1WrongDevice,     WizardState::Part1WrongDevice },
        { WizardState::Part2Ready,           WizardState::Part2Ready },
        { WizardState::Part2UnableToConnect, WizardState::Part2UnableToConnect },
        { WizardState::Part1Running,         WizardState::Part2Ready },
        { WizardState::Part2Running,         WizardState::Done },   // last: Done is final
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (getStateName (c.from));
        wizard->setState (c.from);
        // Stands in for the engine's timerCallback, which makes this call on its owner as its last
        // act. On a page where no part runs it must do nothing, or a stray call on Part2Ready
        // would skip part 2.
        wizard->partFinished();
        settle();

        EXPECT_EQ (wizard->getState(), c.expected);
        EXPECT_EQ (wizard->isUpdateFinished(), c.expected == WizardState::Done);
    }
}
