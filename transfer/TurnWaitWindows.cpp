#include "TurnWait.h"

#include <windows.h>

// A waitable timer set 1 ms ahead ends the wait within the timer period that
// JUCE sets for the process (1 ms); a high-resolution timer, where Windows has
// one (Windows 10 1803 on), ends it closer still. An event beside it wakes the
// worker when it is told to stop.
namespace
{
    // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, newer than mingw-w64's headers.
    constexpr DWORD highResolutionTimer = 0x00000002;
}

struct TurnWait::Native
{
    HANDLE wakeEvent = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    HANDLE timer = createTimer();

    ~Native()
    {
        CloseHandle (timer);
        CloseHandle (wakeEvent);
    }

    static HANDLE createTimer()
    {
        if (auto* highResolution = CreateWaitableTimerExW (nullptr, nullptr, highResolutionTimer, TIMER_ALL_ACCESS))
            return highResolution;

        return CreateWaitableTimerW (nullptr, FALSE, nullptr);
    }
};

TurnWait::TurnWait() : native (std::make_unique<Native>()) {}

TurnWait::~TurnWait() = default;

void TurnWait::wait()
{
    LARGE_INTEGER due;
    due.QuadPart = -10000;   // 1 ms from now, in 100 ns units

    const HANDLE handles[] = { native->wakeEvent, native->timer };
    const bool timerSet = SetWaitableTimer (native->timer, &due, 0, nullptr, nullptr, FALSE) != 0;

    // The time-out only bounds the wait should the timer not be set.
    WaitForMultipleObjects (timerSet ? 2 : 1, handles, FALSE, timerSet ? 2 : 1);
}

void TurnWait::wake()
{
    SetEvent (native->wakeEvent);
}
