#include "VBlankStandIn.h"

#include <juce_events/juce_events.h>

// X11 windows repaint on JUCE's own timer.
VBlankStandIn::VBlankStandIn() = default;
VBlankStandIn::~VBlankStandIn() = default;
