#include "WizardFixture.h"

#include <thread>

namespace
{
    using WizardState = MainContentComponent::WizardState;

    WizardState ready (int part)   { return part == 1 ? WizardState::Part1Ready : WizardState::Part2Ready; }
    WizardState running (int part) { return part == 1 ? WizardState::Part1Running : WizardState::Part2Running; }
    WizardState unable (int part)  { return part == 1 ? WizardState::Part1UnableToConnect : WizardState::Part2UnableToConnect; }

    int openHandles()
    {
        const auto c = virtualunit::counters();
        return c.opens - c.closes;
    }

    // The number of the last event of this kind in the unit's record, -1 if none.
    int lastEvent (const std::vector<virtualunit::Event>& events, virtualunit::EventKind kind, int command = 0)
    {
        for (auto i = static_cast<int> (events.size()) - 1; i >= 0; --i)
            if (events[static_cast<size_t> (i)].kind == kind && (command == 0 || events[static_cast<size_t> (i)].command == command))
                return i;

        return -1;
    }
}

//==============================================================================
// Parts 1 and 2 on the Ready page: part 2 is entered as part 1 leaves it, with the
// unit already on its second boot loader.
class WizardPart : public WizardTest,
                   public ::testing::WithParamInterface<int>
{
protected:
    int part() const { return GetParam(); }

    void restartUnit (virtualunit::Config config)
    {
        config.startBootLoader = part();
        virtualunit::reset (config);
    }

    void enterReady()
    {
        if (part() == 1)
            walkToPart1();
        else
            wizard->setState (WizardState::Part2Ready);
    }
};

INSTANTIATE_TEST_SUITE_P (BothParts, WizardPart, ::testing::Values (1, 2),
                          [] (const auto& p) { return "Part" + std::to_string (p.param); });

TEST_P (WizardPart, ReadyPageWithoutAUnitKeepsLookingWithoutComplaint)
{
    restartUnit (absent());
    enterReady();

    // Well past an engine's 2 s connection time-out: no "Unable to connect" page.
    runFor (connectTimeoutMs + 1500);
    EXPECT_EQ (wizard->getState(), ready (part()));
    EXPECT_NE (wizard->getBootLoader(), nullptr);

    // An engine that failed to open never looks again, so only a fresh one finds the unit.
    virtualunit::setPresent (true);
    EXPECT_TRUE (reaches (running (part())));
    EXPECT_EQ (virtualunit::counters().opens, 1);
}

TEST_P (WizardPart, ClickWithoutAUnitShowsUnableAfterTheTimeoutAndStopsRetrying)
{
    restartUnit (absent());
    enterReady();

    const auto clickedAt = juce::Time::getMillisecondCounterHiRes();
    click();
    ASSERT_TRUE (reaches (unable (part())));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - clickedAt, connectTimeoutMs - 100);
    EXPECT_EQ (button().getButtonText(), part() == 1 ? "RETRY PART 1" : "RETRY PART 2");

    // The automatic retries are over: a unit plugged in now is left alone ...
    virtualunit::setPresent (true);
    runFor (2500);
    EXPECT_EQ (wizard->getState(), unable (part()));
    EXPECT_EQ (virtualunit::counters().opens, 0);

    // ... until the retry button is clicked.
    click();
    EXPECT_TRUE (reaches (running (part())));
}

TEST_P (WizardPart, TwoQuickClicksLeaveExactlyOneEngineTheSecond)
{
    restartUnit (quick());
    enterReady();

    button().triggerClick();
    button().triggerClick();
    settle();
    const auto* second = wizard->getBootLoader();

    ASSERT_TRUE (reaches (running (part())));
    EXPECT_EQ (wizard->getBootLoader(), second);

    // One device open, and it is the last one opened that is asked to identify itself.
    ASSERT_TRUE (runUntil ([] { return virtualunit::counters().commandWrites[1] > 0; }));
    EXPECT_EQ (openHandles(), 1);
    const auto events = virtualunit::events();
    EXPECT_LT (lastEvent (events, virtualunit::EventKind::Close), lastEvent (events, virtualunit::EventKind::Open));
    EXPECT_LT (lastEvent (events, virtualunit::EventKind::Open), lastEvent (events, virtualunit::EventKind::Write, 1));
}

// The page texts a part's running page shows, in order: the first is read as the
// progress bar appears, before the page's first paint; the others as they change.
class RunningPageTexts final : private juce::ComponentListener
{
public:
    explicit RunningPageTexts (MainContentComponent& w) : wizard (w), bar (*w.findChildWithID ("progressBar"))
    {
        bar.addComponentListener (this);
    }

    ~RunningPageTexts() override { bar.removeComponentListener (this); }

    // Called between turns of the message loop.
    void look()
    {
        if (! texts.isEmpty() && wizard.getStatus() != texts.getReference (texts.size() - 1))
            texts.add (wizard.getStatus());
    }

