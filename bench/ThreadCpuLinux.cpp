#include "ThreadCpu.h"

juce::StringArray threadIds()
{
    juce::StringArray ids;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.add (task.getFileName());
    return ids;
}

// The scheduler's own count of the nanoseconds the thread has run: exact,
// where stat's user and system times are sampled at the clock tick and miss a
// thread that wakes for a few microseconds at a time.
double threadCpuMs (const juce::String& id)
{
    const auto schedstat = juce::File ("/proc/self/task/" + id + "/schedstat").loadFileAsString();
    return schedstat.upToFirstOccurrenceOf (" ", false, false).getDoubleValue() / 1.0e6;
}

int64_t threadSwitches (const juce::String& id)
{
    int64_t switches = 0;
    juce::StringArray lines;
    lines.addLines (juce::File ("/proc/self/task/" + id + "/status").loadFileAsString());

    for (const auto& line : lines)
        if (line.startsWith ("voluntary_ctxt_switches:") || line.startsWith ("nonvoluntary_ctxt_switches:"))
            switches += line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return switches;
}
