/*
 * Picks a Program packet out of a part's image by the records it carries, runs the whole part with
 * faults on chosen packets, and reports how it ended. The packet numbers come from pairing the
 * image's lines, so packetOfKind() and packetCount() rest on the same imageLines(). A test passes
 * the number to runPart(), which drives the engine against the virtual unit and then compares the
 * unit's flash with the same image.
 */
#include "SingleFaultSweep.h"

#include <optional>
#include <vector>

namespace sweep
{
    using virtualunit::PacketFault;

    namespace
    {
        // runPart() compares the last status with this text as a whole, so it must match the
        // engine's wording to the letter.
        const juce::String noResponse = "There was no response from device";

        // Empty strings are removed because a blank line would shift the pairs of lines that the
        // packet numbers are counted by.
        juce::StringArray imageLines (int part)
        {
            const auto image = HexImage::ofPart (part);
            auto lines = juce::StringArray::fromLines (juce::String (image.text(), image.size));
            lines.removeEmptyStrings();
            return lines;
        }

        // The record type of a line ":LLAAAATT...", and the upper half an address record names.
        int typeOf (const juce::String& line)             { return line.substring (7, 9).getHexValue32(); }
        // Holds for address records only; in a data record the same four digits are data.
        // ":020000041D00DD" has type 04 and gives 0x1D00.
        int upperHalfOf (const juce::String& line)        { return line.substring (9, 13).getHexValue32(); }
        bool isAddress (const juce::String& line)         { return typeOf (line) == 4; }
        bool isData (const juce::String& line)            { return typeOf (line) == 0; }
    }

    // The names become part of googletest parameter names, so they may hold only letters, digits
    // and underscores.
    std::string nameOf (PacketKind kind)
    {
        switch (kind)
        {
            case PacketKind::First:                return "first";
            case PacketKind::DataThenData:         return "dataThenData";
            case PacketKind::DataThenAddressZero:  return "dataThenAddress0000";
            case PacketKind::DataThenAddressFlash: return "dataThenAddressProgramFlash";
            case PacketKind::AddressThenData:      return "addressThenData";
            case PacketKind::TwoAddresses:         return "twoAddresses";
            case PacketKind::Last:                 return "last";
        }

        return {};
    }

    std::string nameOf (PacketFault fault)
    {
        switch (fault)
        {
            case PacketFault::LostRequest: return "lostRequest";
            case PacketFault::LostReply:   return "lostReply";
            case PacketFault::CorruptCrc:  return "corruptCrc";
            case PacketFault::LateReply:   return "lateReply";
            case PacketFault::DoubleReply: return "doubleReply";
            case PacketFault::DelayedReply: return "delayedReply";
        }

        return {};
    }

    // Rounds up, as an odd last line makes a packet of its own: 5 lines give (5 + 1) / 2 = 3
    // packets.
    int packetCount (int part)
    {
        return (imageLines (part).size() + 1) / 2;
    }

    // Packets are the image's lines two by two. An address record after data is
    // chosen where it moves the upper half: only then can a replay misplace data.
    int packetOfKind (int part, PacketKind kind)
    {
        const auto lines = imageLines (part);
        const int packets = packetCount (part);

        if (kind == PacketKind::First)
            return 1;

        if (kind == PacketKind::Last)
            return packets;

        // Intel HEX addresses have an upper half of 0 until an address record sets another.
        int upperHalf = 0;

        for (int packet = 1; packet < packets; ++packet)
        {
            const auto& first = lines[2 * packet - 2];
            const auto& second = lines[2 * packet - 1];
            const bool moves = isAddress (second) && upperHalfOf (second) != (isAddress (first) ? upperHalfOf (first) : upperHalf);

            const bool matches = [&]
            {
                switch (kind)
                {
                    case PacketKind::DataThenData:         return isData (first) && isData (second);
                    case PacketKind::DataThenAddressZero:  return isData (first) && moves && upperHalfOf (second) == 0;
                    case PacketKind::DataThenAddressFlash: return isData (first) && moves && upperHalfOf (second) != 0;
                    case PacketKind::AddressThenData:      return isAddress (first) && isData (second);
                    case PacketKind::TwoAddresses:         return isAddress (first) && isAddress (second);
                    // First and Last have returned before the loop.
                    default:                               return false;
                }
            }();

            // Packet 1 counts as First alone, but its address records must still reach the update
            // below.
            if (packet > 1 && matches)
                return packet;

            // Runs after the match, since moves needs the upper half as it stood before this
            // packet. The second line comes last, so its address wins.
            for (const auto* line : { &first, &second })
                if (isAddress (*line))
                    upperHalf = upperHalfOf (*line);
        }

        return 0;
    }

    Outcome SweepTest::runPart (int part, PacketFault fault, int packet)
    {
        // The part's number also names the boot loader whose packet gets the fault.
        return runPart (part, { { fault, part, packet } });
    }

    Outcome SweepTest::runPart (int part, const std::vector<virtualunit::PacketFaultAt>& faults)
    {
        // The clock is shared by all runs, so it is set back before start() to let each run begin
        // at the same time.
        TestClocks::manualMs = 1000;
        virtualunit::Config config;
        config.startBootLoader = part;
        config.packetFaults = faults;
        start (config, part == 1 ? Image::part1 : Image::part2, TestClocks::movedWhenIdle);
        owner.destroyOnFinish = true;   // as the wizard does: nothing is sent after the part is over
        connectAndIdentify();

        // A part is over when the owner is told so, or when the status shows one of two errors: no
        // response, or a text starting with "CRC: ".
        const auto ended = [&]
        {
            return owner.finishes > 0 || lastStatus() == noResponse || lastStatus().startsWith ("CRC: ");
        };

        Outcome outcome;
        // EXPECT, not ASSERT: googletest's ASSERT macros return without a value, which a function
        // returning an Outcome cannot do.
        EXPECT_TRUE (runUntil (ended, 180000)) << "texts so far: " << owner.statuses.joinIntoString (" | ");
        // The engine goes before the flash is compared, so it can send nothing more meanwhile.
        owner.engine.reset();

        const auto image = HexImage::ofPart (part);
        const auto comparison = virtualunit::compareFlash (part, image.text(), image.size);

        outcome.finished = owner.finishes > 0;
        outcome.flashExact = comparison.equal;
        outcome.difference = comparison.difference;
        outcome.lastStatus = lastStatus();
        outcome.violations = virtualunit::counters().violations;
        // Repeated packets count too: SingleFaultSweepTest expects packetCount() plus 2 after a
        // lost reply, but plus 1 after a lost request.
        outcome.programWrites = writesOf (BootCommand::Program);
        return outcome;
    }
}
