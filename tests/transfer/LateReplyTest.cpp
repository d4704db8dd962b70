// Replies that come after their command went out again, or come twice. A reply
// says only which command it answers, not which copy: taken by the next command
// of its kind, it would put the engine one reply ahead, and a report lost later
// would then never be sent again. Each row places a late or doubled reply at a
// chosen command, loses one OUT report at a chosen later packet, and judges the
// part by what the unit's flash holds.

#include "SingleFaultSweep.h"

namespace
{
    using virtualunit::PacketFault;
    using virtualunit::PacketFaultAt;
    using sweep::PacketKind;

    struct Row
    {
        const char* name;
        int part;
        PacketFault fault;
        BootCommand command;
        PacketKind latePacket;      // for a Program reply
        int lostPacket;             // the Program packet whose OUT report never arrives
    };

    void PrintTo (const Row& row, std::ostream* os) { *os << row.name; }

    // The reply held back until the host writes again: it comes after the host
    // has sent the command once more, whatever the machine's speed.
    const Row rows[] = {
        { "part1IdentifyLate",      1, PacketFault::LateReply,   BootCommand::Identify, PacketKind::First,                5000 },
        { "part1MovingPacketLate",  1, PacketFault::LateReply,   BootCommand::Program,  PacketKind::DataThenAddressFlash, 5000 },
        { "part1EraseTwice",        1, PacketFault::DoubleReply, BootCommand::Erase,    PacketKind::First,                5000 },
        { "part2IdentifyLate",      2, PacketFault::LateReply,   BootCommand::Identify, PacketKind::First,                500 },
        { "part2MovingPacketLate",  2, PacketFault::LateReply,   BootCommand::Program,  PacketKind::DataThenAddressZero,  500 },
        { "part2EraseTwice",        2, PacketFault::DoubleReply, BootCommand::Erase,    PacketKind::First,                500 },
    };

    PacketFaultAt faultAt (PacketFault fault, int part, BootCommand command, int number)
    {
        PacketFaultAt f { fault, part, number };
        f.command = static_cast<int> (command);
        return f;
    }
}

class LateReplyTest : public sweep::SweepTest,
                      public ::testing::WithParamInterface<Row> {};

TEST_P (LateReplyTest, AReplyIsTakenOnlyByItsCommandSoAReportLostLaterIsSentAgain)
{
    const auto& row = GetParam();
    const bool programLate = row.command == BootCommand::Program;
    const int latePacket = programLate ? sweep::packetOfKind (row.part, row.latePacket) : 1;
    ASSERT_GT (latePacket, 0);
    ASSERT_LT (latePacket, row.lostPacket);

    const auto outcome = runPart (row.part, { faultAt (row.fault, row.part, row.command, latePacket),
                                              faultAt (PacketFault::LostRequest, row.part, BootCommand::Program, row.lostPacket) });

    EXPECT_TRUE (outcome.finished) << outcome.lastStatus;
    EXPECT_TRUE (outcome.flashExact) << outcome.difference;
    EXPECT_EQ (outcome.violations, 0);

    // Each command that follows goes once; a late packet costs its address
    // record and itself again, the lost one the same but for the copy lost.
    EXPECT_EQ (writesOf (BootCommand::Erase), 1);
    EXPECT_EQ (outcome.programWrites, sweep::packetCount (row.part) + (programLate ? 2 : 0) + 1);
}

INSTANTIATE_TEST_SUITE_P (Rows, LateReplyTest, ::testing::ValuesIn (rows),
                          [] (const auto& p) { return std::string (p.param.name); });
