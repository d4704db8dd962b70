// The virtual unit behind a real Linux kernel: it presents the units' boot
// loaders as USB HID devices through /dev/uhid, so that a host reaches them
// through hidraw and hidapi's hidraw backend as it would real units. It drives
// the units through the same hidapi interface that the preloaded form gives a
// host, configured from the same VIRTUAL_UNIT_* variables (plug files and
// record included), and adds the kernel's side: for each unit a /dev/uhid of
// its own, with a device made when one of its boot loaders comes onto the bus
// and destroyed when it leaves. The device's uniq is the serial number of the
// boot loader on the bus, which the kernel passes on as HID_UNIQ, and so hidapi
// as serial_number.
//
//     virtualunit_uhid REPORTS_FILE [LINGER_MS]
//
// REPORTS_FILE receives one line for every OUT report to unit 1 as the unit's
// USB endpoint would take it: its length, a space and its bytes in hex; unit
// 2's go to REPORTS_FILE.2. LINGER_MS keeps a device on the kernel's bus that
// long after its unit's last reply when the unit leaves (0 by default: at
// once), so that a host may read that reply before the node vanishes. It ends
// on SIGTERM or SIGINT.

#include "Bus.h"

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
#include <memory>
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

    bool create (int uhid, int unitNumber, const std::string& serialNumber)
    {
        uhid_event event {};
        event.type = UHID_CREATE2;
        std::snprintf (reinterpret_cast<char*> (event.u.create2.name), sizeof event.u.create2.name, "%s",
                       "Veltrane Ostralon 2.0 boot loader");
        std::snprintf (reinterpret_cast<char*> (event.u.create2.phys), sizeof event.u.create2.phys, "virtualunit/unit%d",
                       unitNumber);
        std::snprintf (reinterpret_cast<char*> (event.u.create2.uniq), sizeof event.u.create2.uniq, "%s",
                       serialNumber.c_str());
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

    // The number in a unit's path, virtualunit:<unit>:<generation>; 0 if none.
    int unitOf (const char* path)
    {
        int number = 0;
        return path != nullptr && std::sscanf (path, "virtualunit:%d:", &number) == 1 ? number : 0;
    }

    // One unit's side of the kernel: its own /dev/uhid, with a device on it
    // while the unit is on the bus, and its own file of OUT reports.
    class Port final
    {
    public:
        Port (int unitNumber, int uhidToUse, FILE* reportsToUse, std::chrono::milliseconds lingerTime)
            : number (unitNumber), uhid (uhidToUse), reports (reportsToUse), linger (lingerTime) {}

        ~Port()
        {
            std::fclose (reports);
            ::close (uhid);
        }

        int fd() const { return uhid; }
        bool attached() const { return unit != nullptr; }

        // Opens the unit's boot loader at this path and makes its device, with
        // that boot loader's serial number.
        bool attach (const char* path)
        {
            unit = hid_open_path (path);

            if (unit == nullptr)
                return true;

            hid_set_nonblocking (unit, 1);
            wchar_t serial[64] {};
            hid_get_serial_number_string (unit, serial, std::size (serial));
            return create (uhid, number, narrow (serial));
        }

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

        bool end()
        {
            return unit == nullptr || destroy (uhid);
        }

    private:
        // The serial number is ASCII text, as the unit keeps it.
        static std::string narrow (const wchar_t* wide)
        {
            std::string text;

            for (; *wide != L'\0'; ++wide)
                text.push_back (static_cast<char> (*wide));

            return text;
        }

        const int number;
        const int uhid;
        FILE* const reports;
        const std::chrono::milliseconds linger;
        hid_device* unit = nullptr;      // while the kernel has a device for it
        bool gone = false;               // the unit has left the bus; its device goes after the linger
        Clock::time_point lastReply;

        Port (const Port&) = delete;
        Port& operator= (const Port&) = delete;
    };

    class Bridge final
    {
    public:
        explicit Bridge (std::vector<std::unique_ptr<Port>> portsToUse)
            : ports (std::move (portsToUse)) {}

        // One turn: the units that came onto the bus, the kernel's events, the
        // units' replies, and the units that left.
        bool turn()
        {
            if (! attachArrivals())
                return false;

            std::vector<pollfd> fds;

            for (const auto& port : ports)
                fds.push_back ({ port->fd(), POLLIN, 0 });

            if (::poll (fds.data(), fds.size(), 1) > 0)
                for (std::size_t i = 0; i < ports.size(); ++i)
                    if ((fds[i].revents & POLLIN) != 0 && ! ports[i]->takeEvent())
                        return false;

            for (const auto& port : ports)
                if (! port->pass() || ! port->followBus())
                    return false;

            return true;
        }

        bool end()
        {
            bool ended = true;

            for (const auto& port : ports)
                ended = port->end() && ended;

            return ended;
        }

    private:
        // The bus is only looked at while some unit has no device.
        bool attachArrivals()
        {
            bool waiting = false;

            for (const auto& port : ports)
                waiting = waiting || ! port->attached();

            if (! waiting)
                return true;

            auto* list = hid_enumerate (virtualunit::Unit::vendorId, virtualunit::Unit::productId);
            bool attached = true;

            for (auto* entry = list; entry != nullptr && attached; entry = entry->next)
            {
                const auto number = unitOf (entry->path);

                if (number >= 1 && static_cast<std::size_t> (number) <= ports.size() && ! ports[static_cast<std::size_t> (number - 1)]->attached())
                    attached = ports[static_cast<std::size_t> (number - 1)]->attach (entry->path);
            }

            hid_free_enumeration (list);
            return attached;
        }

        std::vector<std::unique_ptr<Port>> ports;   // unit 1's first
    };
}

int main (int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf (stderr, "usage: %s REPORTS_FILE [LINGER_MS]\n", argv[0]);
        return 2;
    }

    // The first call sets the units up from the environment.
    hid_init();

    const std::chrono::milliseconds linger (argc == 3 ? std::atoi (argv[2]) : 0);
    const auto units = virtualunit::Bus::instance().units().size();
    std::vector<std::unique_ptr<Port>> ports;

    for (std::size_t i = 0; i < units; ++i)
    {
        const auto number = static_cast<int> (i) + 1;
        const auto reportsFile = std::string (argv[1]) + (number == 1 ? "" : "." + std::to_string (number));
        auto* reports = std::fopen (reportsFile.c_str(), "w");
        const int uhid = ::open ("/dev/uhid", O_RDWR | O_CLOEXEC);

        if (reports == nullptr || uhid < 0)
        {
            std::perror (reports == nullptr ? reportsFile.c_str() : "/dev/uhid");
            return 1;
        }

        ports.push_back (std::make_unique<Port> (number, uhid, reports, linger));
    }

    std::signal (SIGTERM, [] (int) { stopping = 1; });
    std::signal (SIGINT, [] (int) { stopping = 1; });

    Bridge bridge (std::move (ports));
    bool working = true;

    while (working && stopping == 0)
        working = bridge.turn();

    working = bridge.end() && working;

    if (! working)
        std::perror ("virtual unit: /dev/uhid");

    return working ? 0 : 1;
}
