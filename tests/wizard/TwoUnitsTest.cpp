// Two units in update mode at once: the wizard on the real message loop, with
// the virtual unit simulating both, each with its own flash and serial number.
// Each row plugs and unplugs units at chosen moments and checks, byte for byte,
// which unit's memory changed, and what the pages said on the way.

#include "MainContentComponent.h"
#include "MessageLoop.h"
#include "VirtualUnit.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
    using WizardState = MainContentComponent::WizardState;

    enum class Act
    {
        Walk,       // START, NEXT, CONTINUE: part 1 is looked for
        Plug,
        Unplug,
        Click
    };

    struct Step
    {
        Act act;
        int unit = 0;                       // for Plug and Unplug
        int afterProgramPackets = 0;        // Plug waits until unit 1 has taken this many Program packets
        std::optional<WizardState> page;    // waited for after the act, and told anew if it was already shown;
                                            // none: the next step follows at once
    };

    enum class Memory
    {
        Untouched,      // nothing was ever written to the unit
        Updated         // both boot loaders hold exactly their images
    };

    struct Row
    {
        const char* name;
        const char* serialNumbers[2];       // "": the unit reports none
        bool presentAtStart[2];
        int startBootLoader[2];
        std::vector<Step> steps;
        Memory memory[2];
        int reenumerationMs = 50;
        const char* bootLoader2SerialNumbers[2] = { "", "" };   // "": as boot loader 1's
    };

    void PrintTo (const Row& row, std::ostream* os) { *os << row.name; }

    Step act (Act a, int unit, std::optional<WizardState> page = {}) { return { a, unit, 0, page }; }
    Step then (Act a, WizardState page)                              { return { a, 0, 0, page }; }

    // The rows. Where no serial number settles which unit a lone device is,
    // part 2 waits for a click once a second unit has been seen.
    const Row rows[] = {
        { "TwoPresentWhenPart1WouldStart", { "", "" }, { true, true }, { 1, 1 },
          { then (Act::Walk, WizardState::Part1SeveralUnits),
            then (Act::Click, WizardState::Part1SeveralUnits),
            act (Act::Unplug, 2, WizardState::Part2UnsettledUnit),
            then (Act::Click, WizardState::Done) },
          { Memory::Updated, Memory::Untouched } },

        { "TwoPresentWhenPart1WouldStartWithSerialNumbers", { "A1", "B2" }, { true, true }, { 1, 1 },
          { then (Act::Walk, WizardState::Part1SeveralUnits),
            act (Act::Unplug, 1, WizardState::Done) },
          { Memory::Untouched, Memory::Updated } },

        { "SecondPluggedInWhilePart1Runs", { "", "" }, { true, false }, { 1, 1 },
          { { Act::Walk, 0, 0, WizardState::Part1Running },
            { Act::Plug, 2, 2000, WizardState::Part2SeveralUnits },
            act (Act::Unplug, 2, WizardState::Part2UnsettledUnit),
            then (Act::Click, WizardState::Done) },
          { Memory::Updated, Memory::Untouched } },

        { "SecondPluggedInWhilePart1RunsWithSerialNumbers", { "A1", "B2" }, { true, false }, { 1, 1 },
          { { Act::Walk, 0, 0, WizardState::Part1Running },
            { Act::Plug, 2, 2000, WizardState::Part2SeveralUnits },
            act (Act::Unplug, 2, WizardState::Done) },
          { Memory::Updated, Memory::Untouched } },

        // Part 1's unit is off the bus for 1.5 s between its boot loaders, so the
        // other is alone at part 2's first look: only what was seen as part 1
        // ended keeps part 2 from starting on it by itself.
        { "SecondPluggedInWhilePart1RunsAloneAtPart2sFirstLook", { "", "" }, { true, false }, { 1, 2 },
          { { Act::Walk, 0, 0, WizardState::Part1Running },
            { Act::Plug, 2, 2000, WizardState::Part2SeveralUnits },
            act (Act::Unplug, 2, WizardState::Part2UnsettledUnit),
            then (Act::Click, WizardState::Done) },
          { Memory::Updated, Memory::Untouched }, 1500 },

        // The other unit waits in its second boot loader, which part 2's Identify would accept.
        { "OtherUnitAloneAtPart2", { "A1", "B2" }, { true, false }, { 1, 2 },
          { then (Act::Walk, WizardState::Part2Ready),
            act (Act::Plug, 2, WizardState::Part2SeveralUnits),
            act (Act::Unplug, 1, WizardState::Part2OtherUnit),
            act (Act::Unplug, 2),
            act (Act::Plug, 1, WizardState::Done) },
          { Memory::Updated, Memory::Untouched } },

        // The unit's boot loaders may report different serial numbers: alone, part 2 goes on by itself.
        { "BootLoader2ReportsAnotherSerialNumber", { "A1", "B1" }, { true, false }, { 1, 1 },
          { then (Act::Walk, WizardState::Done) },
          { Memory::Updated, Memory::Untouched }, 50, { "A2", "" } },

        // Once a second unit has been seen, the owner's click settles it.
        { "BootLoader2ReportsAnotherSerialNumberAfterASecondUnit", { "A1", "B1" }, { true, false }, { 1, 1 },
          { { Act::Walk, 0, 0, WizardState::Part1Running },
            { Act::Plug, 2, 2000, WizardState::Part2SeveralUnits },
            act (Act::Unplug, 2, WizardState::Part2OtherUnit),
            then (Act::Click, WizardState::Done) },
          { Memory::Updated, Memory::Untouched }, 50, { "A2", "" } },
    };

    // The pages that refuse to write, and the line each says, red or not.
    const char* refusalLine (WizardState state)
    {
        switch (state)
        {
            case WizardState::Part1SeveralUnits:
            case WizardState::Part2SeveralUnits:  return "More than one Ostralon is in update mode.";
            case WizardState::Part2OtherUnit:     return "This Ostralon reports another serial number than the one updated in part 1.";
            case WizardState::Part2UnsettledUnit: return "Another Ostralon was connected during the update.";
            default:                              return nullptr;
        }
    }
}

