// Which device an engine opens when the bus holds two units, or a lone unit
// whose serial number may not be the one of part 1.

#include "EngineHarness.h"

#include <optional>

namespace
{
    struct ChoiceCase
    {
        const char* name;
        const char* serialNumbers[2];   // "": the unit reports none
        bool secondPresent;
        UnitChoice choice;
        std::optional<EngineOutcome> refusal;   // none: unit 1 is opened
    };

    void PrintTo (const ChoiceCase& c, std::ostream* os) { *os << c.name; }

    std::vector<virtualunit::Config> units (const char* const serialNumbers[2], bool secondPresent)
    {
        std::vector<virtualunit::Config> configs (2);
        configs[0].serialNumber = serialNumbers[0];
        configs[1].serialNumber = serialNumbers[1];
        configs[1].present = secondPresent;
        return configs;
    }
}

class UnitChoiceTest : public EngineTest,
                       public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P (UnitChoiceTest, ARefusedDeviceIsNeverOpenedAndTheRefusalStandsForGood)
{
    const auto& c = GetParam();
    virtualunit::reset (units (c.serialNumbers, c.secondPresent));
    owner.engine = std::make_unique<BootLoader> (&owner, 2, c.choice);

    ASSERT_TRUE (runUntil ([this] { return ! owner.statuses.isEmpty(); }));

    if (! c.refusal)
    {
        EXPECT_EQ (owner.outcomes, std::vector<EngineOutcome> { EngineOutcome::connected });
        EXPECT_EQ (virtualunit::counters (1).opens, 1);
        EXPECT_EQ (owner.engine->getSerialNumber(), c.serialNumbers[0]);
        return;
    }

    // Past the connection time-out: "Unable to connect" must not replace the reason.
    runFor (2500);
    EXPECT_EQ (owner.outcomes, std::vector<EngineOutcome> { *c.refusal });

    for (int unit : { 1, 2 })
    {
        EXPECT_EQ (virtualunit::counters (unit).opens, 0) << "unit " << unit;
        EXPECT_EQ (virtualunit::counters (unit).writes, 0) << "unit " << unit;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, UnitChoiceTest, ::testing::Values (
    ChoiceCase { "TwoUnits",                       { "", "" },     true,  { "", true },    EngineOutcome::severalUnits },
    ChoiceCase { "TwoUnitsOneOfThemPart1s",        { "A1", "B2" }, true,  { "A1", true },  EngineOutcome::severalUnits },
    // The unit's two boot loaders may report different serial numbers: another
    // one refuses a lone device only once a second unit has been seen.
    ChoiceCase { "AnotherSerialNumber",            { "B2", "" },   false, { "A1", true },  std::nullopt },
    ChoiceCase { "AnotherSerialNumberNotSettled",  { "B2", "" },   false, { "A1", false }, EngineOutcome::anotherUnit },
    ChoiceCase { "UnsettledLoneDevice",            { "", "" },     false, { "", false },   EngineOutcome::unitNotSettled },
    ChoiceCase { "UnsettledWithoutASerialNumber",  { "", "" },     false, { "A1", false }, EngineOutcome::unitNotSettled },
    ChoiceCase { "SettledBySerialNumber",          { "A1", "" },   false, { "A1", false }, std::nullopt },
    ChoiceCase { "NoSerialNumberReported",         { "", "" },     false, { "A1", true },  std::nullopt },
    ChoiceCase { "AnyLoneDevice",                  { "B2", "" },   false, { "", true },    std::nullopt }),
    [] (const auto& p) { return std::string (p.param.name); });

// Part 1's unit leaves the bus before part 2 and comes back on a new path: what
// else was on the bus as part 1 ended is what tells the wizard of another unit.
TEST_F (EngineTest, AnotherUnitOnTheBusAsPart1EndsIsNoted)
{
    for (const bool plugged : { false, true })
    {
        SCOPED_TRACE (plugged ? "a second unit plugged in mid-part" : "one unit");
        const char* const serialNumbers[] = { "", "" };
        virtualunit::reset (units (serialNumbers, false));
        owner.finishes = 0;
        owner.engine = std::make_unique<BootLoader> (&owner, 1);
        connectAndIdentify();

        if (plugged)
        {
            ASSERT_TRUE (runUntil ([] { return virtualunit::counters (1).commandWrites[3] >= 100; }));
            virtualunit::setPresent (true, 2);
        }

        ASSERT_TRUE (runUntil ([this] { return owner.finishes > 0; }, 180000)) << lastStatus();
        EXPECT_EQ (owner.engine->sawAnotherUnit(), plugged);
        EXPECT_EQ (virtualunit::counters (2).writes, 0);
        owner.engine.reset();
    }
}
