#pragma once

#include "Flash.h"
#include "InputSignal.h"
#include "VirtualUnit.h"

#include <hidapi.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace virtualunit
{
    using Clock = std::chrono::steady_clock;

    // One input report on its way to a handle.
    struct InputReport
    {
        Clock::time_point readyAt;
        std::vector<std::uint8_t> bytes;
        bool failOnce = false;          // the read that would take it fails first
        bool endsBootLoader1 = false;   // boot loader 1's ReadCrc reply: once read, the unit re-enumerates
    };
}

// hidapi declares this type and leaves its content to the implementation.
struct hid_device_
{
    unsigned busGeneration = 0;         // the handle dies when the unit leaves the bus
    int bootLoader = 0;                 // the boot loader it was opened on
    bool nonblocking = false;
    std::deque<virtualunit::InputReport> queue;
};

namespace virtualunit
{
    // One simulated unit: its two boot loaders one after the other, its place on
    // the bus and the handles opened on it. One mutex guards all of it, and no
    // call sleeps while holding it: a host may cancel a thread that waits in
    // hid_write, and must not leave the unit locked behind it. A read that
    // waits for input is woken as soon as a report is queued for it. Each unit
    // has a number on the bus (Bus.h), and its own lock and clock.
    class Unit final
    {
    public:
        static constexpr unsigned short vendorId = 0x04D8;
        static constexpr unsigned short productId = 0xF071;

        explicit Unit (int numberOnBus);

        //==============================================================================
        void reset (const Config& config);
        void setPresent (bool present);
        UnitState state();
        std::map<std::uint32_t, std::uint8_t> flash (int bootLoader);
        std::size_t flashSize (int bootLoader);
        FlashComparison compare (int bootLoader, const Flash& image);
        Counters counters();
        std::vector<Event> events();

        // Counts notable changes (bus, commands); `major` leaves Program packets out.
        struct Revisions
        {
            std::uint64_t any = 0;
            std::uint64_t major = 0;
        };

        Revisions revisions();

        //==============================================================================
        // Its enumeration entry, or null while it is off the bus or not asked for.
        hid_device_info* enumerate (unsigned short vendor, unsigned short product);
        // A handle, when the path is this unit's current one and it may be opened.
        hid_device* open (const char* path);
        // Whether the handle was opened on this unit and is not yet closed.
        bool owns (const hid_device* device);
        std::string serialNumber (const hid_device* device);
        void close (hid_device* device);
        int write (hid_device* device, const unsigned char* data, std::size_t length);
        int read (hid_device* device, unsigned char* data, std::size_t length);
        int readTimeout (hid_device* device, unsigned char* data, std::size_t length, int milliseconds);
        int setNonblocking (hid_device* device, bool nonblocking);
        void countExit();

    private:
        // All of these expect the lock to be held.
        void advance (Clock::time_point now);
        bool onBus() const;
        bool live (const hid_device* device) const;
        int bootLoader() const;
        std::string path() const;
        const std::string& serialNumberOf (int number) const;
        void leaveBus (Clock::time_point at);
        void arrive (Clock::time_point at);
        void pullOut (Clock::time_point at);
        void leaveForReenumeration (Clock::time_point at);
        void receive (const unsigned char* data, std::size_t length, Clock::time_point now);
        void handlePacket (const std::vector<std::uint8_t>& packet, Clock::time_point now);
        void program (const std::vector<std::uint8_t>& packet, Clock::time_point now, std::optional<PacketFault> fault, int delayMs);
        void readCrc (Clock::time_point now, std::optional<PacketFault> fault, int delayMs);
        Clock::time_point finishAfter (Clock::time_point now, int milliseconds);
        const PacketFaultAt* packetFault (int code, int number) const;
        Clock::time_point queueReply (const std::vector<std::uint8_t>& packet, Clock::time_point producedAt,
                                      bool endsBootLoader1 = false, std::optional<PacketFault> fault = {});
        std::vector<InputReport> replyReports (const std::vector<std::uint8_t>& packet, int number, Clock::time_point readyAt,
                                               std::optional<PacketFault> fault, std::string& faults) const;
        void deliver (const std::vector<InputReport>& reports);
        void releaseHeldReply (Clock::time_point now);
        Clock::time_point nextFrameAfter (Clock::time_point t) const;
        int takeReport (hid_device* device, unsigned char* data, std::size_t length, Clock::time_point now);
        void violation (Clock::time_point at, const std::string& fault);
        void note (EventKind kind, Clock::time_point at, int command = 0, std::string detail = {});

        //==============================================================================
        const int unitNumber;                        // its place on the bus, from 1
        std::mutex lock;
        Config config;
        Clock::time_point start = Clock::now();
        UnitState stage = UnitState::BootLoader1;     // never Absent: presence is apart
        bool present = true;
        unsigned generation = 1;
        Clock::time_point arriveAt;                   // while re-enumerating
        std::optional<Clock::time_point> leaveAt;     // boot loader 1 leaves by then, read or not
        std::array<Flash, 2> flashes;
        bool recordsWellFormed = true;
        int replyNumber = 0;
        int programPackets = 0;
        std::array<std::array<int, 6>, 2> commandsWritten {};  // per boot loader and command code, lost ones included
        std::vector<InputReport> heldReply;           // a late reply, out at the host's next write
        Clock::time_point busyUntil, lastOutFrame, lastInFrame;
        Counters counts;
        std::vector<Event> log;
        Revisions changes;
        std::set<hid_device*> handles;
        InputSignal inputSignal;                      // wakes the reads that wait for input

        Unit (const Unit&) = delete;
        Unit& operator= (const Unit&) = delete;
    };
}
