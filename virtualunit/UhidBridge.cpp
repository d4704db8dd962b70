// The virtual unit behind a real Linux kernel: it presents the unit's boot
// loaders as USB HID devices through /dev/uhid, so that a host reaches it
// through hidraw and hidapi's hidraw backend as it would a real unit. It drives
// the unit through the same hidapi interface that the preloaded form gives a
// host, configured from the same VIRTUAL_UNIT_* variables (plug file and record
// included), and adds the kernel's side: a device made when a boot loader comes
// onto the bus and destroyed when it leaves.
//
//     virtualunit_uhid REPORTS_FILE [LINGER_MS]
//
// REPORTS_FILE receives one line for every OUT report as the unit's USB
// endpoint would take it: its length, a space and its bytes in hex. LINGER_MS
// keeps the device on the kernel's bus that long after the unit's last reply
// when the unit leaves (0 by default: at once), so that a host may read that
// reply before the node vanishes. It ends on SIGTERM or SIGINT.

#include "Unit.h"

#include <hidapi.h>
#include <linux/uhid.h>
#include <poll.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Vendor-defined, 64-byte input and output reports, no report ID: the boot loaders' own.
    const unsigned char reportDescriptor[] {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
        0x95, 0x40, 0x09, 0x01, 0x81, 0x02, 0x95, 0x40, 0x09, 0x01, 0x91, 0x02, 0xC0
    };

    constexpr size_t reportSize = 64;

    volatile std::sig_atomic_t stopping = 0;

    bool send (int uhid, const uhid_event& event)
    {
        return ::write (uhid, &event, sizeof event) == static_cast<ssize_t> (sizeof event);
    }

    bool create (int uhid, const char* name)
    {
        uhid_event event {};
        event.type = UHID_CREATE2;
        std::snprintf (reinterpret_cast<char*> (event.u.create2.name), sizeof event.u.create2.name, "%s", name);
        event.u.create2.rd_size = sizeof reportDescriptor;
        event.u.create2.bus = BUS_USB;
        event.u.create2.vendor = virtualunit::Unit::vendorId;
        event.u.create2.product = virtualunit::Unit::productId;
        std::memcpy (event.u.create2.rd_data, reportDescriptor, sizeof reportDescriptor);
        return send (uhid, event);
    }

    bool destroy (int uhid)
    {
        uhid_event event {};
        event.type = UHID_DESTROY;
        return send (uhid, event);
    }

    bool input (int uhid, const unsigned char* report, int length)
    {
        uhid_event event {};
        event.type = UHID_INPUT2;
        event.u.input2.size = static_cast<__u16> (length);
        std::memcpy (event.u.input2.data, report, static_cast<size_t> (length));
        return send (uhid, event);
    }

    // hidraw hands the device the report number first, as hidapi wrote it; USB's
    // HID driver sends report 0 without it, so the endpoint takes one byte less.
    void recordOutput (FILE* reports, const unsigned char* data, size_t size)
    {
        const auto skip = size > 0 && data[0] == 0 ? 1u : 0u;
        std::fprintf (reports, "%zu ", size - skip);

        for (auto i = skip; i < size; ++i)
            std::fprintf (reports, "%02x", data[i]);

        std::fputc ('\n', reports);
        std::fflush (reports);
    }

    // The unit's boot loader now on the bus, opened non-blocking; null while there is none.
    hid_device* openUnit()
    {
        auto* list = hid_enumerate (virtualunit::Unit::vendorId, virtualunit::Unit::productId);
        auto* device = list != nullptr ? hid_open_path (list->path) : nullptr;
        hid_free_enumeration (list);

        if (device != nullptr)
            hid_set_nonblocking (device, 1);

        return device;
    }

    class Bridge final
    {
    public:
        Bridge (int uhidToUse, FILE* reportsToUse, int lingerMs)
            : uhid (uhidToUse), reports (reportsToUse), linger (lingerMs) {}

        // One turn: the kernel's events, the unit's replies, and the bus.
        bool turn()
        {
            if (unit == nullptr && (unit = openUnit()) != nullptr)
            {
                if (! create (uhid, "Veltrane Ostralon 2.0 boot loader"))
                    return false;
            }

            pollfd fd { uhid, POLLIN, 0 };

            if (::poll (&fd, 1, 1) > 0 && ! takeEvent())
                return false;

            return pass() && followBus();
        }

        bool end()
        {
            return unit == nullptr || destroy (uhid);
        }

    private:
        bool takeEvent()
        {
            uhid_event event {};

            if (::read (uhid, &event, sizeof event) <= 0)
                return false;

            if (event.type == UHID_OUTPUT && unit != nullptr && ! gone)
            {
                recordOutput (reports, event.u.output.data, event.u.output.size);
                hid_write (unit, event.u.output.data, event.u.output.size);
            }

            return true;
        }

        // Every reply the unit has ready goes to the kernel as an input report. The
        // unit is asked first and the kernel told after, so that the node of a unit
        // that leaves with its last reply can be destroyed right behind that reply,
        // with no work of the unit's (such as rewriting its record) in between.
        bool pass()
        {
            std::vector<std::vector<unsigned char>> replies;
            unsigned char report[reportSize];

            while (unit != nullptr && ! gone)
            {
                auto length = hid_read (unit, report, sizeof report);

                // The unit's read-error fault fails one read; a dead handle fails every one.
                if (length < 0)
                    length = hid_read (unit, report, sizeof report);

                if (length == 0)
                    break;

                gone = length < 0;   // the unit has left the bus

                if (! gone)
                    replies.emplace_back (report, report + length);
            }

            for (const auto& reply : replies)
                if (! input (uhid, reply.data(), static_cast<int> (reply.size())))
                    return false;

            if (! replies.empty())
                lastReply = Clock::now();

            return true;
        }

        bool followBus()
        {
            if (! gone || Clock::now() < lastReply + linger)
                return true;

            const auto destroyed = destroy (uhid);
            hid_close (unit);
            unit = nullptr;
            gone = false;
            return destroyed;
        }

        int uhid;
        FILE* reports;
        std::chrono::milliseconds linger;
        hid_device* unit = nullptr;      // while the kernel has a device for it
        bool gone = false;               // the unit has left the bus; its device goes after the linger
        Clock::time_point lastReply;
    };
}

int main (int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf (stderr, "usage: %s REPORTS_FILE [LINGER_MS]\n", argv[0]);
        return 2;
    }

    auto* reports = std::fopen (argv[1], "w");
    const int uhid = ::open ("/dev/uhid", O_RDWR | O_CLOEXEC);

    if (reports == nullptr || uhid < 0)
    {
        std::perror (reports == nullptr ? argv[1] : "/dev/uhid");
        return 1;
    }

    std::signal (SIGTERM, [] (int) { stopping = 1; });
    std::signal (SIGINT, [] (int) { stopping = 1; });

    Bridge bridge (uhid, reports, argc == 3 ? std::atoi (argv[2]) : 0);
    bool working = true;

    while (working && stopping == 0)
        working = bridge.turn();

    working = bridge.end() && working;
    std::fclose (reports);
    ::close (uhid);

    if (! working)
        std::perror ("virtual unit: /dev/uhid");

    return working ? 0 : 1;
}
