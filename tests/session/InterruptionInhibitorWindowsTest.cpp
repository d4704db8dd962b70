#include "EngineHarness.h"
#include "InterruptionInhibitor.h"

#include <windows.h>

#include <map>
#include <string>

using virtualunit::Config;

// Wine 8 keeps no block reasons: its ShutdownBlockReasonCreate does nothing and
// it has no ShutdownBlockReasonQuery. The test links its own two in place of
// user32's, keeping one reason per window and, as Windows, taking it only from
// the thread that made the window, so that it can read back what was asked for.
namespace
{
    std::map<HWND, std::wstring> blockReasons;   // the window's thread alone

    BOOL WINAPI createBlockReason (HWND window, LPCWSTR reason)
    {
        if (GetWindowThreadProcessId (window, nullptr) != GetCurrentThreadId())
        {
            SetLastError (ERROR_ACCESS_DENIED);
            return FALSE;
        }

        blockReasons[window] = reason;
        return TRUE;
    }

    BOOL WINAPI destroyBlockReason (HWND window)
    {
        if (GetWindowThreadProcessId (window, nullptr) != GetCurrentThreadId())
        {
            SetLastError (ERROR_ACCESS_DENIED);
            return FALSE;
        }

        return blockReasons.erase (window) > 0 ? TRUE : FALSE;
    }
}

extern "C"
{
    decltype (&ShutdownBlockReasonCreate) __imp_ShutdownBlockReasonCreate = createBlockReason;
    decltype (&ShutdownBlockReasonDestroy) __imp_ShutdownBlockReasonDestroy = destroyBlockReason;
}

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

TEST (InterruptionInhibitorWindowsTest, KeepsTheSystemAwakeUntilReleaseOrDestruction)
{
    {
        InterruptionInhibitor inhibitor;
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

// The engine's worker takes the inhibitor; the reason goes onto the window on
// the message thread, which made it.
class InhibitedPartWindowsTest : public EngineTest
{
protected:
    void SetUp() override
    {
        window = CreateWindowW (L"STATIC", L"Tollwick", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE (window, nullptr);
        InterruptionInhibitor::setWindow (window);
    }

    void TearDown() override
    {
        owner.engine.reset();
        InterruptionInhibitor::setWindow (nullptr);
        DestroyWindow (window);
        blockReasons.clear();
    }

    std::wstring blockReason() const
    {
        const auto found = blockReasons.find (window);
        return found == blockReasons.end() ? std::wstring() : found->second;
    }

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
        ASSERT_TRUE (InterruptionInhibitor::anyHeld());
        ASSERT_TRUE (runUntil ([this] { return ! blockReason().empty(); }));
        ASSERT_EQ (blockReason(), L"Firmware update in progress: keep the Ostralon connected");
    }

    HWND window = nullptr;
};

TEST_F (InhibitedPartWindowsTest, TheWorkerKeepsTheSystemAwakeWhileProgrammingAndLetsGoWhenThePartEnds)
{
    startSlowPart2();
    ASSERT_TRUE (runUntil ([this] { return owner.finishes > 0; })) << lastStatus();
    EXPECT_TRUE (runUntil ([] { return executionState() == mayRest; }));
    EXPECT_TRUE (runUntil ([this] { return blockReason().empty(); }));
    EXPECT_FALSE (InterruptionInhibitor::anyHeld());
}

TEST_F (InhibitedPartWindowsTest, DestroyedMidProgrammingTheEngineLetsGo)
{
    startSlowPart2();
    owner.engine.reset();
    EXPECT_EQ (executionState(), mayRest);
    EXPECT_FALSE (InterruptionInhibitor::anyHeld());
    EXPECT_EQ (blockReason(), L"");
}

TEST_F (InhibitedPartWindowsTest, NoReasonIsGivenBeforeTheEraseNorForAWrongBootLoader)
{
    Config config;
    config.startBootLoader = 2;
    startWithText (config, true, goodImage);
    connectAndIdentify();

    ASSERT_TRUE (runUntil ([this] { return hasStatus ("Wrong boot loader."); }));
    runFor (200);
    EXPECT_FALSE (InterruptionInhibitor::anyHeld());
    EXPECT_EQ (blockReason(), L"");
}
