#include "InputSignal.h"

#include <windows.h>

#include <algorithm>

namespace virtualunit
{
    struct InputSignal::Native
    {
        // Manual reset: every waiting read wakes, and each clears it before it looks again.
        HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);

        ~Native()  { CloseHandle (event); }
    };

    InputSignal::InputSignal() : native (std::make_unique<Native>()) {}

    InputSignal::~InputSignal() = default;

    // A notification between the reader's look at its queue and its wait leaves
    // the event set, and the wait returns at once.
    void InputSignal::waitUntil (std::unique_lock<std::mutex>& held, std::chrono::steady_clock::time_point moment)
    {
        const auto ahead = std::chrono::ceil<std::chrono::milliseconds> (moment - std::chrono::steady_clock::now()).count();
        const auto timeout = static_cast<DWORD> (std::clamp<long long> (ahead, 0, 3600000));

        held.unlock();
        WaitForSingleObject (native->event, timeout);
        held.lock();
        ResetEvent (native->event);
    }

    void InputSignal::notify()
    {
        SetEvent (native->event);
    }
}
