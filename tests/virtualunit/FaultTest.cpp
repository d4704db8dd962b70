/*
 * Sets one fault at a time in the virtual unit's configuration and checks what a host then sees
 * through hidapi. Each test restarts the unit with the fault, opens it, sends commands, and
 * compares the reads with the unit's own flash, events and counters, which tell a lost request
 * from a lost reply. Selectors choose replies, reads or writes by their position, while packet
 * faults name a boot loader, a command and an occurrence of it. Two tests block a write in a
 * second thread to show that the unit stays usable meanwhile.
 */
#include "VirtualUnitFixture.h"

#include <hidapi.h>
#include <pthread.h>

#include <atomic>

using namespace virtualunit;
using Bytes = TestHost::Bytes;

namespace
{
    // Device code 7 and boot loader 1, as the unit answers without a fault; getting this reply
    // again shows that a fault has passed.
    const Bytes identifyReply { identify, 7, 1, 0x01, 0x00 };

    // What successive non-blocking reads return right after one command: each
    // read's bytes, or {-1} marked as an error, until nothing more comes.
    struct Reads
    {
        // Both vectors get one entry per read, so counts[i] belongs to data[i]; a failed read has
        // -1 here and an empty entry in data.
        std::vector<int> counts;
        std::vector<Bytes> data;
    };

    // Relies on the host's handle not blocking, so that an empty queue gives 0 and ends the loop.
    // An error does not end it, because a reply may still come behind one; the limit of 8 reads
    // stops a handle that fails forever.
    Reads readAfter (TestHost& host, std::uint8_t code)
    {
        host.send (code);
        Reads reads;

        for (int i = 0; i < 8; ++i)
        {
            // Larger than a 64-byte report, so that an oversized read shows its true length.
            std::uint8_t buffer[245] {};
            const auto count = hid_read (host.handle(), buffer, sizeof (buffer));

            if (count == 0)
                break;

            reads.counts.push_back (count);
            // An error count of -1 is raised to 0, since the range would otherwise end before it
            // begins.
            reads.data.emplace_back (buffer, buffer + std::max (count, 0));
        }

        return reads;
    }

