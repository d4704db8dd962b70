#include "InputSignal.h"

#include <condition_variable>

namespace virtualunit
{
    struct InputSignal::Native
    {
        std::condition_variable changed;
    };

    InputSignal::InputSignal() : native (std::make_unique<Native>()) {}

    InputSignal::~InputSignal() = default;

    // The condition is notified under the unit's lock, so no notification falls
    // between the reader's look at its queue and its wait.
    void InputSignal::waitUntil (std::unique_lock<std::mutex>& held, std::chrono::steady_clock::time_point moment)
    {
        native->changed.wait_until (held, moment);
    }

    void InputSignal::notify()
    {
        native->changed.notify_all();
    }
}