    juce::StringArray texts;

private:
    void componentVisibilityChanged (juce::Component& c) override
    {
        if (c.isVisible() && texts.isEmpty())
            texts.add (wizard.getStatus());
    }

    MainContentComponent& wizard;
    juce::Component& bar;
};

TEST_P (WizardPart, TheRunningPageOpensWithCheckingDeviceBeforeTheEnginesFirstText)
{
    auto config = quick();
    config.eraseMs = 300;   // "Erasing..." stays long enough to be seen
    restartUnit (config);
    RunningPageTexts page (*wizard);
    enterReady();

    // The engine's first status starts the part, and the page shows its text from there on.
    ASSERT_TRUE (runUntil ([&] { page.look(); return wizard->getStatus() == "Programming..."; })) << wizard->getStatus();
    EXPECT_EQ (page.texts.joinIntoString (" | "), "Checking device... | Erasing... | Programming...");
    EXPECT_EQ (wizard->getState(), running (part()));
}

TEST_P (WizardPart, AnUnansweredIdentifyIsSent30Times200msApartUnderCheckingDevice)
{
    auto config = quick();
    config.dropReplies.every = 1;
    restartUnit (config);
    RunningPageTexts page (*wizard);
    const auto enteredAt = BootLoader::steadyClockMs();
    enterReady();

    ASSERT_TRUE (runUntil ([&] { page.look(); return wizard->getStatus() == "There was no response from device"; }))
        << wizard->getStatus();
    EXPECT_EQ (page.texts.joinIntoString (" | "), "Checking device... | There was no response from device");
    EXPECT_EQ (wizard->getState(), running (part()));

    // 29 intervals of 200 ms on the engine's clock at the least; how soon after
    // them the text comes is for the timing bench to measure.
    EXPECT_GE (BootLoader::steadyClockMs() - enteredAt, 29u * 200u);

    // Nothing further: the engine waits, and the page with it.
    runFor (500);
    EXPECT_EQ (virtualunit::counters().commandWrites[1], 30);
    EXPECT_EQ (virtualunit::counters().writes, 30);
    EXPECT_EQ (virtualunit::counters().opens, 1);
}

//==============================================================================
// A unit that answers Identify with the wrong boot-loader number or device code.
struct WrongUnit
{
    const char* name;
    int part;
    int deviceCode;
    int reportedBootLoader;
    WizardState page;
    const char* retryText;
};

void PrintTo (const WrongUnit& c, std::ostream* os) { *os << c.name; }

class WizardWrongUnit : public WizardTest,
                        public ::testing::WithParamInterface<WrongUnit>
{
};

