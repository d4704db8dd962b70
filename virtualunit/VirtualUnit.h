#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Control of the virtual unit: one simulated unit, or a few side by side,
// process-wide, behind the hidapi functions that this library defines in place
// of hidapi's own. Tests configure and inspect it through these functions; the
// preloaded form reads the same configuration from VIRTUAL_UNIT_* environment
// variables. Units are numbered from 1; every call that takes a unit number
// defaults to unit 1, so that code written for one unit reads as before.
namespace virtualunit
{
    // Picks numbered occurrences (replies, writes), counted from 1 since reset:
    // the first `first` of them, and every `every`-th.
    struct Selector
    {
        int first = 0;
        int every = 0;

        bool picks (int number) const;
    };

    // What can go wrong with one chosen command.
    enum class PacketFault
    {
        LostRequest,    // the unit never sees the command
        LostReply,      // the unit takes it; its reply is never sent
        CorruptCrc,     // the reply is sent with a wrong CRC
        LateReply,      // the reply is held back until the host writes again, as one that comes after the host has given up waiting
        DoubleReply,    // the reply is sent twice
        DelayedReply    // the unit is busy delayMs longer with it, so its reply and those after it come that much later
    };

    struct PacketFaultAt
    {
        PacketFault fault;
        int bootLoader;     // 1 or 2
        int packet;         // the n-th such command written to that boot loader since reset, from 1; a lost one counts
        int command = 3;    // its code: Identify 1, Erase 2, Program 3, ReadCrc 4
        int delayMs = 0;    // how late a DelayedReply comes
    };

    struct Config
    {
        // The unit
        bool present = true;                // plugged in; see setPresent
        int startBootLoader = 1;            // 1, or 2 to start where part 2 begins
        int deviceCode = 7;                 // sent in the Identify reply
        int reportedBootLoader = 0;         // Identify names this number; 0: the true one
        bool openFails = false;             // enumerates, but hid_open_path fails
        int reenumerationMs = 1500;         // off the bus between the two boot loaders

        // Timing; all zero-latency by default
        bool usbFrames = false;             // full-speed USB: 1 ms frames, one report per frame each way
        int eraseMs = 0;                    // before the Erase reply
        int programMsPerRecord = 0;         // before the Program reply, per record

        // Faults on replies, by reply number
        Selector dropReplies;               // never sent
        Selector corruptCrc;                // sent with a wrong CRC
        Selector splitReplies;              // spread over two reads
        int splitAt = 0;                    // bytes in the first of them; 0: half the frame
        Selector junkBeforeSoh;             // three junk bytes precede SOH
        Selector oversizedReads;            // delivered in a 100-byte read
        Selector readErrors;                // the read that would deliver it fails once

        // Faults at chosen commands, each at most once
        std::vector<PacketFaultAt> packetFaults;

        // Other faults
        int leaveAfterPrograms = 0;         // unplugged on receiving this Program packet (counted since reset); 0: never
        bool reportBadCrc = false;          // ReadCrc answers 0xFF 0x12, however well the records came
        bool restartBeforeCrcReply = false; // boot loader 1 restarts as it takes ReadCrc: its reply never reaches the host
        Selector blockWrites;               // by write number: the write blocks ...
        int blockWriteMs = 0;               // ... this long before it is delivered

        // The USB serial number in the enumeration entry, as plain ASCII text;
        // empty: the device reports none (hidapi then gives an empty string)
        std::string serialNumber;
        std::string bootLoader2SerialNumber;    // boot loader 2's, when it differs; empty: serialNumber
    };

    enum class UnitState
    {
        BootLoader1,
        Reenumerating,
        BootLoader2,
        Application,
        Absent          // unplugged while a boot loader
    };

    struct Counters
    {
        int writes = 0;                     // hid_write calls on a live handle
        std::array<int, 6> commandWrites {}; // frames received per command code 1..5
        int repliesQueued = 0;              // replies put on the wire (dropped ones not)
        int violations = 0;                 // output reports that broke the wire protocol
        int reads = 0;                      // hid_read and hid_read_timeout calls on a live handle, with data or without
        int readsWithData = 0;
        int packetFaults = 0;               // faults applied at chosen packets
        int opens = 0;
        int closes = 0;
        int exits = 0;                      // hid_exit calls, process-wide: counted on unit 1 only
    };

    enum class EventKind
    {
        Write,      // command: the decoded code, or -1 for a violation (detail says which)
        Reply,      // command: the reply code; at: when the host can read it
        Leave,      // the unit left the bus
        Arrive,     // the unit came onto the bus
        Open,
        Close
    };

    struct Event
    {
        EventKind kind;
        double atMs;            // steady clock, since reset
        int command = 0;
        int bootLoader = 0;     // the boot loader concerned; 0 when none
        std::string detail;
    };

    struct FlashComparison
    {
        bool equal = false;
        std::string difference;  // the first difference, empty when equal
    };

    // Starts afresh with one unit: empty flash, zero counters, no events, old handles dead.
    void reset (const Config& config = {});

    // Starts afresh with these units, numbered from 1 in this order; the old
    // handles of every unit die. An empty list leaves no unit at all.
    void reset (const std::vector<Config>& units);

    // The calls below name a unit that reset set up; for any other number they
    // do nothing and answer as for an absent unit with nothing in it.

    // Plugs the unit in or pulls it out, as a person would.
    void setPresent (bool present, int unit = 1);

    UnitState state (int unit = 1);

    // The simulated flash of boot loader 1 or 2: address to byte.
    std::map<std::uint32_t, std::uint8_t> flash (int bootLoader, int unit = 1);

    // Compares a boot loader's flash with an Intel HEX image: the data bytes of
    // every data record at its full address, nothing more and nothing less.
    FlashComparison compareFlash (int bootLoader, const char* hexText, std::size_t size, int unit = 1);

    Counters counters (int unit = 1);
    std::vector<Event> events (int unit = 1);
}
