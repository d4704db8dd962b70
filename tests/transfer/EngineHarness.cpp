/*
 * Drives a BootLoader against the virtual unit and records what it reports. EngineTest resets the
 * unit, builds the engine into the owner and runs the message loop until a condition holds, while
 * the engine reports back through RecordingOwner. Progress arrives on a worker thread, so that
 * list alone has a lock; the status texts belong to the message thread.
 */
#include "EngineHarness.h"

void RecordingOwner::setStatusText (EngineOutcome outcome, const juce::String& text)
{
    statuses.add (text);
    outcomes.push_back (outcome);
}

void RecordingOwner::setProgress (double value)
{
    {
        const std::lock_guard<std::mutex> guard (progressLock);
        progress.push_back (value);
    }

    // Called after the lock is released: std::mutex is not recursive, so a callback that asked for
    // progressValues would otherwise block itself.
    if (onProgress)
        onProgress (value);
}

void RecordingOwner::partFinished()
{
    ++finishes;
    statusBeforeFinish = statuses.isEmpty() ? juce::String() : statuses[statuses.size() - 1];

    if (destroyOnFinish)
        engine.reset();
}

std::vector<double> RecordingOwner::progressValues()
{
    const std::lock_guard<std::mutex> guard (progressLock);
    return progress;
}

//==============================================================================
std::atomic<uint32_t> TestClocks::manualMs { 1000 };

uint32_t TestClocks::manual()
{
    return manualMs.load();
}

uint32_t TestClocks::fast()
{
    return juce::Time::getMillisecondCounter() * 20u;
}

uint32_t TestClocks::movedWhenIdle()
{
    static std::atomic<int> writesSeen { -1 };
    static std::atomic<int> idle { 0 };
    const int writes = virtualunit::counters().writes;

    if (writes != writesSeen.exchange (writes))
        idle = 0;
    else if (++idle >= idleReads)
    {
        // The 200th quiet read already returns the moved time. Counting then starts over, so the
        // next move takes 200 more.
        idle = 0;
        manualMs += 5001;
    }

    return manualMs.load();
}

//==============================================================================
void EngineTest::start (const virtualunit::Config& config, Image image, BootLoader::Clock clock)
{
    virtualunit::reset (config);
    owner.engine = std::make_unique<BootLoader> (&owner, image == Image::part1 ? 1 : 2, UnitChoice {}, clock);
}

void EngineTest::startWithText (const virtualunit::Config& config, bool part1, const std::string& hexText, BootLoader::Clock clock)
{
    fixtureText = hexText;
    virtualunit::reset (config);
    owner.engine = std::make_unique<BootLoader> (&owner, part1 ? 1 : 2, HexImage { fixtureText.data(), fixtureText.size() }, UnitChoice {}, clock);
}

bool EngineTest::runUntil (const std::function<bool()>& done, int timeoutMs)
{
    return runMessageLoopUntil (done, timeoutMs);
}

void EngineTest::runFor (int ms)
{
    runUntil ([] { return false; }, ms);
}

bool EngineTest::runAttemptsUntil (BootCommand command, int attempts, uint32_t intervalMs, const std::function<bool()>& done)
{
    int seen = 0;

    return runUntil ([&]
    {
        const int writes = writesOf (command);

        // With 3 attempts at 5000 ms the clock moves by 5001 after the first and the second write,
        // and stays put after the third.
        if (writes > seen && writes < attempts)
        {
            seen = writes;
            TestClocks::manualMs += intervalMs + 1;
        }

        return done();
    });
}

// A failed ASSERT leaves only this function, so the calling test goes on unless it checks for a
// fatal failure itself.
void EngineTest::connectAndIdentify()
{
    // Whether the texts came at all tells a stalled message loop from a unit never opened.
    ASSERT_TRUE (runUntil ([this] { return hasOutcome (EngineOutcome::connected); }))
        << "texts so far: " << owner.statuses.joinIntoString (" | ") << "; opens: " << virtualunit::counters().opens;
}
