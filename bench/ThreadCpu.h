#pragma once

#include <juce_core/juce_core.h>

// The threads of this process and the CPU time each has used, for telling what
// the engine's worker costs. Each platform reads them its own way.
juce::StringArray threadIds();

// User and system time of a thread of this process, in milliseconds.
double threadCpuMs (const juce::String& id);
