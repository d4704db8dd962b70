#pragma once

#include <memory>

// The engine's worker rests for at most 1 ms after a read that failed at once
// (the device has gone), so that its loop never spins, and not at all once it
// is told to stop. Each platform keeps that bound with its own primitive:
// JUCE's event on Linux (TurnWaitLinux.cpp); on Windows a waitable timer
// (TurnWaitWindows.cpp), since a timed wait on a condition variable under
// mingw-w64's threads lasts more than twice as long as asked.
class TurnWait final
{
public:
    TurnWait();
    ~TurnWait();

    // Returns after about 1 ms, or at once when woken.
    void wait();

    // From any thread: the wait in progress, or else the next one, returns at once.
    void wake();

private:
    struct Native;
    std::unique_ptr<Native> native;

    TurnWait (const TurnWait&) = delete;
    TurnWait& operator= (const TurnWait&) = delete;
};