class TwoUnits : public ::testing::TestWithParam<Row>
{
protected:
    void SetUp() override
    {
        const auto& row = GetParam();
        std::vector<virtualunit::Config> units (2);

        for (size_t i = 0; i < 2; ++i)
        {
            units[i].serialNumber = row.serialNumbers[i];
            units[i].present = row.presentAtStart[i];
            units[i].startBootLoader = row.startBootLoader[i];
            units[i].bootLoader2SerialNumber = row.bootLoader2SerialNumbers[i];
            units[i].reenumerationMs = row.reenumerationMs;
        }

        virtualunit::reset (units);
        wizard = std::make_unique<MainContentComponent>();
        wizard->setAnnouncer ([this] (const juce::String& text, MainContentComponent::Priority priority)
        {
            announced.push_back ({ text, priority });
        });
    }

    void TearDown() override
    {
        wizard.reset();
        virtualunit::reset();
    }

    // Runs the message loop until the condition holds, and checks after every
    // turn that no unit took a command while the other was on the bus too,
    // beyond the Program packets of a part already under way.
    bool runUntil (const std::function<bool()>& condition)
    {
        return runMessageLoopUntil ([&]
        {
            checkNoPartStartedBesideAnotherUnit();
            return condition();
        });
    }

    void checkNoPartStartedBesideAnotherUnit()
    {
        const bool both = onBus (1) && onBus (2);
        const int identifies = virtualunit::counters (1).commandWrites[1] + virtualunit::counters (2).commandWrites[1];

        if (both)
        {
            EXPECT_EQ (identifies, identifiesSeen) << "an Identify went out with two units on the bus";
        }

        identifiesSeen = identifies;
    }

