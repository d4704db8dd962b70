#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// One Tollwick per person and desktop: two copies would both open the unit's boot
// loader and each read the other's replies. The first start holds a lock that the
// system lets go of with the process, however it ends; a later start for the same
// person on the same desktop asks the holder to bring its window forward and ends.
// - Linux (SingleInstanceLinux.cpp): a listening socket in the abstract namespace,
//   named for the user and the X display; only a peer of the same user is heard.
// - Windows (SingleInstanceWindows.cpp): a mutex in the session's namespace, named
//   for the user's SID and the desktop, and two events of the same name to ask
//   and to answer.
class SingleInstance final
{
public:
    // Takes the lock, or has the copy that holds it bring its window forward. While
    // the lock is held, `bringForward` is called on the message thread for each later start.
    explicit SingleInstance (std::function<void()> bringForward);
    ~SingleInstance();

    // True when another copy runs for this person on this desktop and has brought its
    // window forward: this one has nothing to show and ends.
    bool anotherCopyRuns() const noexcept { return anotherCopy; }

private:
    struct Holder;
    std::unique_ptr<Holder> holder;   // while this copy holds the lock
    bool anotherCopy = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SingleInstance)
};
