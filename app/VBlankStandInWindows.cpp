/*
 * On Wine a 60 Hz timer makes each window paint what it has waiting; elsewhere the timer stays
 * null.
 */
#include "VBlankStandIn.h"

#include "RunningOnWine.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    // Hands every window's waiting repaints to Windows, as the vertical blank would.
    struct RepaintTimer final : juce::Timer
    {
        void timerCallback() override
        {
            // Counting down, with the null check, tolerates a window that goes away during a
            // repaint.
            for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
                if (auto* peer = juce::ComponentPeer::getPeer (i))
                    peer->performAnyPendingRepaintsNow();
        }
    };
}

VBlankStandIn::VBlankStandIn()
{
    if (! runningOnWine())
        return;

    timer = std::make_unique<RepaintTimer>();
    // A period of 1000 / 60, 16 in whole milliseconds.
    timer->startTimerHz (60);
}

VBlankStandIn::~VBlankStandIn() = default;
