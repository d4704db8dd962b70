#pragma once

#include <chrono>

namespace virtualunit
{
    // Sleeps until the moment, to well under a millisecond: the unit's USB frames
    // are 1 ms apart. On Linux the standard library's sleep does that
    // (SleepUntilLinux.cpp); under mingw-w64's threads it lasts at least a whole
    // timer period beyond what is asked, so Windows waits on a high-resolution
    // timer instead (SleepUntilWindows.cpp).
    void sleepUntil (std::chrono::steady_clock::time_point moment);
}
