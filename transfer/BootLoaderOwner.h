#pragma once

#include <juce_core/juce_core.h>

// What an engine reports to the one who made it; the wizard implements it.
class BootLoaderOwner
{
public:
    virtual ~BootLoaderOwner() = default;

    // Message thread, from the engine's timer, each time the status text changes.
    virtual void setStatusText (const juce::String& text) = 0;

    // Worker thread, after each answered Program packet: 0.0 to 1.0.
    virtual void setProgress (double progress) = 0;

    // Message thread, as the last act of the engine's timer callback: the part is
    // over and the owner may destroy the engine inside this call.
    virtual void partFinished() = 0;
};
