#include "GLibPump.h"

namespace
{
    constexpr int roundsAtMost = 64;   // a context that keeps finding work yields to the loop now and then
}

// The message thread holds the context for as long as it pumps it: GLib wakes a
// context that a source is added to from another thread (a reply that GLib's
// worker threads bring) only while a thread holds it. A context that another
// thread holds is that thread's to run, and is left alone.
GLibPump::GLibPump()
{
    held = g_main_context_acquire (g_main_context_default());
    pump();
}

GLibPump::~GLibPump()
{
    stopTimer();

    if (held)
        g_main_context_release (g_main_context_default());

    for (const auto& [fd, events] : watched)
        juce::LinuxEventLoop::unregisterFdCallback (fd);
}

void GLibPump::pump()
{
    if (pumping || ! held)
        return;

    auto* context = g_main_context_default();

    const juce::ScopedValueSetter<bool> inside (pumping, true);
    std::vector<GPollFD> fds (8);
    gint timeout = -1;
    int rounds = 0;

    for (; rounds < roundsAtMost; ++rounds)
    {
        gint priority = 0;
        g_main_context_prepare (context, &priority);

        gint count;

        while ((count = g_main_context_query (context, priority, &timeout, fds.data(), (gint) fds.size())) > (gint) fds.size())
            fds.resize ((size_t) count);

        fds.resize ((size_t) count);
        g_poll (fds.data(), (guint) fds.size(), 0);

        if (! g_main_context_check (context, priority, fds.data(), count))
            break;

        g_main_context_dispatch (context);
    }

    watch (fds);

    if (rounds == roundsAtMost)
        startTimer (1);
    else if (timeout >= 0)
        startTimer (juce::jmax (1, timeout));
    else
        stopTimer();
}

void GLibPump::timerCallback()
{
    pump();
}

void GLibPump::watch (const std::vector<GPollFD>& fds)
{
    std::map<int, gushort> wanted;

    for (const auto& fd : fds)
        wanted[fd.fd] |= fd.events;

    for (auto entry = watched.begin(); entry != watched.end();)
    {
        const auto found = wanted.find (entry->first);

        if (found != wanted.end() && found->second == entry->second)
        {
            ++entry;
            continue;
        }

        juce::LinuxEventLoop::unregisterFdCallback (entry->first);
        entry = watched.erase (entry);
    }

    for (const auto& [fd, events] : wanted)
    {
        if (watched.count (fd) != 0)
            continue;

        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { pump(); }, (short) events);
        watched.emplace (fd, events);
    }
}
