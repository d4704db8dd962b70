#include "StrandedEvents.h"

#include <juce_events/juce_events.h>

// Windows hands each window its messages as they come.
StrandedEvents::StrandedEvents() = default;
StrandedEvents::~StrandedEvents() = default;
