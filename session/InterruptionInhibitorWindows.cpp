#include "InterruptionInhibitor.h"

#include <juce_events/juce_events.h>

#include <windows.h>

#include <atomic>

// Windows keeps the execution state with the thread that set it: the engine's
// worker both takes and lets go of it, and should the worker end first, Windows
// drops the request with it.
struct InterruptionInhibitor::Locks
{
    bool held = false;
};

namespace
{
    std::atomic<HWND> window { nullptr };
    std::atomic<int> heldCount { 0 };

    // Windows takes a window's block reason only from the thread that made the
    // window, so the reason is brought in line with the inhibitors there.
    void showReason()
    {
        const auto target = window.load();

        if (target == nullptr)
            return;

        if (heldCount > 0)
            ShutdownBlockReasonCreate (target, juce::String (InterruptionInhibitor::why).toWideCharPointer());
        else
            ShutdownBlockReasonDestroy (target);
    }

    void showReasonOnMessageThread()
    {
        auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

        if (messageManager == nullptr || messageManager->isThisTheMessageThread())
            showReason();
        else
            juce::MessageManager::callAsync (showReason);
    }
}

InterruptionInhibitor::InterruptionInhibitor()
    : locks (std::make_unique<Locks>())
{
}

InterruptionInhibitor::~InterruptionInhibitor()
{
    release();
}

bool InterruptionInhibitor::isHeld() const noexcept
{
    return locks->held;
}

bool InterruptionInhibitor::acquire()
{
    if (isHeld())
        return true;

    // The end of the session is held off even where the system could not be kept awake.
    SetThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    locks->held = true;
    ++heldCount;
    showReasonOnMessageThread();
    return true;
}

void InterruptionInhibitor::release()
{
    if (! isHeld())
        return;

    SetThreadExecutionState (ES_CONTINUOUS);
    locks->held = false;
    --heldCount;
    showReasonOnMessageThread();
}

void InterruptionInhibitor::setWindow (void* nativeWindow) noexcept
{
    window = static_cast<HWND> (nativeWindow);
}

bool InterruptionInhibitor::anyHeld() noexcept
{
    return heldCount > 0;
}