    // Waits until that many writes have entered the unit.
    bool waitForWrites (int count)
    {
        // The writes counter goes up when a call enters the unit, even if the call then blocks, so
        // another thread can use it to see that a write is under way. The five-second limit turns
        // a write that never comes into a failed test instead of a hang.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (counters().writes < count)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    // Puts a split reply back together for decoding; failed reads add nothing.
    Bytes joined (const Reads& reads)
    {
        Bytes all;

        for (const auto& d : reads.data)
            all.insert (all.end(), d.begin(), d.end());

        return all;
    }
}

using VirtualUnitFaults = VirtualUnitTest;

TEST_F (VirtualUnitFaults, AnAbsentUnitAppearsWhenPluggedIn)
{
    restart ([] { auto c = quick(); c.present = false; return c; }());
    EXPECT_EQ (state(), UnitState::Absent);
    EXPECT_EQ (hid_enumerate (unitVendorId, unitProductId), nullptr);
    EXPECT_FALSE (host.open());

    // Plugging in takes effect at once, so the state can be checked without waiting.
    setPresent (true);
    EXPECT_EQ (state(), UnitState::BootLoader1);
    ASSERT_TRUE (host.open());
    EXPECT_EQ (host.exchange (identify), identifyReply);

    setPresent (false);
    // Unplugging makes the open handle useless: the write fails instead of being lost silently.
    EXPECT_EQ (host.send (identify), -1);
    EXPECT_EQ (eventsOf (EventKind::Arrive).size(), 1u);
    EXPECT_EQ (eventsOf (EventKind::Leave).size(), 1u);
}

TEST_F (VirtualUnitFaults, AUnitThatCannotBeOpenedStillEnumerates)
{
    restart ([] { auto c = quick(); c.openFails = true; return c; }());
    auto* list = hid_enumerate (unitVendorId, unitProductId);
    ASSERT_NE (list, nullptr);
    EXPECT_EQ (hid_open_path (list->path), nullptr);
    hid_free_enumeration (list);
    // Only successful opens are counted.
    EXPECT_EQ (counters().opens, 0);
}

TEST_F (VirtualUnitFaults, IdentifyCanNameTheWrongDeviceOrBootLoader)
{
    struct Case { const char* name; Config config; Bytes reply; };

    // Applies one change to a fresh copy of the quick settings, so no case inherits the change of
    // another.
    auto with = [] (auto change) { auto c = quick(); change (c); return c; };

    // The second and third cases give the same reply for different reasons: reportedBootLoader
    // changes only the number in the answer, while startBootLoader makes the unit really start as
    // boot loader 2.
    const Case cases[] = {
        { "wrong device code",       with ([] (Config& c) { c.deviceCode = 6; }),         { identify, 6, 1, 0x01, 0x00 } },
        { "wrong boot-loader number", with ([] (Config& c) { c.reportedBootLoader = 2; }), { identify, 7, 2, 0x01, 0x00 } },
        { "starting as boot loader 2", with ([] (Config& c) { c.startBootLoader = 2; }),   { identify, 7, 2, 0x01, 0x00 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restart (c.config);
        ASSERT_TRUE (host.open());
        EXPECT_EQ (host.exchange (identify), c.reply);
    }
}

TEST_F (VirtualUnitFaults, DroppedRepliesFollowTheirSelector)
{
    struct Case { const char* name; Selector drop; std::vector<bool> answered; };

    // The first number of a Selector strikes that many from the start, the second strikes every
    // so-manyth, and 0 switches either off. With { 1, 3 }, reply 1 falls under the first number
    // and reply 3 is a multiple of 3, so both are dropped, while 2, 4 and 5 get through.
    const Case cases[] = {
        { "the first two",  { 2, 0 }, { false, false, true, true, true } },
        { "every second",   { 0, 2 }, { true, false, true, false, true } },
        { "first and third", { 1, 3 }, { false, true, false, true, true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = quick();
        config.dropReplies = c.drop;
        restart (config);
        ASSERT_TRUE (host.open());

        std::vector<bool> answered;

        // A dropped reply shows only as a time-out, so the wait is kept short.
        for (std::size_t i = 0; i < c.answered.size(); ++i)
            answered.push_back (host.exchange (identify, {}, 20).has_value());

        EXPECT_EQ (answered, c.answered);
    }
}

TEST_F (VirtualUnitFaults, ACorruptedCrcSpoilsOnlyThatReply)
{
    restart ([] { auto c = quick(); c.corruptCrc = { 1, 0 }; return c; }());
    ASSERT_TRUE (host.open());

    const auto first = readAfter (host, identify);
    ASSERT_EQ (first.counts, std::vector<int> { 64 });
    EXPECT_EQ (first.data[0][0], 0x01);
    // The report has its normal length and starts with SOH, so only the CRC check in decode can
    // tell that it is bad.
    EXPECT_FALSE (TestHost::decode (first.data[0]));

    EXPECT_EQ (host.exchange (identify), identifyReply);
}

TEST_F (VirtualUnitFaults, ASplitReplyComesInTwoReads)
{
    struct Case { const char* name; int splitAt; std::vector<int> counts; };

    // The reply has five bytes: 01 07 01 01 00. Each 01 equals SOH and gets a DLE before it, which
    // makes eight; SOH, two CRC bytes and EOT bring the frame to 12. With splitAt 0 it is cut at
    // half of that, 6, and with 3 the cut comes after the escaped command. The second part comes
    // as a full report of 64 bytes.
    const Case cases[] = {
        { "after the first DLE", 3, { 3, 64 } },     // 01 10 01 | 07 ...
        { "in the middle",       0, { 6, 64 } },     // 12-byte frame
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = quick();
        config.splitReplies = { 1, 0 };
        config.splitAt = c.splitAt;
        restart (config);
        ASSERT_TRUE (host.open());

        const auto reads = readAfter (host, identify);
        EXPECT_EQ (reads.counts, c.counts);
        // Neither part is a whole frame, so a host must keep the first bytes and go on decoding
        // with the next read.
        EXPECT_EQ (TestHost::decode (joined (reads)), identifyReply);
    }
}

TEST_F (VirtualUnitFaults, JunkMayPrecedeSoh)
{
    restart ([] { auto c = quick(); c.junkBeforeSoh = { 1, 0 }; return c; }());
    ASSERT_TRUE (host.open());

    const auto reads = readAfter (host, erase);
    ASSERT_EQ (reads.counts, std::vector<int> { 64 });
    // Three junk bytes come before the five-byte Erase frame. The report keeps its length of 64,
    // so the junk takes the place of padding, and a host has to search for SOH instead of
    // expecting it at index 0.
    EXPECT_EQ (Bytes (reads.data[0].begin(), reads.data[0].begin() + 8), (Bytes { 0x55, 0xAA, 0x33, 0x01, 0x02, 0x42, 0x20, 0x04 }));
}

TEST_F (VirtualUnitFaults, AnOversizedReadCarriesAHundredBytes)
{
    restart ([] { auto c = quick(); c.oversizedReads = { 1, 0 }; return c; }());
    ASSERT_TRUE (host.open());

    // This is more than a report can hold, so a host that sizes its buffer or its copy for 64
    // bytes is put to the test.
    EXPECT_EQ (readAfter (host, erase).counts, std::vector<int> { 100 });
    EXPECT_EQ (readAfter (host, erase).counts, std::vector<int> { 64 });
}

TEST_F (VirtualUnitFaults, AReadErrorComesBeforeTheReplyItDelays)
{
    restart ([] { auto c = quick(); c.readErrors = { 1, 0 }; return c; }());
    ASSERT_TRUE (host.open());

    const auto reads = readAfter (host, identify);
    // The error does not use up the reply, which the next read delivers. This differs from a unit
    // that has left, where every later call on the handle fails.
    EXPECT_EQ (reads.counts, (std::vector<int> { -1, 64 }));
    EXPECT_EQ (TestHost::decode (reads.data[1]), identifyReply);
}

TEST_F (VirtualUnitFaults, TheUnitCanLeaveInTheMiddleOfProgramming)
{
    restart ([] { auto c = quick(); c.leaveAfterPrograms = 2; return c; }());
    ASSERT_TRUE (host.open());
    ASSERT_TRUE (host.exchange (erase));

    const auto lines = TestHost::records (testImage1);
    // Joins two neighbouring records into one Program payload; i is the index of the first, so
    // successive packets start at 0, 2 and 4.
    auto packet = [&lines] (std::size_t i) { auto p = lines[i]; p.insert (p.end(), lines[i + 1].begin(), lines[i + 1].end()); return p; };

    EXPECT_EQ (host.exchange (program, packet (0)), (Bytes { program }));
    // The write that makes the unit leave still returns its full length; the loss shows first as a
    // missing reply and then as -1 on the next write.
    EXPECT_EQ (host.send (program, packet (2)), static_cast<int> (TestHost::frame (program, packet (2)).size()));
    EXPECT_FALSE (host.receive (20));
    EXPECT_EQ (state(), UnitState::Absent);
    EXPECT_EQ (host.send (program, packet (4)), -1);
    EXPECT_EQ (flash (1).size(), 16u + 4u) << "both packets were written before it left";

    setPresent (true);
    ASSERT_TRUE (host.open());
    // Without a ReadCrc there was no handover, so the unit comes back as boot loader 1 and keeps
    // the flash written so far.
    EXPECT_EQ (host.exchange (identify), identifyReply) << "back as the same boot loader";
    EXPECT_EQ (flash (1).size(), 16u + 4u);
}

TEST_F (VirtualUnitFaults, BootLoader1LeavesEvenWhenItsReadCrcReplyIsLost)
{
    // The long re-enumeration keeps the unit in the Reenumerating state while the test looks; with
    // the quick delay boot loader 2 might already have arrived.
    restart ([] { auto c = quick(); c.reenumerationMs = 10000; c.dropReplies = { 1, 0 }; return c; }());
    ASSERT_TRUE (host.open());
    host.send (readCrc, Bytes (10, 0));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);

    // The unit leaves by itself a while after the lost reply, without any read by the host, so the
    // test has to poll for it.
    while (state() == UnitState::BootLoader1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    EXPECT_EQ (state(), UnitState::Reenumerating);
    const auto reply = eventsOf (EventKind::Reply).at (0);
    const auto leave = eventsOf (EventKind::Leave).at (0);
    EXPECT_EQ (reply.detail, "dropped");
    // A dropped reply is still recorded as an event, and the leave is scheduled 100 ms after it.
    EXPECT_NEAR (leave.atMs - reply.atMs, 100.0, 1e-6);
}

TEST_F (VirtualUnitFaults, BootLoader1CanRestartBeforeItsReadCrcReplyIsOut)
{
    restart ([] { auto c = quick(); c.reenumerationMs = 50; c.restartBeforeCrcReply = true; return c; }());
    ASSERT_TRUE (host.open());

    // The request itself is accepted; the unit goes away before there is any reply to read, so the
    // host cannot know whether its ReadCrc was carried out.
    ASSERT_GT (host.send (readCrc, Bytes (10, 0)), 0);
    std::uint8_t buffer[245] {};
    EXPECT_EQ (hid_read (host.handle(), buffer, sizeof (buffer)), -1) << "the old handle reports the device gone";
    EXPECT_EQ (host.send (readCrc, Bytes (10, 0)), -1);
    EXPECT_TRUE (eventsOf (EventKind::Reply).empty());
    // Holds only within the 50 ms of re-enumeration, so nothing slow may be put between the write
    // and this check.
    EXPECT_EQ (state(), UnitState::Reenumerating);

    // Ten milliseconds more than the re-enumeration, so boot loader 2 has arrived when the host
    // opens again.
    std::this_thread::sleep_for (std::chrono::milliseconds (60));
    ASSERT_TRUE (host.open());
    EXPECT_EQ (host.exchange (identify), (Bytes { identify, 7, 2, 0x01, 0x00 }));
}

TEST_F (VirtualUnitFaults, ABlockedWriteLeavesTheUnitFree)
{
    restart ([] { auto c = quick(); c.blockWrites = { 1, 0 }; c.blockWriteMs = 500; return c; }());
    ASSERT_TRUE (host.open());

    std::atomic<bool> written { false };
    // The flag is set after send returns, so it stays false for as long as the call blocks.
    std::thread writer ([this, &written] { host.send (erase); written = true; });

    ASSERT_TRUE (waitForWrites (1));
    EXPECT_FALSE (written) << "the write still blocks";
    // Two counters mark the two stages of a write: writes goes up when the call enters,
    // commandWrites when the unit takes the command. That counters answers at all here shows that
    // the blocked call holds no lock it needs.
    EXPECT_EQ (counters().commandWrites[erase], 0) << "and has not reached the unit";

    // The reply can exist only after the write has ended, so the writer is joined before the host
    // reads.
    writer.join();
    EXPECT_EQ (host.receive(), (Bytes { erase }));

    const auto write = eventsOf (EventKind::Write).at (0);
    // The event carries the time at which the command reached the unit, after the block of 500 ms,
    // and not the time of the call.
    EXPECT_GE (write.atMs, 500.0);
}

namespace
{
    // Has the signature that pthread_create asks for. It returns nullptr when it runs to its end,
    // so the test can tell that from PTHREAD_CANCELED.
    void* writeErase (void* device)
    {
        const auto report = TestHost::frame (erase);
        hid_write (static_cast<hid_device*> (device), report.data(), report.size());
        return nullptr;
    }
}

// A host may cancel a worker that does not stop in time; if that worker was
// blocked in hid_write, the unit must go on working for everyone else.
TEST_F (VirtualUnitFaults, ACancelledBlockedWriteLeavesNothingLocked)
{
    // Ten seconds leave ample time for the cancel to arrive while the write still blocks. Only the
    // first write is struck, so the Identify afterwards goes through normally.
    restart ([] { auto c = quick(); c.blockWrites = { 1, 0 }; c.blockWriteMs = 10000; return c; }());
    ASSERT_TRUE (host.open());

    pthread_t writer;
    ASSERT_EQ (pthread_create (&writer, nullptr, writeErase, host.handle()), 0);
    ASSERT_TRUE (waitForWrites (1));
    // By default a cancel takes effect only at a cancellation point, so hid_write must block in
    // one; otherwise the join would wait for the whole ten seconds.
    ASSERT_EQ (pthread_cancel (writer), 0);

    void* result = nullptr;
    ASSERT_EQ (pthread_join (writer, &result), 0);
    EXPECT_EQ (result, PTHREAD_CANCELED);

    EXPECT_EQ (host.exchange (identify), identifyReply);
    // The cancelled Erase never reached the unit, neither before nor after the cancel.
    EXPECT_EQ (counters().commandWrites[erase], 0);
}

// Sends three packets and notes after each the valid replies and the flash size. The packets hold
// 16, 4 and 2 data bytes. If the second request is lost, its 4 bytes are missing and the sizes are
// 16, 16 and 18; with every other fault the unit does the work, and they are 16, 20 and 22.
TEST_F (VirtualUnitFaults, APacketFaultStrikesOnlyTheChosenProgramPacketOfItsBootLoader)
{
    // The fault is set on boot loader 1's second Program packet, and on boot
    // loader 2's first, which boot loader 1 must not take for its own.
    struct Case { const char* name; PacketFault fault; std::vector<int> repliesAfter; std::vector<std::size_t> flashAfter; int delayMs = 0; };

    // The delayed reply is a minute late, so that it and the one behind it are
    // still on their way when the test looks.
    const Case cases[] = {
        { "lost request",  PacketFault::LostRequest,  { 1, 0, 1 }, { 16, 16, 18 } },
        { "lost reply",    PacketFault::LostReply,    { 1, 0, 1 }, { 16, 20, 22 } },
        { "corrupt CRC",   PacketFault::CorruptCrc,   { 1, 0, 1 }, { 16, 20, 22 } },
        { "late reply",    PacketFault::LateReply,    { 1, 0, 2 }, { 16, 20, 22 } },
        { "double reply",  PacketFault::DoubleReply,  { 1, 2, 1 }, { 16, 20, 22 } },
        { "delayed reply", PacketFault::DelayedReply, { 1, 0, 0 }, { 16, 20, 22 }, 60000 },
    };

    const auto lines = TestHost::records (testImage1);
    auto packet = [&lines] (std::size_t i) { auto p = lines[i]; p.insert (p.end(), lines[i + 1].begin(), lines[i + 1].end()); return p; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = quick();
        // The fields are the fault, the boot loader, which occurrence of the command, the command
        // and the delay.
        config.packetFaults = { { c.fault, 1, 2, program, c.delayMs }, { c.fault, 2, 1, program, c.delayMs } };
        restart (config);
        ASSERT_TRUE (host.open());
        ASSERT_TRUE (host.exchange (erase));

        std::vector<int> replies;
        std::vector<std::size_t> flashSizes;

        for (const std::size_t first : { 0u, 2u, 4u })
        {
            host.send (program, packet (first));
            int answered = 0;
            std::uint8_t buffer[245] {};

            // Reads until the queue is empty. A reply with a bad CRC is read but does not decode,
            // so it is not counted; a late reply is counted with the packet after its own, which
            // gives 1, 0, 2.
            while (hid_read (host.handle(), buffer, sizeof (buffer)) > 0)
                if (TestHost::decode (Bytes (buffer, buffer + 64)) == Bytes { program })
                    ++answered;

            replies.push_back (answered);
            flashSizes.push_back (flash (1).size());
        }

        EXPECT_EQ (replies, c.repliesAfter);
        EXPECT_EQ (flashSizes, c.flashAfter);
        // One strike in three packets shows that the fault meant for boot loader 2 did not go off
        // here.
        EXPECT_EQ (counters().packetFaults, 1);
    }
}

TEST_F (VirtualUnitFaults, APacketFaultStrikesOnlyTheChosenCommandOfItsKind)
{
    // Commands go to boot loader 2 as X, other, other, X, X. The fault is set
    // on the second X, which the second of the other command must not take
    // for its own, and on boot loader 1's first X, which boot loader 2 must not.
    struct Kind { const char* name; PacketFault fault; std::vector<int> repliesAfter; const char* detail; int delayMs = 0; };

    const Kind kinds[] = {
        { "lost request",  PacketFault::LostRequest,  { 1, 1, 1, 0, 1 }, "lost request" },
        { "lost reply",    PacketFault::LostReply,    { 1, 1, 1, 0, 1 }, "lost reply" },
        { "corrupt CRC",   PacketFault::CorruptCrc,   { 1, 1, 1, 0, 1 }, "corrupt CRC" },
        { "late reply",    PacketFault::LateReply,    { 1, 1, 1, 0, 2 }, "late" },
        { "double reply",  PacketFault::DoubleReply,  { 1, 1, 1, 2, 1 }, "twice" },
        { "delayed reply", PacketFault::DelayedReply, { 1, 1, 1, 0, 0 }, "delayed", 60000 },
    };

    struct Command { const char* name; std::uint8_t code; Bytes payload; std::uint8_t other; };

    const auto lines = TestHost::records (testImage1);
    auto twoRecords = lines[0];
    twoRecords.insert (twoRecords.end(), lines[1].begin(), lines[1].end());

    // Each command is paired with another that needs no payload, so the loop below can send the
    // other one with empty Bytes.
    const Command commands[] = {
        { "Identify", identify, {},            erase },
        { "Erase",    erase,    {},            identify },
        { "Program",  program,  twoRecords,    identify },
        { "ReadCrc",  readCrc,  Bytes (10, 0), identify },
    };

    // Runs all 24 pairs of command and fault, each on a freshly started unit, so occurrences are
    // counted from one again.
    for (const auto& command : commands)
    {
        for (const auto& kind : kinds)
        {
            SCOPED_TRACE (std::string (command.name) + ", " + kind.name);
            auto config = quick();
            // ReadCrc goes out three times in its runs; boot loader 1 would leave after the first.
            config.startBootLoader = 2;
            config.packetFaults = { { kind.fault, 2, 2, command.code, kind.delayMs },
                                    { kind.fault, 1, 1, command.code, kind.delayMs } };
            restart (config);
            ASSERT_TRUE (host.open());

            std::vector<int> replies;

            // True stands for the other command. The sequence ends with two X in a row so that a
            // late reply to the second X turns up with the third, where it is counted as 2.
            for (const auto other : { false, true, true, false, false })
            {
                const auto code = other ? command.other : command.code;
                host.send (code, other ? Bytes {} : command.payload);
                int answered = 0;
                std::uint8_t buffer[245] {};

                // The reply has to carry the code just sent, so an answer to the other command
                // cannot pass for one to X.
                while (hid_read (host.handle(), buffer, sizeof (buffer)) > 0)
                    if (const auto reply = TestHost::decode (Bytes (buffer, buffer + 64)); reply && reply->at (0) == code)
                        ++answered;

                replies.push_back (answered);
            }

            EXPECT_EQ (replies, kind.repliesAfter);
            EXPECT_EQ (counters().packetFaults, 1);
            // X is sent three times, but a lost request is not counted as a command the unit
            // received, which leaves 2.
            EXPECT_EQ (counters().commandWrites[command.code], kind.fault == PacketFault::LostRequest ? 2 : 3);

            std::vector<Event> struck;

            // Events without a fault have an empty detail, so exactly one event may remain. Even a
            // double reply is recorded as a single event.
            for (const auto& e : events())
                if (! e.detail.empty())
                    struck.push_back (e);

            ASSERT_EQ (struck.size(), 1u);
            // A lost request is marked on the write because no reply ever comes of it; the other
            // faults are marked on the reply.
            EXPECT_EQ (struck[0].kind, kind.fault == PacketFault::LostRequest ? EventKind::Write : EventKind::Reply);
            EXPECT_EQ (struck[0].command, command.code);
            EXPECT_EQ (struck[0].detail, kind.detail);
        }
    }
}

TEST_F (VirtualUnitFaults, ADelayedReplyHoldsBackTheRepliesBehindIt)
{
    // The unit does the command at once, and answers it and what the host
    // writes meanwhile only when the delay is over, in order.
    struct Case { const char* name; PacketFaultAt fault; std::uint8_t first; std::size_t flashAfter; std::uint8_t second; };

    // Identify leaves the flash empty, while the first Program packet has its 16 bytes in flash
    // although its reply is still 300 ms away.
    const Case cases[] = {
        { "the first Identify",       { PacketFault::DelayedReply, 1, 1, identify, 300 }, identify, 0,  erase },
        { "the first Program packet", { PacketFault::DelayedReply, 1, 1, program, 300 },  program,  16, identify },
    };

    const auto lines = TestHost::records (testImage1);
    auto twoRecords = lines[0];
    twoRecords.insert (twoRecords.end(), lines[1].begin(), lines[1].end());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto config = quick();
        config.packetFaults = { c.fault };
        restart (config);
        ASSERT_TRUE (host.open());

        host.send (c.first, c.first == program ? twoRecords : Bytes {});
        EXPECT_EQ (flash (1).size(), c.flashAfter);
        // Sent while the first reply is still held back, so the unit has two answers waiting and
        // must keep their order.
        host.send (c.second);

        const auto firstReply = host.receive (60000);
        ASSERT_TRUE (firstReply);
        EXPECT_EQ (firstReply->at (0), c.first);
        const auto secondReply = host.receive (60000);
        ASSERT_TRUE (secondReply);
        EXPECT_EQ (secondReply->at (0), c.second);

        const auto writes = eventsOf (EventKind::Write);
        const auto replies = eventsOf (EventKind::Reply);
        // The checks below index both replies, so the test stops here if one is missing.
        ASSERT_EQ (replies.size(), 2u);
        EXPECT_EQ (replies[0].detail, "delayed");
        // The delay counts from the write to the reply in the unit's own event times, so a slow
        // test machine does not disturb the narrow tolerance.
        EXPECT_NEAR (replies[0].atMs - writes.at (0).atMs, 300.0, 1e-6);
        // The second reply may carry the same time as the first, but never an earlier one.
        EXPECT_GE (replies[1].atMs, replies[0].atMs);
    }
}
