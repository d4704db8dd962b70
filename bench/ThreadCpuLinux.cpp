#include "ThreadCpu.h"

#include <unistd.h>

juce::StringArray threadIds()
{
    juce::StringArray ids;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        ids.add (task.getFileName());
    return ids;
}

double threadCpuMs (const juce::String& id)
{
    const auto ticksPerMs = static_cast<double> (sysconf (_SC_CLK_TCK)) / 1000.0;
    const auto stat = juce::File ("/proc/self/task/" + id + "/stat").loadFileAsString();

    // After the parenthesised name come the state (field 3) ... utime (14) and stime (15).
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
    return (fields[11].getDoubleValue() + fields[12].getDoubleValue()) / ticksPerMs;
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
