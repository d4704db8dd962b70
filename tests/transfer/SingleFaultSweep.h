#pragma once

#include "EngineHarness.h"

#include <string>
#include <vector>

// One fault on the wire at one chosen Program packet of a whole part, with the
// real embedded images: how the part ends, and what the unit's flash holds.
namespace sweep
{
    // The kinds of Program packet the images hold, by the records they carry.
    enum class PacketKind
    {
        First,
        DataThenData,
        DataThenAddressZero,    // the upper address half moves to 0x0000
        DataThenAddressFlash,   // the upper address half moves to program flash
        AddressThenData,
        TwoAddresses,
        Last
    };

    std::string nameOf (PacketKind kind);
    std::string nameOf (virtualunit::PacketFault fault);

    // The first packet of the kind in the part's image, counted from 1; 0 when it holds none.
    int packetOfKind (int part, PacketKind kind);

    int packetCount (int part);

    struct Outcome
    {
        bool finished = false;      // the owner was told the part is over
        bool flashExact = false;    // the flash holds the image byte for byte
        juce::String lastStatus;
        std::string difference;     // the flash's first difference from the image
        int violations = 0;
        int programWrites = 0;      // Program packets the unit received

        // A part may end in an error; it must never end as done over a flash that differs.
        bool safe() const   { return finished ? flashExact : lastStatus.isNotEmpty(); }
    };

    class SweepTest : public EngineTest
    {
    protected:
        // Runs the part with the faults; the attempt clock moves past a
        // deadline only while the engine waits for nothing else.
        Outcome runPart (int part, const std::vector<virtualunit::PacketFaultAt>& faults);
        Outcome runPart (int part, virtualunit::PacketFault fault, int packet);
    };
}
