/*
 * Drives a virtual boot-loader unit through hidapi calls and checks its replies, return codes,
 * flash contents, event record and counters. Many tests send framed commands through the fixture's
 * host object, while those on blocking reads, read counts and enumeration open a device of their
 * own. The unit is shared state, so a test that needs other settings calls restart with a changed
 * configuration before it opens a handle. Boot loader 1 leaves the bus after ReadCrc, so a test
 * reaches boot loader 2 by reopening or by having the unit start there.
 */
#include "VirtualUnitFixture.h"

#include <hidapi.h>

#include <functional>

using namespace virtualunit;
using Bytes = TestHost::Bytes;

using VirtualUnitExchange = VirtualUnitTest;

// Boot loader 1 takes Identify, Erase, three Program packets and ReadCrc; boot loader 2 takes
// Identify, Erase, two Program packets and Launch. ReadCrc ends the first half and Launch the
// second, and the counter checks at the end hold for exactly this sequence.
TEST_F (VirtualUnitExchange, AFullUpdateLeavesEachImageInItsBootLoader)
{
    ASSERT_TRUE (host.open());
    EXPECT_EQ (host.exchange (identify), (Bytes { identify, 7, 1, 0x01, 0x00 }));
    EXPECT_EQ (host.exchange (erase), (Bytes { erase }));
    EXPECT_TRUE (host.programImage (testImage1));
    EXPECT_EQ (host.exchange (readCrc, Bytes (10, 0)), (Bytes { readCrc, 0, 0 }));

    // Boot loader 1 has answered ReadCrc and is gone; its handle with it.
    std::uint8_t buffer[64];
    EXPECT_EQ (hid_read (host.handle(), buffer, sizeof (buffer)), -1);
    EXPECT_EQ (host.send (identify), -1);
    EXPECT_EQ (state(), UnitState::Reenumerating);
    // While the unit re-enumerates it is missing from the list, so the host has to wait for it to
    // arrive before it can open it again.
    EXPECT_EQ (hid_enumerate (unitVendorId, unitProductId), nullptr);

    ASSERT_TRUE (reopen());
    EXPECT_EQ (state(), UnitState::BootLoader2);
    EXPECT_EQ (host.exchange (identify), (Bytes { identify, 7, 2, 0x01, 0x00 }));
    EXPECT_EQ (host.exchange (erase), (Bytes { erase }));
    EXPECT_TRUE (host.programImage (testImage2));
    // Six bytes go out: report ID, SOH, the command, two CRC bytes and EOT. Launch gets no reply,
    // so the result of the write is all that the host learns.
    EXPECT_EQ (host.send (launch), 6);

    EXPECT_EQ (state(), UnitState::Application);
    EXPECT_EQ (hid_read (host.handle(), buffer, sizeof (buffer)), -1);
    EXPECT_EQ (hid_enumerate (0, 0), nullptr);

    const auto flash1 = compareFlash (1, testImage1.data(), testImage1.size());
    const auto flash2 = compareFlash (2, testImage2.data(), testImage2.size());
    EXPECT_TRUE (flash1.equal) << flash1.difference;
    EXPECT_TRUE (flash2.equal) << flash2.difference;
    // Only programmed bytes have an entry in flash, so the size is the sum over the three packets
    // of the image: 22.
    EXPECT_EQ (flash (1).size(), 16u + 4u + 2u);
    EXPECT_EQ (flash (2).at (0x1D002007), 0x80);

    const auto c = counters();
    EXPECT_EQ (c.violations, 0);
    // Boot loader 1 got 1 Identify, 1 Erase, 3 Program and 1 ReadCrc, which makes 6; boot loader 2
    // got 1 Identify, 1 Erase, 2 Program and 1 Launch, which makes 5.
    EXPECT_EQ (c.writes, 6 + 5) << "the write after leaving is not counted";
    // The index is the command code, from Identify at 1 to Launch at 5; no command has code 0.
    EXPECT_EQ (c.commandWrites, (std::array<int, 6> { 0, 2, 2, 3 + 2, 1, 1 }));
    // One less than the 11 writes, because Launch is not answered.
    EXPECT_EQ (c.repliesQueued, 6 + 4);
    EXPECT_EQ (c.opens, 2);
}

