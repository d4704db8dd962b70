#include "EngineHarness.h"
#include "SleepInhibitor.h"

#include <windows.h>

using virtualunit::Config;

namespace
{
    constexpr EXECUTION_STATE awake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
    constexpr EXECUTION_STATE mayRest = ES_CONTINUOUS;

    // The state last set. Windows keeps it per thread and tells it only to the
    // thread that set it; Wine keeps one for the whole process, which lets the
    // test see what the engine's worker set. A call without ES_CONTINUOUS leaves
    // a continuous state as it is.
    EXECUTION_STATE executionState()
    {
        return SetThreadExecutionState (0);
    }

    const std::string goodImage = ":020000041D00DD\r\n:0400000001020304F2\r\n:00000001ff\r\n";
}

TEST (SleepInhibitorWindowsTest, KeepsTheSystemAwakeUntilReleaseOrDestruction)
{
    {
        SleepInhibitor inhibitor;
        ASSERT_TRUE (inhibitor.acquire());
        EXPECT_TRUE (inhibitor.isHeld());
        EXPECT_EQ (executionState(), awake);

        inhibitor.release();
        EXPECT_FALSE (inhibitor.isHeld());
        EXPECT_EQ (executionState(), mayRest);

        ASSERT_TRUE (inhibitor.acquire());
        EXPECT_EQ (executionState(), awake);
    }

    EXPECT_EQ (executionState(), mayRest);
}

class InhibitedPartWindowsTest : public EngineTest
{
protected:
    void startSlowPart2()
    {
        SetThreadExecutionState (mayRest);
        Config config;
        config.startBootLoader = 2;
        config.eraseMs = 500;
        config.programMsPerRecord = 200;
        startWithText (config, false, goodImage);
        connectAndIdentify();
        ASSERT_TRUE (runUntil ([this] { return hasStatus ("Programming..."); }));
        ASSERT_EQ (executionState(), awake);
    }
};

TEST_F (InhibitedPartWindowsTest, TheWorkerKeepsTheSystemAwakeWhileProgrammingAndLetsGoWhenThePartEnds)
{
    startSlowPart2();
    ASSERT_TRUE (runUntil ([this] { return owner.finishes > 0; })) << lastStatus();
    EXPECT_TRUE (runUntil ([] { return executionState() == mayRest; }));
}

TEST_F (InhibitedPartWindowsTest, DestroyedMidProgrammingTheEngineLetsGo)
{
    startSlowPart2();
    owner.engine.reset();
    EXPECT_EQ (executionState(), mayRest);
}
