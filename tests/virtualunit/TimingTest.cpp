/*
 * Checks when replies come, by the times the unit notes in its events and by what an immediate
 * read returns. Tests that need delays restart the unit with them, drive it through the host and
 * then compare the Write and Reply events pair by pair.
 */
#include "VirtualUnitFixture.h"

#include <cmath>

using namespace virtualunit;
using Bytes = TestHost::Bytes;

using VirtualUnitTiming = VirtualUnitTest;

namespace
{
    bool onFrameBoundary (double ms)
    {
        // A full-speed USB frame lasts 1 ms, so a boundary is a whole number of ms; the margin
        // takes up rounding.
        return std::fabs (ms - std::round (ms)) < 1e-6;
    }
}

TEST_F (VirtualUnitTiming, ZeroLatencyByDefault)
{
    ASSERT_TRUE (host.open());
    host.send (identify);
    std::uint8_t buffer[64];
    EXPECT_EQ (hid_read (host.handle(), buffer, sizeof (buffer)), 64) << "the reply is there at once";
}

TEST_F (VirtualUnitTiming, FullSpeedUsbMovesOneReportPerFrameEachWay)
{
    // Replies are counted from 0 here, so the first and the third are split over two reports.
    restart ([] { auto c = quick(); c.usbFrames = true; c.splitReplies = { 0, 2 }; return c; }());
    ASSERT_TRUE (host.open());

    // Sent without waiting for answers, so that commands and replies queue up and have to be
    // spread over frames.
    for (int i = 0; i < 4; ++i)
        host.send (identify);

    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE (host.receive());

    const auto writes = eventsOf (EventKind::Write);
    const auto replies = eventsOf (EventKind::Reply);
    ASSERT_EQ (writes.size(), 4u);
    ASSERT_EQ (replies.size(), 4u);

    for (std::size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_TRUE (onFrameBoundary (writes[i].atMs)) << writes[i].atMs;
        EXPECT_TRUE (onFrameBoundary (replies[i].atMs)) << replies[i].atMs;
        EXPECT_GE (replies[i].atMs, writes[i].atMs + 1.0) << "a reply goes in a later frame than its command";

        if (i > 0)
        {
            EXPECT_GE (writes[i].atMs, writes[i - 1].atMs + 1.0);
            EXPECT_GE (replies[i].atMs, replies[i - 1].atMs + (i == 2 ? 2.0 : 1.0)) << "a split reply takes two frames";
        }
    }
}

TEST_F (VirtualUnitTiming, EraseAndProgrammingTakeTheirTime)
{
    restart ([] { auto c = quick(); c.eraseMs = 40; c.programMsPerRecord = 7; return c; }());
    ASSERT_TRUE (host.open());

    host.send (erase);
    std::uint8_t buffer[64];
    EXPECT_EQ (hid_read (host.handle(), buffer, sizeof (buffer)), 0) << "still erasing";
    EXPECT_TRUE (host.receive());
    EXPECT_TRUE (host.programImage (testImage2));   // two records, then one

    const auto writes = eventsOf (EventKind::Write);
    const auto replies = eventsOf (EventKind::Reply);
    ASSERT_EQ (replies.size(), 3u);
    EXPECT_NEAR (replies[0].atMs - writes[0].atMs, 40.0, 1e-6);
    // Two records at 7 ms make 14. The margin is far below what a sleep can keep to, so the
    // reply's time has to follow from the command's.
    EXPECT_NEAR (replies[1].atMs - writes[1].atMs, 14.0, 1e-6);
    EXPECT_NEAR (replies[2].atMs - writes[2].atMs, 7.0, 1e-6);
}
