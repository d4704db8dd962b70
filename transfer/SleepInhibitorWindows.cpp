#include "SleepInhibitor.h"

#include <windows.h>

// Windows keeps the request with the thread that made it: the engine's worker
// both takes and lets go of it, and should the worker end first, Windows drops
// the request with it. The mark in fd stands for the request while it holds.

SleepInhibitor::~SleepInhibitor()
{
    release();
}

bool SleepInhibitor::acquire()
{
    if (! isHeld() && SetThreadExecutionState (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0)
        fd = 0;

    return isHeld();
}

void SleepInhibitor::release()
{
    if (isHeld())
        SetThreadExecutionState (ES_CONTINUOUS);

    fd = -1;
}