// Turning the events into short strings lets one comparison check both what happened and in which
// order.
TEST_F (VirtualUnitExchange, TheEventRecordTellsTheUpdate)
{
    runPart1();
    ASSERT_TRUE (reopen());
    host.send (launch);
    host.close();

    std::vector<std::string> story;

    for (const auto& e : events())
    {
        switch (e.kind)
        {
            case EventKind::Write:  story.push_back ("write " + std::to_string (e.command)); break;
            case EventKind::Reply:  story.push_back ("reply " + std::to_string (e.command)); break;
            case EventKind::Leave:  story.push_back ("leave " + std::to_string (e.bootLoader)); break;
            case EventKind::Arrive: story.push_back ("arrive " + std::to_string (e.bootLoader)); break;
            case EventKind::Open:   story.push_back ("open " + std::to_string (e.bootLoader)); break;
            case EventKind::Close:  story.push_back ("close"); break;
        }
    }

    // An answered command gives a write and a reply. Boot loader 1 leaves after its ReadCrc reply
    // but before the host closes the handle, and Launch is a write followed directly by the leave.
    const std::vector<std::string> expected {
        "open 1", "write 1", "reply 1", "write 2", "reply 2",
        "write 3", "reply 3", "write 3", "reply 3", "write 3", "reply 3",
        "write 4", "reply 4", "leave 1", "close", "arrive 2", "open 2", "write 5", "leave 2", "close"
    };
    EXPECT_EQ (story, expected);

    const auto leave = eventsOf (EventKind::Leave).front();
    const auto arrive = eventsOf (EventKind::Arrive).front();
    // The tolerance covers rounding only, so the recorded times must be the scheduled ones and not
    // the moments at which some thread happened to wake.
    EXPECT_NEAR (arrive.atMs - leave.atMs, quickReenumerationMs, 1e-6);
}

TEST_F (VirtualUnitExchange, BootLoader2ArrivesAfterTheDefaultDelay)
{
    // A plain Config replaces the fixture's quick settings, which shorten the re-enumeration; the
    // default is the 1500 ms checked below.
    restart (Config {});
    ASSERT_TRUE (host.open());
    ASSERT_TRUE (host.exchange (readCrc, Bytes (10, 0)));
    EXPECT_EQ (hid_enumerate (unitVendorId, unitProductId), nullptr);

    ASSERT_TRUE (reopen());
    const auto leave = eventsOf (EventKind::Leave).front();
    const auto arrive = eventsOf (EventKind::Arrive).front();
    EXPECT_NEAR (arrive.atMs - leave.atMs, 1500.0, 1e-6);
}

TEST_F (VirtualUnitExchange, ReadCrcTellsWhetherEveryRecordSinceTheEraseWasWellFormed)
{
    struct Case { const char* name; Bytes payload; bool wellFormed; };

    // A record is a length, a two-byte address, a type, the data and a checksum that brings the
    // byte sum to 0 modulo 256. In the first case 01 + 5A + A5 = 0x100, which is good; with A6 it
    // is 0x101. The segment address record and the three records have correct checksums, and are
    // refused for their type and their number.
    const Case cases[] = {
        { "two good records",          { 0x01, 0x00, 0x00, 0x00, 0x5A, 0xA5, 0x00, 0x00, 0x00, 0x01, 0xFF }, true },
        { "one good record",           { 0x00, 0x00, 0x00, 0x01, 0xFF }, true },
        { "bad checksum",              { 0x01, 0x00, 0x00, 0x00, 0x5A, 0xA6 }, false },
        { "extended segment address",  { 0x02, 0x00, 0x00, 0x02, 0x10, 0x00, 0xEC }, false },
        { "three records",             { 0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xFF }, false },
        { "record cut short",          { 0x01, 0x00, 0x00, 0x00, 0x5A }, false },
    };

    // Boot loader 2 stays after ReadCrc, so one open handle serves all the cases; boot loader 1
    // would be gone after the first.
    restart ([] { auto c = quick(); c.startBootLoader = 2; return c; }());
    ASSERT_TRUE (host.open());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Erase starts a new verdict, so each ReadCrc speaks for the records of its own case.
        ASSERT_EQ (host.exchange (erase), (Bytes { erase }));
        EXPECT_EQ (host.exchange (program, c.payload), (Bytes { program })) << "Program is answered either way";
        const auto expected = c.wellFormed ? Bytes { readCrc, 0, 0 } : Bytes { readCrc, 0xFF, 0x12 };
        EXPECT_EQ (host.exchange (readCrc, Bytes (10, 0)), expected);
    }

    EXPECT_EQ (counters().violations, 0) << "records are the image's business, not the wire's";
    EXPECT_EQ (state(), UnitState::BootLoader2) << "boot loader 2 stays after ReadCrc";
}