    static bool onBus (int unit)
    {
        const auto s = virtualunit::state (unit);
        return s == virtualunit::UnitState::BootLoader1 || s == virtualunit::UnitState::BootLoader2;
    }

    void perform (const Step& step)
    {
        auto& button = *dynamic_cast<juce::Button*> (wizard->findChildWithID ("actionButton"));

        switch (step.act)
        {
            case Act::Walk:
                for (int i = 0; i < 3; ++i)
                    click (button);
                break;

            case Act::Plug:
                if (step.afterProgramPackets > 0)
                {
                    ASSERT_TRUE (runUntil ([&] { return virtualunit::counters (1).commandWrites[3] >= step.afterProgramPackets; }));
                }

                virtualunit::setPresent (true, step.unit);
                break;

            case Act::Unplug:
                virtualunit::setPresent (false, step.unit);
                break;

            case Act::Click:
                click (button);
                break;
        }
    }

    void click (juce::Button& button)
    {
        ASSERT_TRUE (button.isVisible()) << "no button on " << getStateName (wizard->getState());
        button.triggerClick();
        bool delivered = false;
        juce::MessageManager::callAsync ([&delivered] { delivered = true; });
        ASSERT_TRUE (runUntil ([&delivered] { return delivered; }));
    }

    // A refusal page is read out at once, its line among the others, as an error page is.
    void checkAnnounced (WizardState page)
    {
        const auto* line = refusalLine (page);

        if (line == nullptr)
            return;

        ASSERT_FALSE (announced.empty());
        EXPECT_TRUE (announced.back().text.contains (line)) << announced.back().text;
        EXPECT_EQ (announced.back().priority, MainContentComponent::Priority::high);
        EXPECT_TRUE (wizard->getDescription().contains (line)) << wizard->getDescription();
    }

    void checkMemory (int unit, Memory memory)
    {
        SCOPED_TRACE ("unit " + std::to_string (unit));

        if (memory == Memory::Untouched)
        {
            EXPECT_EQ (virtualunit::counters (unit).writes, 0);
            EXPECT_TRUE (virtualunit::flash (1, unit).empty());
            EXPECT_TRUE (virtualunit::flash (2, unit).empty());
            return;
        }

        for (int part : { 1, 2 })
        {
            const auto image = HexImage::ofPart (part);
            const auto comparison = virtualunit::compareFlash (part, image.text(), image.size, unit);
            EXPECT_TRUE (comparison.equal) << "part " << part << ": " << comparison.difference;
        }

        EXPECT_EQ (virtualunit::state (unit), virtualunit::UnitState::Application);
        EXPECT_EQ (virtualunit::counters (unit).violations, 0);
    }

    struct Announcement
    {
        juce::String text;
        MainContentComponent::Priority priority;
    };

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    std::unique_ptr<MainContentComponent> wizard;
    std::vector<Announcement> announced;
    int identifiesSeen = 0;
};

INSTANTIATE_TEST_SUITE_P (Rows, TwoUnits, ::testing::ValuesIn (rows),
                          [] (const auto& p) { return std::string (p.param.name); });

TEST_P (TwoUnits, OnlyTheUnitThatTookPart1IsWrittenAndThePagesSayWhy)
{
    const auto& row = GetParam();

    for (size_t i = 0; i < row.steps.size(); ++i)
    {
        const auto& step = row.steps[i];
        SCOPED_TRACE ("step " + std::to_string (i + 1));
        const auto before = wizard->getState();
        const auto told = announced.size();
        perform (step);

        if (! step.page)
            continue;

        ASSERT_TRUE (runUntil ([&] { return wizard->getState() == *step.page && (before != *step.page || announced.size() > told); }))
            << "on " << getStateName (wizard->getState()) << ", not "
            << getStateName (*step.page) << "; status " << wizard->getStatus();
        checkAnnounced (*step.page);
    }

    checkMemory (1, row.memory[0]);
    checkMemory (2, row.memory[1]);
}
