#pragma once

#include <glib.h>
#include <juce_events/juce_events.h>

#include <map>
#include <vector>

// Runs GLib's default main context from JUCE's message loop, where the
// accessibility bus's connection lives: the loop watches the context's file
// descriptors and a timer its next time-out, so the context runs as soon as it
// has work, and never blocks the loop.
class GLibPump final : private juce::Timer
{
public:
    GLibPump();
    ~GLibPump() override;

    // Dispatches whatever is ready, then watches what the context waits for next.
    void pump();

private:
    void timerCallback() override;
    void watch (const std::vector<GPollFD>&);

    std::map<int, gushort> watched;   // file descriptor, and the events asked for
    bool held = false;
    bool pumping = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GLibPump)
};
