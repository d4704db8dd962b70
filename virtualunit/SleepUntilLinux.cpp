/*
 * Waits by handing the moment to the standard library's sleep.
 */
#include "SleepUntil.h"

#include <thread>

namespace virtualunit
{
    void sleepUntil (std::chrono::steady_clock::time_point moment)
    {
        std::this_thread::sleep_until (moment);
    }
}
