#include "SleepInhibitor.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    using Deadline = std::chrono::steady_clock::time_point;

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

    // The descriptor logind hands back, duplicated so that it outlives the reply; -1 when none came.
    int callInhibit (sd_bus* bus, Deadline deadline)
    {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        int fd = -1;

        if (sd_bus_message_new_method_call (bus, &call, "org.freedesktop.login1", "/org/freedesktop/login1",
                                            "org.freedesktop.login1.Manager", "Inhibit") >= 0
            && sd_bus_message_append (call, "ssss", "sleep:idle", "Tollwick", "Firmware update in progress", "block") >= 0)
        {
            // A zero timeout would mean the bus's default of 25 s.
            const auto left = microsecondsLeft (deadline);
            int received = -1;

            if (left > 0
                && sd_bus_call (bus, call, left, nullptr, &reply) >= 0
                && sd_bus_message_read (reply, "h", &received) >= 0)
                fd = fcntl (received, F_DUPFD_CLOEXEC, 3);
        }

        sd_bus_message_unref (reply);
        sd_bus_message_unref (call);
        return fd;
    }
}

SleepInhibitor::~SleepInhibitor()
{
    release();
}

bool SleepInhibitor::acquire()
{
    if (isHeld())
        return true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    sd_bus* bus = nullptr;

    if (sd_bus_open_system (&bus) >= 0 && waitUntilReady (bus, deadline))
        fd = callInhibit (bus, deadline);

    // Closed without flushing: a flush could wait on a bus that does not read.
    sd_bus_close_unref (bus);
    return isHeld();
}

void SleepInhibitor::release()
{
    if (isHeld())
        ::close (fd);

    fd = -1;
}
