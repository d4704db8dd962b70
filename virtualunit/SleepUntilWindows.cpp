#include "SleepUntil.h"

#include <windows.h>

namespace virtualunit
{
    namespace
    {
        // CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, newer than mingw-w64's headers.
        constexpr DWORD highResolutionTimer = 0x00000002;

        struct Timer
        {
            HANDLE handle = CreateWaitableTimerExW (nullptr, nullptr, highResolutionTimer, TIMER_ALL_ACCESS);

            Timer()
            {
                if (handle == nullptr)
                    handle = CreateWaitableTimerW (nullptr, TRUE, nullptr);
            }

            ~Timer()  { CloseHandle (handle); }
        };

        // A timed wait can end this much late (Wine's end at the next millisecond
        // of its own clock and then some), so the last stretch is watched on the clock.
        constexpr auto lateness = std::chrono::microseconds (1500);
    }

    // The unit stands in for a USB stack that completes a transfer at its frame,
    // to the microsecond; a thread of Windows cannot wake that closely.
    void sleepUntil (std::chrono::steady_clock::time_point moment)
    {
        thread_local Timer timer;
        const auto wakeAt = moment - lateness;

        if (const auto ahead = wakeAt - std::chrono::steady_clock::now(); ahead.count() > 0)
        {
            LARGE_INTEGER due;
            due.QuadPart = -std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>> (ahead).count();

            if (SetWaitableTimer (timer.handle, &due, 0, nullptr, nullptr, FALSE) != 0)
                WaitForSingleObject (timer.handle, INFINITE);
        }

        while (std::chrono::steady_clock::now() < moment)
            YieldProcessor();
    }
}
