#pragma once

#include "BootLoader.h"
#include "MessageLoop.h"
#include "VirtualUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

// Records what an engine reports, and can destroy the engine from inside
// partFinished as the wizard does.
class RecordingOwner final : public BootLoaderOwner
{
public:
    void setStatusText (EngineOutcome outcome, const juce::String& text) override;
    void setProgress (double value) override;
    void partFinished() override;

    std::vector<double> progressValues();

    std::unique_ptr<BootLoader> engine;
    bool destroyOnFinish = false;
    std::function<void (double)> onProgress;   // called on the worker thread, as the engine reports

    juce::StringArray statuses;           // message thread only
    std::vector<EngineOutcome> outcomes;  // beside them
    juce::String statusBeforeFinish;
    int finishes = 0;

private:
    std::mutex progressLock;
    std::vector<double> progress;
};

// A clock the test moves by hand, one that runs twenty times faster than real
// time so that 5 s attempt intervals pass in a quarter of a second, and one
// that stands still while the engine works and moves past any deadline once
// the engine waits for nothing but the clock.
struct TestClocks
{
    static std::atomic<uint32_t> manualMs;
    static uint32_t manual();
    static uint32_t fast();

    // The hand-moved clock, moved on by 5001 ms once the engine has read it
    // idleReads times in a row with no write reaching unit 1 in between. The
    // engine reads it once a turn, after it has taken what the unit sent, and
    // writes in the same turn whatever is due: so many turns without a write
    // mean that it waits for a deadline, however slow the machine.
    static uint32_t movedWhenIdle();
    static constexpr int idleReads = 200;
};

class EngineTest : public ::testing::Test
{
public:
    enum class Image { part1, part2 };

protected:
    // Resets the virtual unit, then builds an engine on it with the image.
    void start (const virtualunit::Config& config, Image image, BootLoader::Clock clock = BootLoader::steadyClockMs);
    void startWithText (const virtualunit::Config& config, bool part1, const std::string& hexText, BootLoader::Clock clock = BootLoader::steadyClockMs);

    // Runs the message loop until done() or the deadline passes.
    bool runUntil (const std::function<bool()>& done, int timeoutMs = eventDeadlineMs);
    void runFor (int ms);

    bool hasStatus (const juce::String& text) const  { return owner.statuses.contains (text); }
    bool hasOutcome (EngineOutcome outcome) const     { return std::find (owner.outcomes.begin(), owner.outcomes.end(), outcome) != owner.outcomes.end(); }
    juce::String lastStatus() const                   { return owner.statuses.isEmpty() ? juce::String() : owner.statuses[owner.statuses.size() - 1]; }
    int writesOf (BootCommand command) const          { return virtualunit::counters().commandWrites[static_cast<size_t> (command)]; }

    // With the hand-moved clock: moves it past each deadline as soon as an
    // attempt of the command has been written, until done() or the deadline
    // passes. After the last attempt the clock stands still: nothing waits for it.
    bool runAttemptsUntil (BootCommand command, int attempts, uint32_t intervalMs, const std::function<bool()>& done);

    // Waits for the connection, on which the engine asks the unit who it is.
    void connectAndIdentify();

    juce::ScopedJuceInitialiser_GUI juce;
    RecordingOwner owner;
    std::string fixtureText;
};
