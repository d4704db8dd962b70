/*
 * Rests on a JUCE event that resets itself; an early signal stays set for the next wait.
 */
#include "TurnWait.h"

#include <juce_core/juce_core.h>

struct TurnWait::Native
{
    juce::WaitableEvent event;
};

TurnWait::TurnWait() : native (std::make_unique<Native>()) {}

TurnWait::~TurnWait() = default;

void TurnWait::wait()
{
    native->event.wait (1);
}

void TurnWait::wake()
{
    native->event.signal();
}