TEST_F (VirtualUnitExchange, MalformedReportsAreCountedAndNotAnswered)
{
    struct Case { const char* name; Bytes report; const char* fault; };

    // A good Erase report is 00 for the report ID, 01 for SOH, 02 for the command, 42 20 for the
    // CRC with its low byte first, and 04 for EOT. The first two cases each spoil one part of it;
    // the others have a wrong command, payload length or report length.
    const Case cases[] = {
        { "report ID 2",         { 0x02, 0x01, 0x02, 0x42, 0x20, 0x04 }, "report ID is not 0" },
        { "CRC high byte first", { 0x00, 0x01, 0x02, 0x20, 0x42, 0x04 }, "CRC does not match" },
        { "unknown command",     TestHost::frame (9),                    "unknown command 9" },
        { "Identify with a payload", TestHost::frame (identify, { 0 }),  "command 1 with a payload of 1 bytes" },
        { "short ReadCrc",       TestHost::frame (readCrc, Bytes (9, 0)), "command 4 with a payload of 9 bytes" },
        { "empty Program",       TestHost::frame (program),              "command 3 with a payload of 0 bytes" },
        { "66-byte report",      [] { auto r = TestHost::frame (identify); r.resize (66, 0); return r; }(),
                                 "write of 66 bytes, longer than a report" },
    };

    ASSERT_TRUE (host.open());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto before = counters().violations;
        // The write itself succeeds with its full length even for a bad report, so a host notices
        // the fault only by the missing reply.
        EXPECT_EQ (hid_write (host.handle(), c.report.data(), c.report.size()), static_cast<int> (c.report.size()));
        EXPECT_EQ (counters().violations, before + 1);
        // The last event is the write just made, since no reply follows it. Its command is -1
        // because no valid command was taken from the report.
        EXPECT_EQ (events().back().command, -1);
        EXPECT_EQ (events().back().detail, c.fault);
        EXPECT_FALSE (host.receive (20));
    }

    EXPECT_EQ (counters().repliesQueued, 0);
    EXPECT_EQ (host.exchange (identify), (Bytes { identify, 7, 1, 0x01, 0x00 })) << "the unit still answers good frames";
}

TEST_F (VirtualUnitExchange, AFullLengthReportIsAccepted)
{
    ASSERT_TRUE (host.open());
    auto report = TestHost::frame (erase);
    // The longest report is 65 bytes, the report ID and 64 bytes of data. The zeros after EOT are
    // padding and do not count as payload, which Erase may not have.
    report.resize (65, 0);
    EXPECT_EQ (hid_write (host.handle(), report.data(), report.size()), 65);
    EXPECT_EQ (host.receive(), (Bytes { erase }));
    EXPECT_EQ (counters().violations, 0);
}

TEST_F (VirtualUnitExchange, ReadsGiveWholeReportsOrNothing)
{
    ASSERT_TRUE (host.open());
    std::uint8_t buffer[245] {};
    EXPECT_EQ (hid_read (host.handle(), buffer, sizeof (buffer)), 0) << "non-blocking, nothing queued";
    EXPECT_EQ (hid_read_timeout (host.handle(), buffer, sizeof (buffer), 5), 0);

    host.send (erase);
    // One read gives one report of 64 bytes even though the buffer has room for more.
    ASSERT_EQ (hid_read (host.handle(), buffer, sizeof (buffer)), 64);
    // Input data starts at SOH with no report ID in front, unlike the data given to hid_write.
    EXPECT_EQ (Bytes (buffer, buffer + 7), (Bytes { 0x01, 0x02, 0x42, 0x20, 0x04, 0x00, 0x00 }));

    host.send (erase);
    EXPECT_EQ (hid_read (host.handle(), buffer, 3), 3) << "at most the length asked for";
    EXPECT_EQ (hid_read (host.handle(), buffer, sizeof (buffer)), 0) << "the rest of the report is gone";
    EXPECT_EQ (counters().readsWithData, 2);
}

