#include "SingleFaultSweep.h"

using virtualunit::PacketFault;

namespace sweep
{
    using Cell = std::tuple<int, PacketKind, PacketFault>;

    class SingleFaultSweep : public SweepTest,
                             public ::testing::WithParamInterface<Cell> {};

    // A fault that makes the host send a packet again must not let the unit
    // take the packet's data at another address; and one fault is recovered from.
    TEST_P (SingleFaultSweep, TheFlashIsExactAndThePartEndsOrItEndsInAnErrorNeverInAFalseFinish)
    {
        const auto [part, kind, fault] = GetParam();
        const int packet = packetOfKind (part, kind);

        ASSERT_GT (packet, 0) << "the part's image holds no such packet";

        const auto outcome = runPart (part, fault, packet);
        const auto where = "packet " + std::to_string (packet) + ": " + outcome.lastStatus.toStdString() + "; " + outcome.difference;

        EXPECT_TRUE (outcome.safe()) << where;
        EXPECT_TRUE (outcome.finished && outcome.flashExact) << where;
        EXPECT_EQ (outcome.violations, 0);

        // A missed packet costs one address record and the packet again; a lost
        // one never reached the unit, and a doubled reply costs nothing.
        const int extra = fault == PacketFault::DoubleReply ? 0 : fault == PacketFault::LostRequest ? 1 : 2;
        EXPECT_EQ (outcome.programWrites, packetCount (part) + extra);
    }

    auto everyFault()
    {
        return ::testing::Values (PacketFault::LostRequest, PacketFault::LostReply, PacketFault::CorruptCrc,
                                  PacketFault::LateReply, PacketFault::DoubleReply);
    }

    std::string cellName (const ::testing::TestParamInfo<Cell>& p)
    {
        return "part" + std::to_string (std::get<0> (p.param)) + "_" + nameOf (std::get<1> (p.param))
               + "_" + nameOf (std::get<2> (p.param));
    }

    // Part 2's image never moves the address to program flash right after data.
    INSTANTIATE_TEST_SUITE_P (Part1, SingleFaultSweep,
        ::testing::Combine (::testing::Values (1),
                            ::testing::Values (PacketKind::First, PacketKind::DataThenData, PacketKind::DataThenAddressZero,
                                               PacketKind::DataThenAddressFlash, PacketKind::AddressThenData,
                                               PacketKind::TwoAddresses, PacketKind::Last),
                            everyFault()),
        cellName);

    INSTANTIATE_TEST_SUITE_P (Part2, SingleFaultSweep,
        ::testing::Combine (::testing::Values (2),
                            ::testing::Values (PacketKind::First, PacketKind::DataThenData, PacketKind::DataThenAddressZero,
                                               PacketKind::AddressThenData, PacketKind::TwoAddresses, PacketKind::Last),
                            everyFault()),
        cellName);
}
