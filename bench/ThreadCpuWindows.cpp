/*
 * Finds the threads of this process in a system-wide snapshot and reads one thread's CPU time
 * through a handle opened just for that query. Ids are decimal strings of the Windows thread id,
 * so an entry from threadIds can be passed straight to threadCpuMs.
 */
#include "ThreadCpu.h"

#include <windows.h>
#include <tlhelp32.h>

juce::StringArray threadIds()
{
    juce::StringArray ids;
    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry {};
    // Thread32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof (entry);

    for (auto more = Thread32First (snapshot, &entry); more; more = Thread32Next (snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ids.add (juce::String (entry.th32ThreadID));

    CloseHandle (snapshot);
    return ids;
}

// Gives -1 when the thread cannot be opened or its times cannot be read, for example because it
// has already ended.
double threadCpuMs (const juce::String& id)
{
    const auto thread = OpenThread (THREAD_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD> (id.getLargeIntValue()));
    FILETIME created, exited, kernel, user;
    double ms = -1.0;

    // FILETIME counts 100 ns steps.
    if (thread != nullptr && GetThreadTimes (thread, &created, &exited, &kernel, &user))
        ms = static_cast<double> ((static_cast<uint64_t> (kernel.dwHighDateTime) << 32 | kernel.dwLowDateTime)
                                  + (static_cast<uint64_t> (user.dwHighDateTime) << 32 | user.dwLowDateTime)) / 10000.0;

    if (thread != nullptr)
        CloseHandle (thread);

    return ms;
}

// Windows keeps a thread's context switches only in the system's process
// information, which Wine does not fill in.
int64_t threadSwitches (const juce::String&)
{
    return -1;
}