// The test opens its own device because the fixture's host reads without blocking.
TEST_F (VirtualUnitExchange, ABlockingReadWaitsForTheReply)
{
    restart ([] { auto c = quick(); c.eraseMs = 30; return c; }());
    auto* list = hid_enumerate (unitVendorId, unitProductId);
    ASSERT_NE (list, nullptr);
    auto* device = hid_open_path (list->path);
    // The path belongs to the list, so the list may be freed only after the open.
    hid_free_enumeration (list);
    ASSERT_NE (device, nullptr);

    const auto report = TestHost::frame (erase);
    hid_write (device, report.data(), report.size());

    std::uint8_t buffer[64] {};
    EXPECT_EQ (hid_read (device, buffer, sizeof (buffer)), 64) << "hidapi opens devices in blocking mode";
    // Byte 0 is SOH, so the command is at index 1; Erase needs no escape byte before it.
    EXPECT_EQ (buffer[1], erase);
    hid_close (device);
}

TEST_F (VirtualUnitExchange, EveryReadOnALiveHandleIsCounted)
{
    // The erase takes 200 ms: a read that waits for its reply counts once,
    // however long it waits.
    struct Case { const char* name; std::function<void (hid_device*)> host; int reads; int withData; };

    // The lambdas below capture this buffer by reference, so it has to outlive the loop that runs
    // them.
    std::uint8_t buffer[64] {};

    auto writeErase = [] (hid_device* device)
    {
        const auto report = TestHost::frame (erase);
        hid_write (device, report.data(), report.size());
    };

    const Case cases[] = {
        { "three non-blocking reads with nothing queued", [&] (hid_device* d)
          {
              hid_set_nonblocking (d, 1);

              for (int i = 0; i < 3; ++i)
                  EXPECT_EQ (hid_read (d, buffer, sizeof (buffer)), 0);
          }, 3, 0 },
        { "a blocking read that waits for the reply", [&] (hid_device* d)
          {
              writeErase (d);
              EXPECT_EQ (hid_read (d, buffer, sizeof (buffer)), 64);
          }, 1, 1 },
        { "a read with a time-out that waits for the reply", [&] (hid_device* d)
          {
              writeErase (d);
              EXPECT_EQ (hid_read_timeout (d, buffer, sizeof (buffer), 60000), 64);
          }, 1, 1 },
        { "a read that times out", [&] (hid_device* d)
          {
              EXPECT_EQ (hid_read_timeout (d, buffer, sizeof (buffer), 20), 0);
          }, 1, 0 },
        { "reads after the unit has left", [&] (hid_device* d)
          {
              // Once the unit is gone both kinds of read fail at once with -1, and neither adds to
              // the count.
              setPresent (false);
              EXPECT_EQ (hid_read (d, buffer, sizeof (buffer)), -1);
              EXPECT_EQ (hid_read_timeout (d, buffer, sizeof (buffer), 20), -1);
          }, 0, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Restarting for each case sets the counters back to zero, so the expected numbers are
        // absolute.
        restart ([] { auto config = quick(); config.eraseMs = 200; return config; }());
        auto* device = hid_open (unitVendorId, unitProductId, nullptr);
        ASSERT_NE (device, nullptr);

        c.host (device);
        EXPECT_EQ (counters().reads, c.reads);
        EXPECT_EQ (counters().readsWithData, c.withData);
        hid_close (device);
    }
}

TEST_F (VirtualUnitExchange, EnumerationDescribesTheBootLoader)
{
    EXPECT_EQ (hid_enumerate (unitVendorId, 0x0001), nullptr);

    // Zero for both IDs matches any device, so this also shows that the unit is the only one
    // listed.
    auto* list = hid_enumerate (0, 0);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (list->vendor_id, unitVendorId);
    EXPECT_EQ (list->product_id, unitProductId);
    EXPECT_EQ (list->next, nullptr);
    EXPECT_NE (list->path, nullptr);
    hid_free_enumeration (list);

    auto* device = hid_open (unitVendorId, unitProductId, nullptr);
    ASSERT_NE (device, nullptr);
    // Feature reports are not supported: the call fails, and hid_error still has a text to give.
    EXPECT_EQ (hid_get_feature_report (device, nullptr, 0), -1);
    EXPECT_NE (hid_error (device), nullptr);
    hid_close (device);
    hid_exit();

    const auto c = counters();
    EXPECT_EQ (c.opens, 1);
    EXPECT_EQ (c.closes, 1);
    EXPECT_EQ (c.exits, 1);
}