INSTANTIATE_TEST_SUITE_P (Cases, WizardWrongUnit, ::testing::Values (
    WrongUnit { "Part1BootLoader2", 1, 7, 2, WizardState::Part1WrongBootLoader, "RETRY PART 1" },
    WrongUnit { "Part1OtherDevice", 1, 9, 0, WizardState::Part1WrongDevice,     "RETRY PART 1" },
    WrongUnit { "Part2BootLoader1", 2, 7, 1, WizardState::Part2WrongBootLoader, "RETRY PART 2" },
    WrongUnit { "Part2OtherDevice", 2, 9, 0, WizardState::Part2WrongDevice,     "RETRY PART 2" }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_P (WizardWrongUnit, LeadsToItsPageAndRetryReplacesTheEngine)
{
    const auto& c = GetParam();
    auto config = quick();
    config.startBootLoader = c.part;
    config.deviceCode = c.deviceCode;
    config.reportedBootLoader = c.reportedBootLoader;
    virtualunit::reset (config);

    if (c.part == 1)
        walkToPart1();
    else
        wizard->setState (WizardState::Part2Ready);

    click();
    ASSERT_TRUE (reaches (c.page));
    EXPECT_EQ (button().getButtonText(), c.retryText);
    EXPECT_EQ (virtualunit::counters().commandWrites[2], 0);   // never erased

    // The engine stays, idle, until the retry replaces it.
    EXPECT_NE (wizard->getBootLoader(), nullptr);
    EXPECT_EQ (openHandles(), 1);

    click();
    ASSERT_TRUE (runUntil ([] { return virtualunit::counters().commandWrites[1] >= 2; }));
    EXPECT_TRUE (reaches (c.page));
    EXPECT_EQ (virtualunit::counters().opens, 2);
    EXPECT_EQ (openHandles(), 1);
}

//==============================================================================
// A whole update from START, on a healthy unit, on one whose replies are
// dropped (each costs the command's retry interval) or split over two reads,
// and on one that restarts as boot loader 2 before its ReadCrc reply is out.
struct UpdateRun
{
    const char* name;
    virtualunit::Selector dropReplies;
    virtualunit::Selector splitReplies;
    bool restartBeforeCrcReply = false;
};

void PrintTo (const UpdateRun& run, std::ostream* os) { *os << run.name; }

class WizardWholeUpdate : public WizardTest,
                          public ::testing::WithParamInterface<UpdateRun>
{
};

INSTANTIATE_TEST_SUITE_P (Units, WizardWholeUpdate, ::testing::Values (
    UpdateRun { "Healthy", {}, {} },
    // The first Identify reply, then one Program reply in each part.
    UpdateRun { "DroppedAndSplitReplies", { 1, 7000 }, { 0, 3 } },
    UpdateRun { "CrcReplyLostAsTheUnitRestarts", {}, {}, true }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_P (WizardWholeUpdate, TakesTheUnitThroughBothPartsFromStartToDone)
{
    auto config = quick();
    config.dropReplies = GetParam().dropReplies;
    config.splitReplies = GetParam().splitReplies;
    config.restartBeforeCrcReply = GetParam().restartBeforeCrcReply;
    virtualunit::reset (config);

    walkToPart1();

    // Part 1 starts by itself on the timer's first tick.
    ASSERT_TRUE (reaches (WizardState::Part1Running));
    ASSERT_TRUE (reaches (WizardState::Part2Ready)) << wizard->getStatus();

    EXPECT_EQ (wizard->getBootLoader(), nullptr);
    EXPECT_FALSE (child ("progressBar").isVisible());
    EXPECT_TRUE (virtualunit::compareFlash (1, HexImage::ofPart (1).text(), HexImage::ofPart (1).size).equal);

    // Part 2 starts by itself, a timer period after its page, without a click:
    // its engine opens the unit about a second after part 1's ReadCrc,
    // which went out before that page came.
    ASSERT_TRUE (reaches (WizardState::Part2Running));
    const auto events = virtualunit::events();
    const auto readCrc = lastEvent (events, virtualunit::EventKind::Write, 4);
    const auto open = lastEvent (events, virtualunit::EventKind::Open);
    ASSERT_GE (readCrc, 0);
    ASSERT_GT (open, readCrc);
    EXPECT_GE (events[static_cast<size_t> (open)].atMs - events[static_cast<size_t> (readCrc)].atMs, 900.0);

    ASSERT_TRUE (reaches (WizardState::Done)) << wizard->getStatus();
    EXPECT_TRUE (wizard->isUpdateFinished());
    EXPECT_EQ (button().getButtonText(), "EXIT");

    // The engine that called in the end goes on the update that follows.
    EXPECT_TRUE (runUntil ([this] { return wizard->getBootLoader() == nullptr; }));
    EXPECT_EQ (openHandles(), 0);

    for (int number : { 1, 2 })
    {
        SCOPED_TRACE (number);
        const auto image = HexImage::ofPart (number);
        const auto comparison = virtualunit::compareFlash (number, image.text(), image.size);
        EXPECT_TRUE (comparison.equal) << comparison.difference;
    }

    EXPECT_EQ (virtualunit::state(), virtualunit::UnitState::Application);
    EXPECT_EQ (virtualunit::counters().violations, 0);
    EXPECT_EQ (virtualunit::counters().commandWrites[4], 1) << "ReadCrc, sent once";
}

TEST_F (WizardTest, ABadCrcKeepsPart1OnItsPageAndPart2NeverStarts)
{
    auto config = quick();
    config.reportBadCrc = true;
    virtualunit::reset (config);

    walkToPart1();
    ASSERT_TRUE (reaches (WizardState::Part1Running));
    ASSERT_TRUE (runUntil ([this] { return wizard->getStatus().startsWith ("CRC: "); })) << wizard->getStatus();

    // Boot loader 2 is back on the bus by now; nothing may go on to it.
    runFor (2500);
    EXPECT_EQ (wizard->getState(), WizardState::Part1Running);
    EXPECT_EQ (wizard->getStatus(), "CRC: -1.18");
    EXPECT_EQ (virtualunit::state(), virtualunit::UnitState::BootLoader2);
    EXPECT_EQ (virtualunit::counters().commandWrites[1], 1) << "Identify of part 1 only";
}

//==============================================================================
TEST_F (WizardTest, DestroyingTheWizardMidTransferStopsTheEngineAndClosesTheDevice)
{
    walkToPart1();
    ASSERT_TRUE (reaches (WizardState::Part1Running));
    ASSERT_TRUE (runUntil ([this] { return wizard->getProgress() > 0.05; }));

    wizard.reset();

    // Closed before the destructor returned, and nothing is sent after it.
    EXPECT_EQ (openHandles(), 0);
    EXPECT_GE (virtualunit::counters().exits, 1);
    const auto writes = virtualunit::counters().writes;
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    EXPECT_EQ (virtualunit::counters().writes, writes);

    // Nothing is rolled back: the unit waits, half-written, in its first boot loader.
    EXPECT_EQ (virtualunit::state(), virtualunit::UnitState::BootLoader1);
    EXPECT_FALSE (virtualunit::compareFlash (1, HexImage::ofPart (1).text(), HexImage::ofPart (1).size).equal);
}
