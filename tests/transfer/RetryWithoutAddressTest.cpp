#include "SingleFaultSweep.h"

using virtualunit::PacketFault;

// Built with an engine that sends a missed Program packet again as it was,
// without the address record before it: the sweep's own cells must then find
// a part that ends as done over a flash that differs from the image.
namespace sweep
{
    // The packets that move the address: part 2's image never moves it to program flash after data.
    using Cell = std::tuple<std::pair<int, PacketKind>, PacketFault>;

    class RetryWithoutAddress : public SweepTest,
                                public ::testing::WithParamInterface<Cell> {};

    TEST_P (RetryWithoutAddress, TheSweepFindsAFalseFinishWhereTheReplayedPacketMovesTheAddress)
    {
        const auto [packetOfPart, fault] = GetParam();
        const auto [part, kind] = packetOfPart;
        const int packet = packetOfKind (part, kind);
        ASSERT_GT (packet, 0);

        const auto outcome = runPart (part, fault, packet);

        EXPECT_FALSE (outcome.safe()) << "packet " << packet << ": " << outcome.lastStatus << "; " << outcome.difference;
    }

    INSTANTIATE_TEST_SUITE_P (
        AddressMovingPackets, RetryWithoutAddress,
        ::testing::Combine (::testing::Values (std::make_pair (1, PacketKind::DataThenAddressZero),
                                               std::make_pair (1, PacketKind::DataThenAddressFlash),
                                               std::make_pair (2, PacketKind::DataThenAddressZero)),
                            ::testing::Values (PacketFault::LostReply, PacketFault::CorruptCrc, PacketFault::LateReply)),
        [] (const auto& p)
        {
            const auto& packetOfPart = std::get<0> (p.param);
            return "part" + std::to_string (packetOfPart.first) + "_" + nameOf (packetOfPart.second) + "_" + nameOf (std::get<1> (p.param));
        });
}
