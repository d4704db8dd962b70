#pragma once

// Keeps the computer from sleeping while the unit's memory is being rewritten:
// a laptop that suspends half-way leaves a unit that must be updated again.
// On Linux it asks logind on the system bus for a blocking sleep and idle
// inhibitor and keeps the file descriptor that comes back; closing it lets the
// computer sleep again. Where no logind answers, nothing is held and the update
// goes on as before. On Windows it sets the thread's execution state to keep
// the system awake (SleepInhibitorWindows.cpp).
class SleepInhibitor final
{
public:
    SleepInhibitor() = default;
    ~SleepInhibitor();

    // True when an inhibitor is held afterwards. Waits at most timeoutMs for the
    // bus and logind together, so that a hung bus cannot stall the update.
    bool acquire();

    void release();

    bool isHeld() const noexcept  { return fd >= 0; }

    static constexpr int timeoutMs = 1000;

private:
    int fd = -1;   // logind's descriptor; on Windows, which hands out none, 0 while the request holds

    SleepInhibitor (const SleepInhibitor&) = delete;
    SleepInhibitor& operator= (const SleepInhibitor&) = delete;
};
