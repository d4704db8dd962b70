#pragma once

#include "BootLoader.h"

#include <atomic>
#include <chrono>

// Records what an engine reports, each with when, in milliseconds since a
// chosen moment (the virtual unit's reset, as its events are timed).
struct BenchOwner final : BootLoaderOwner
{
    using Clock = std::chrono::steady_clock;

    explicit BenchOwner (Clock::time_point sinceWhen = Clock::now()) : since (sinceWhen) {}

    void setStatusText (EngineOutcome told, const juce::String& text) override
    {
        outcome = told;
        last = text;
        lastAtMs = now();
    }

    void setProgress (double value) override   { progress = value; }
    void partFinished() override               { finishedAtMs = now(); finished = true; }

    double now() const   { return std::chrono::duration<double, std::milli> (Clock::now() - since).count(); }

    Clock::time_point since;
    EngineOutcome outcome = EngineOutcome::connected;
    juce::String last;                  // empty until the first status
    double lastAtMs = 0;
    double finishedAtMs = 0;
    bool finished = false;
    std::atomic<double> progress { 0 };   // told on the worker thread
};
