#pragma once

#include <chrono>
#include <memory>
#include <mutex>

namespace virtualunit
{
    // Where a read that waits for input rests: until the moment, or until the
    // unit queues a report or leaves the bus, whichever comes first. On Linux a
    // condition variable (InputSignalLinux.cpp); on Windows an event waited for with
    // a time-out in milliseconds (InputSignalWindows.cpp), as hidapi's own read
    // waits there, since a timed wait on a condition variable under mingw-w64's
    // threads lasts more than twice as long as asked.
    class InputSignal final
    {
    public:
        InputSignal();
        ~InputSignal();

        // Called and returns with the unit's lock held; it is let go while waiting.
        void waitUntil (std::unique_lock<std::mutex>& held, std::chrono::steady_clock::time_point moment);

        // Wakes every waiting read; one that is about to wait returns at once.
        void notify();

    private:
        struct Native;
        std::unique_ptr<Native> native;

        InputSignal (const InputSignal&) = delete;
        InputSignal& operator= (const InputSignal&) = delete;
    };
}
