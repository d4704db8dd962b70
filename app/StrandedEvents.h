#pragma once

#include <memory>

namespace juce { class Timer; }

// JUCE on Linux reads X events when the X connection turns readable. A call that
// waits for the server's reply (the mouse's position, a window's property) also
// reads the events that came before the reply, into Xlib's queue, and there they
// wait, unread by JUCE, until something more arrives: a key let go at that moment
// would reach the window only with the next event, so Escape could leave the box
// that asks before leaving open. A timer looks for events so stranded and sends
// the program an event of its own, which wakes JUCE to read them all. On Windows
// it does nothing.
class StrandedEvents final
{
public:
    StrandedEvents();
    ~StrandedEvents();

private:
    std::unique_ptr<juce::Timer> timer;

    StrandedEvents (const StrandedEvents&) = delete;
    StrandedEvents& operator= (const StrandedEvents&) = delete;
};
