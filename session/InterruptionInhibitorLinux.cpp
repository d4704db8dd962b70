#include "InterruptionInhibitor.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

struct InterruptionInhibitor::Locks
{
    int logindFd = -1;

    // Kept open while the inhibition holds: the portal lets go of everything a
    // caller holds once it leaves the bus, as it does when the process dies.
    sd_bus* portalBus = nullptr;
    std::string portalRequest;
};

namespace
{
    using Deadline = std::chrono::steady_clock::time_point;

    std::atomic<uintptr_t> window { 0 };
    std::atomic<int> heldCount { 0 };

    // The portal's flags: log-out, user switch, suspend and idle.
    constexpr uint32_t portalFlags = 1 | 2 | 4 | 8;

    Deadline deadlineFromNow()
    {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds (InterruptionInhibitor::timeoutMs);
    }

    // Microseconds left until the deadline; 0 once it has passed.
    uint64_t microsecondsLeft (Deadline deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds> (deadline - std::chrono::steady_clock::now()).count();
        return left > 0 ? static_cast<uint64_t> (left) : 0;
    }

    // sd_bus_call waits without limit for the connection's handshake to finish,
    // so the handshake is driven here against the deadline first.
    bool waitUntilReady (sd_bus* bus, Deadline deadline)
    {
        while (sd_bus_is_ready (bus) <= 0)
        {
            const auto left = microsecondsLeft (deadline);
            const int processed = sd_bus_process (bus, nullptr);

            if (left == 0 || processed < 0)
                return false;

            if (processed == 0 && sd_bus_wait (bus, left) < 0)
                return false;
        }

        return true;
    }

    // The reply to a call, or null; a zero timeout would mean the bus's default of 25 s.
    sd_bus_message* callBefore (sd_bus* bus, sd_bus_message* call, Deadline deadline)
    {
        const auto left = microsecondsLeft (deadline);
        sd_bus_message* reply = nullptr;

        if (left == 0 || sd_bus_call (bus, call, left, nullptr, &reply) < 0)
            return nullptr;

        return reply;
    }

    // The descriptor logind hands back, duplicated so that it outlives the reply; -1 when none came.
    int callLogindInhibit (sd_bus* bus, Deadline deadline)
    {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        int fd = -1;

        if (sd_bus_message_new_method_call (bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "Inhibit") >= 0
            && sd_bus_message_append (call, "ssss", "sleep:idle:shutdown", InterruptionInhibitor::who, InterruptionInhibitor::why, "block") >= 0
            && (reply = callBefore (bus, call, deadline)) != nullptr)
        {
            int received = -1;

            if (sd_bus_message_read (reply, "h", &received) >= 0)
                fd = fcntl (received, F_DUPFD_CLOEXEC, 3);
        }

        sd_bus_message_unref (reply);
        sd_bus_message_unref (call);
        return fd;
    }

    // How the portal names an X11 window; empty, for no window, before it is known.
    std::string windowIdentifier()
    {
        const auto handle = window.load();

        if (handle == 0)
            return {};

        char text[32];
        std::snprintf (text, sizeof (text), "x11:%lx", static_cast<unsigned long> (handle));
        return text;
    }

    // The path of the request that stands for the inhibition; empty when none came.
    std::string callPortalInhibit (sd_bus* bus, Deadline deadline)
    {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        std::string request;

        if (sd_bus_message_new_method_call (bus, &call, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                            "org.freedesktop.portal.Inhibit", "Inhibit") >= 0
            && sd_bus_message_append (call, "su", windowIdentifier().c_str(), portalFlags) >= 0
            && sd_bus_message_append (call, "a{sv}", 1, "reason", "s", InterruptionInhibitor::why) >= 0
            && (reply = callBefore (bus, call, deadline)) != nullptr)
        {
            const char* path = nullptr;

            if (sd_bus_message_read (reply, "o", &path) >= 0)
                request = path;
        }

        sd_bus_message_unref (reply);
        sd_bus_message_unref (call);
        return request;
    }

    void closePortalRequest (sd_bus* bus, const std::string& request)
    {
        sd_bus_message* call = nullptr;

        if (sd_bus_message_new_method_call (bus, &call, "org.freedesktop.portal.Desktop", request.c_str(),
                                            "org.freedesktop.portal.Request", "Close") >= 0)
            sd_bus_message_unref (callBefore (bus, call, deadlineFromNow()));

        sd_bus_message_unref (call);
    }

    int holdLogind()
    {
        const auto deadline = deadlineFromNow();
        sd_bus* bus = nullptr;
        int fd = -1;

        if (sd_bus_open_system (&bus) >= 0 && waitUntilReady (bus, deadline))
            fd = callLogindInhibit (bus, deadline);

        // Closed without flushing: a flush could wait on a bus that does not read.
        sd_bus_close_unref (bus);
        return fd;
    }

    // The open connection and the request, or null where no portal answered.
    sd_bus* holdPortal (std::string& request)
    {
        const auto deadline = deadlineFromNow();
        sd_bus* bus = nullptr;

        if (sd_bus_open_user (&bus) >= 0 && waitUntilReady (bus, deadline))
            request = callPortalInhibit (bus, deadline);

        if (! request.empty())
            return bus;

        sd_bus_close_unref (bus);
        return nullptr;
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
    return locks->logindFd >= 0 || locks->portalBus != nullptr;
}

bool InterruptionInhibitor::acquire()
{
    if (isHeld())
        return true;

    locks->logindFd = holdLogind();
    locks->portalBus = holdPortal (locks->portalRequest);

    if (isHeld())
        ++heldCount;

    return isHeld();
}

void InterruptionInhibitor::release()
{
    if (! isHeld())
        return;

    if (locks->logindFd >= 0)
        ::close (locks->logindFd);

    if (locks->portalBus != nullptr)
    {
        closePortalRequest (locks->portalBus, locks->portalRequest);
        sd_bus_close_unref (locks->portalBus);
    }

    locks->logindFd = -1;
    locks->portalBus = nullptr;
    locks->portalRequest.clear();
    --heldCount;
}

void InterruptionInhibitor::setWindow (void* nativeWindow) noexcept
{
    window = reinterpret_cast<uintptr_t> (nativeWindow);
}

bool InterruptionInhibitor::anyHeld() noexcept
{
    return heldCount > 0;
}
