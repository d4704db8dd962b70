#pragma once

#include <juce_core/juce_core.h>

// The threads of this process and the CPU time each has used, for telling what
// the engine's worker costs. Each platform reads them its own way.
juce::StringArray threadIds();

// User and system time of a thread of this process, in milliseconds.
double threadCpuMs (const juce::String& id);

// How often the thread has been switched out (each wait it slept in, and each
// preemption): its wake-ups. -1 where the platform does not count them.
int64_t threadSwitches (const juce::String& id);
