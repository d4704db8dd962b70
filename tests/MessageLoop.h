#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// How long a test waits for what it expects: far beyond the slowest busy
// machine, and never spent by a test that passes.
constexpr int eventDeadlineMs = 60000;

// Runs the message loop until the condition holds; false at the deadline.
// Tests wait this way for what they expect, never for a fixed time.
inline bool runMessageLoopUntil (const std::function<bool()>& condition, double timeoutMs = eventDeadlineMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}
