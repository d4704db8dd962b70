/*
 * Runs InterruptionInhibitor against private buses that offer logind, a portal or neither, and
 * checks what is held and when it is let go. The first tests use the inhibitor directly, one of
 * them through a separate process that gets killed. The InhibitedPartTest fixtures run the whole
 * engine against the virtual unit and watch the same kind of bus, through success, failure,
 * destruction and a wrong boot loader. A bus has to be up before anything acquires, and the
 * fixtures destroy the engine before the bus. Releases that go through logind are polled for, as
 * they take effect there a little later.
 */
#include "EngineHarness.h"
#include "PrivateSystemBus.h"
#include "InterruptionInhibitor.h"

#include "BinaryData.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn, so that the holder starts with this process's environment as it stands at
// that moment.
extern char** environ;

using Peer = PrivateSystemBus::Peer;
using Portal = PrivateSystemBus::Portal;
using virtualunit::Config;

namespace
{
    // Compared as a whole list, so a second lock fails the test just as a missing one does.
    const std::vector<std::string> heldByTollwick { "sleep:idle:shutdown Tollwick Firmware update in progress: keep the Ostralon connected block" };
    const std::vector<std::string> none;

    // Log-out, user switch, suspend and idle (1 | 2 | 4 | 8), with no window named.
    const std::vector<std::string> portalHeldByTollwick { " 15 Firmware update in progress: keep the Ostralon connected" };

    // Three records: an address, one data record, the end.
    const std::string goodImage = ":020000041D00DD\r\n:0400000001020304F2\r\n:00000001ff\r\n";

    // The names become test name suffixes, so they can hold no spaces or punctuation.
    const char* peerName (Peer peer)
    {
        switch (peer)
        {
            case Peer::nothing:          return "noBus";
            case Peer::silentListener:   return "aBusThatNeverAnswers";
            case Peer::busWithoutLogind: return "aBusWithoutLogind";
            case Peer::logind:           return "logind";
        }

        // Reached only by a value that is none of the enumerators.
        return "";
    }

    // logind learns of a release from the hang-up on its end of the pipe, in its
    // own time; a generous deadline, never spent by a test that passes.
    bool inhibitorsGone (const PrivateSystemBus& bus)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

        // The portal is asked only on a bus that has one. The state is looked at before the
        // deadline, so a release already through returns at once, without sleeping.
        while (! bus.inhibitors().empty() || (bus.hasPortal() && ! bus.portalInhibitions().empty()))
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return true;
    }
}

// Outside the unnamed namespace, so that googletest finds it by argument-dependent lookup on Peer.
void PrintTo (Peer peer, std::ostream* os)
{
    *os << peerName (peer);
}

//==============================================================================
TEST (InterruptionInhibitorTest, LogindHoldsOneBlockingSleepIdleAndShutdownLockUntilReleaseOrDestruction)
{
    PrivateSystemBus bus (Peer::logind);
    ASSERT_TRUE (bus.isUp());

    {
        // The inner scope destroys the inhibitor while the bus is still there to be asked.
        InterruptionInhibitor inhibitor;
        EXPECT_TRUE (inhibitor.acquire());
        EXPECT_TRUE (inhibitor.acquire());   // already held: logind is not asked again
        EXPECT_EQ (bus.inhibitors(), heldByTollwick);
        EXPECT_EQ (bus.inhibitCalls(), 1);

        inhibitor.release();
        EXPECT_FALSE (inhibitor.isHeld());
        EXPECT_TRUE (inhibitorsGone (bus));

        // Taken again so that the destructor, not release(), has a lock to let go of; it also
        // shows that a released inhibitor can be reused.
        ASSERT_TRUE (inhibitor.acquire());
        EXPECT_EQ (bus.inhibitors(), heldByTollwick);
    }

    EXPECT_TRUE (inhibitorsGone (bus));
}

TEST (InterruptionInhibitorTest, LogindAndThePortalHoldTogetherNamingTheWindowUntilRelease)
{
    PrivateSystemBus bus (Peer::logind, Portal::present);
    ASSERT_TRUE (bus.isUp());

    // The window is set on the class, not on an object, and has to be there before acquire() for
    // the portal to be given it. It is cleared at the end because the other tests expect an entry
    // without a window.
    InterruptionInhibitor::setWindow (reinterpret_cast<void*> (uintptr_t { 0x3a00007 }));
    InterruptionInhibitor inhibitor;
    EXPECT_FALSE (InterruptionInhibitor::anyHeld());

    ASSERT_TRUE (inhibitor.acquire());
    EXPECT_TRUE (InterruptionInhibitor::anyHeld());
    EXPECT_EQ (bus.inhibitors(), heldByTollwick);
    // The window's number appears in hexadecimal after "x11:", and 15 is the sum of the four flags
    // 1, 2, 4 and 8.
    EXPECT_EQ (bus.portalInhibitions(), std::vector<std::string> { "x11:3a00007 15 Firmware update in progress: keep the Ostralon connected" });

    inhibitor.release();
    EXPECT_FALSE (InterruptionInhibitor::anyHeld());
    EXPECT_TRUE (inhibitorsGone (bus));
    InterruptionInhibitor::setWindow (nullptr);
}

TEST (InterruptionInhibitorTest, WithoutLogindThePortalStillHoldsTheLogOut)
{
    PrivateSystemBus bus (Peer::busWithoutLogind, Portal::present);
    ASSERT_TRUE (bus.isUp());

    InterruptionInhibitor inhibitor;
    // Either holder is enough for acquire() to succeed.
    EXPECT_TRUE (inhibitor.acquire());
    EXPECT_EQ (bus.portalInhibitions(), portalHeldByTollwick);

    inhibitor.release();
    // Read at once, without the polling that logind's pipe needs.
    EXPECT_EQ (bus.portalInhibitions(), none);
}

// Killed outright, the process says nothing: logind learns of it from the
// kernel closing the descriptor, the portal from the process leaving the bus.
TEST (InterruptionInhibitorTest, AKilledProcessLeavesNothingHeld)
{
    PrivateSystemBus bus (Peer::logind, Portal::present);
    ASSERT_TRUE (bus.isUp());

    int output[2];
    ASSERT_EQ (pipe (output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The holder's standard output becomes the write end of the pipe, which carries its one line
    // back here.
    posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose (&actions, output[0]);

    char* const argv[] = { const_cast<char*> (TOLLWICK_INHIBITOR_HOLDER), nullptr };
    pid_t holder = 0;
    const auto spawned = posix_spawn (&holder, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy (&actions);
    // With a write end still open here, the read below would see no end of file if the holder died
    // before writing, and would wait forever.
    close (output[1]);
    ASSERT_EQ (spawned, 0);

    char said[16] {};
    // Blocks until the holder has tried to acquire and flushed its answer, so the bus is not asked
    // too early. One byte of the buffer stays unused, and a failed read of -1 turns into an empty
    // string below.
    const auto count = read (output[0], said, sizeof (said) - 1);
    close (output[0]);
    EXPECT_EQ (std::string (said, static_cast<size_t> (std::max<ssize_t> (count, 0))), "held\n");
    EXPECT_EQ (bus.inhibitors(), heldByTollwick);
    EXPECT_EQ (bus.portalInhibitions(), portalHeldByTollwick);

    // SIGKILL cannot be caught, so no destructor runs in the holder. It would otherwise pause
    // forever; waitpid then reaps it.
    kill (holder, SIGKILL);
    waitpid (holder, nullptr, 0);
    EXPECT_TRUE (inhibitorsGone (bus));
}

class InterruptionInhibitorWithoutLogindTest : public ::testing::TestWithParam<Peer> {};

TEST_P (InterruptionInhibitorWithoutLogindTest, AcquireGivesUpWithinItsTimeoutAndHoldsNothing)
{
    PrivateSystemBus bus (GetParam());
    ASSERT_TRUE (bus.isUp());

    InterruptionInhibitor inhibitor;
    // A steady clock, so that a change of the system time cannot distort the measurement.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE (inhibitor.acquire());
    const auto tookMs = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - before).count();

    EXPECT_FALSE (inhibitor.isHeld());

    // Left to sd-bus's defaults, a bus that never answers would hold the caller
    // for 25 s; the bound lies halfway, far from both on any machine.
    EXPECT_LT (tookMs, (InterruptionInhibitor::timeoutMs + 25000) / 2);
}

// The three peers cover no bus at all, one that accepts but does not answer, and one that works
// but has no logind.
INSTANTIATE_TEST_SUITE_P (Peers, InterruptionInhibitorWithoutLogindTest,
                          ::testing::Values (Peer::nothing, Peer::silentListener, Peer::busWithoutLogind),
                          [] (const auto& p) { return std::string (peerName (p.param)); });

//==============================================================================
// The engine against the virtual unit, with a system bus of the test's choosing.
class InhibitedPartTest : public EngineTest
{
protected:
    // To be called before the engine starts. Only the bus with logind also gets a portal, so with
    // the other peers the engine finds nothing that could hold a lock.
    void startBus (Peer peer)
    {
        bus = std::make_unique<PrivateSystemBus> (peer, peer == Peer::logind ? Portal::present : Portal::absent);
        ASSERT_TRUE (bus->isUp());
    }

    void TearDown() override
    {
        owner.engine.reset();   // its worker may be reading the bus address
        bus.reset();
    }

    // Held by logind or by the portal.
    bool inhibited()
    {
        // True while either of the two still holds, so waiting for false means waiting for both.
        return ! bus->inhibitors().empty() || (bus->hasPortal() && ! bus->portalInhibitions().empty());
    }

    // Drawn-out erasing and programming give runUntil time to catch the states in between.
    static Config slowUnit (int bootLoader)
    {
        Config config;
        config.startBootLoader = bootLoader;
        config.eraseMs = 500;
        config.programMsPerRecord = 200;
        return config;
    }

    // Empty until startBus(), as each test picks its own peer; inhibited() relies on it being set.
    std::unique_ptr<PrivateSystemBus> bus;
};

// The parameter is the part number, 1 or 2.
class InhibitedWholePartTest : public InhibitedPartTest,
                               public ::testing::WithParamInterface<int> {};

TEST_P (InhibitedWholePartTest, TheLocksAreHeldFromEraseThroughProgrammingAndLetGoWhenThePartEnds)
{
    const int part = GetParam();
    startBus (Peer::logind);
    // Identify's reply comes late enough that nothing can be held before it.
    auto config = slowUnit (part);
    virtualunit::PacketFaultAt slowIdentify { virtualunit::PacketFault::DelayedReply, part, 1 };
    // Limits the delay to the Identify command.
    slowIdentify.command = static_cast<int> (BootCommand::Identify);
    slowIdentify.delayMs = 1000;
    config.packetFaults.push_back (slowIdentify);
    // The flag is true for part 1 and false for part 2. It has to fit the boot loader the unit
    // starts in, or the engine stops with "Wrong boot loader."
    startWithText (config, part == 1, goodImage);

    ASSERT_TRUE (runUntil ([this] { return hasOutcome (EngineOutcome::connected); }));
    EXPECT_EQ (bus->inhibitors(), none);
    EXPECT_EQ (bus->portalInhibitions(), none);

    // Taken before the Erase reply, and so before anything is programmed.
    ASSERT_TRUE (runUntil ([this] { return inhibited(); }));
    // No Program command has been written yet, which places the locks ahead of the first one.
    EXPECT_EQ (writesOf (BootCommand::Program), 0);
    EXPECT_EQ (bus->inhibitors(), heldByTollwick);

    ASSERT_TRUE (runUntil ([this] { return hasStatus ("Programming..."); }));
    // Still unfinished, so the locks read next are those of a part under way.
    EXPECT_EQ (owner.finishes, 0);
    EXPECT_EQ (bus->inhibitors(), heldByTollwick);
    EXPECT_EQ (bus->portalInhibitions(), portalHeldByTollwick);

    ASSERT_TRUE (runUntil ([this] { return owner.finishes > 0; })) << lastStatus();
    EXPECT_TRUE (runUntil ([this] { return ! inhibited(); }));

    // Let go by the end of the part itself: the engine is still there.
    EXPECT_NE (owner.engine, nullptr);
    // One request for the whole part: the lock is kept from the erase on, not taken anew for each
    // packet.
    EXPECT_EQ (bus->inhibitCalls(), 1);
}

INSTANTIATE_TEST_SUITE_P (BothParts, InhibitedWholePartTest, ::testing::Values (1, 2),
                          [] (const auto& p) { return "part" + std::to_string (p.param); });

//==============================================================================
struct FailureCase
{
    const char* name;
    // Both the boot loader the unit starts in and the part the image is offered as.
    int part;
    std::string image;
    // 0 means that the unit stays to the end.
    int leaveAfterPrograms;
    // The exact status text the engine has to report.
    const char* failure;
};

void PrintTo (const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class InhibitedFailureTest : public InhibitedPartTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P (InhibitedFailureTest, TheLocksHeldDuringTheEraseAreLetGoWhenThePartFails)
{
    const auto& c = GetParam();
    startBus (Peer::logind);

    // Three unanswered 5 s attempts pass in 750 ms on the fast clock; a unit
    // without delays of its own keeps the other attempts from running out meanwhile.
    const bool unitLeaves = c.leaveAfterPrograms > 0;
    Config config;

    // Delays and the fast clock do not go together: 15 s in 750 ms is twenty times real time, so
    // an erase of 500 ms would count as 10 s and outlast a 5 s attempt.
    if (unitLeaves)
        config.startBootLoader = c.part;
    else
        config = slowUnit (c.part);

    config.leaveAfterPrograms = c.leaveAfterPrograms;
    startWithText (config, c.part == 1, c.image, unitLeaves ? TestClocks::fast : BootLoader::steadyClockMs);
    connectAndIdentify();

    // Waits for the portal's entry and then expects logind's lock to be there already.
    ASSERT_TRUE (runUntil ([this] { return bus->portalInhibitions() == portalHeldByTollwick; }));
    EXPECT_EQ (bus->inhibitors(), heldByTollwick);
    ASSERT_TRUE (runUntil ([&] { return hasStatus (c.failure); })) << lastStatus();
    EXPECT_TRUE (runUntil ([this] { return ! inhibited(); }));
    EXPECT_EQ (owner.finishes, 0);
    // indexOf gives the first occurrence, so being the last index too means that the failure was
    // reported once and no status followed it.
    EXPECT_EQ (owner.statuses.indexOf (c.failure), owner.statuses.size() - 1);   // the first failure is the one asked for
}

// In the third case the third line lacks its colon, so the failure comes after good records. In
// the fourth the data record ends in F3 where F2 would be right: 04 + 01 + 02 + 03 + 04 is 0x0e,
// and 0x0e + 0xf2 = 0x100.
INSTANTIATE_TEST_SUITE_P (Failures, InhibitedFailureTest, ::testing::Values (
    FailureCase { "unitLeavesMidProgramming", 2, goodImage, 2, "There was no response from device" },
    FailureCase { "firstLineNotARecord", 2, "garbage\r\n:0400000001020304F2\r\n:00000001ff\r\n", 0, "Not a valid hex file." },
    FailureCase { "badLineInALaterPacket", 2, ":020000041D00DD\r\n:0400000001020304F2\r\n0400000001020304F2\r\n:00000001ff\r\n", 0, "Not a valid hex file." },
    FailureCase { "unitReportsABadCrc", 1, ":020000041D00DD\r\n:0400000001020304F3\r\n:00000001ff\r\n", 0, "CRC: -1.18" }),
    [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
TEST_F (InhibitedPartTest, DestroyedMidProgrammingTheEngineLetsGoOfTheLocks)
{
    startBus (Peer::logind);
    startWithText (slowUnit (2), false, goodImage);
    connectAndIdentify();

    // Both locks have to be seen before the engine goes, or their absence afterwards would prove
    // nothing.
    ASSERT_TRUE (runUntil ([this] { return hasStatus ("Programming..."); }));
    ASSERT_EQ (bus->inhibitors(), heldByTollwick);
    ASSERT_EQ (bus->portalInhibitions(), portalHeldByTollwick);

    owner.engine.reset();
    EXPECT_TRUE (runUntil ([this] { return ! inhibited(); }));
}

TEST_F (InhibitedPartTest, AWrongBootLoaderIsNeverErasedSoLogindIsNeverAsked)
{
    startBus (Peer::logind);
    // The unit runs boot loader 2 while the image is offered as part 1.
    startWithText (slowUnit (2), true, goodImage);
    connectAndIdentify();

    ASSERT_TRUE (runUntil ([this] { return hasStatus ("Wrong boot loader."); }));
    // Leaves time for a late request to show up. The count of calls would also reveal a lock that
    // was taken and let go again in between.
    runFor (200);
    EXPECT_EQ (bus->inhibitCalls(), 0);
    EXPECT_EQ (bus->portalInhibitions(), none);
}

//==============================================================================
class UninhibitedPartTest : public InhibitedPartTest,
                            public ::testing::WithParamInterface<Peer> {};

// Being unable to hold any lock must not stop an update.
TEST_P (UninhibitedPartTest, WithoutLogindTheWholePartStillArrives)
{
    startBus (GetParam());

    Config config;
    config.startBootLoader = 2;
    // Sends the full embedded image of part 2 rather than the three-record one, so that the flash
    // can be compared with it below.
    start (config, Image::part2);
    connectAndIdentify();

    ASSERT_TRUE (runUntil ([this] { return owner.finishes > 0; }, 30000)) << lastStatus();
    // Waiting in vain for a lock must not cost the engine a reply from the unit.
    EXPECT_FALSE (hasStatus ("There was no response from device"));
    EXPECT_EQ (writesOf (BootCommand::Launch), 1);

    // Compares what the virtual unit has in flash with the embedded image, so a part that finished
    // but arrived damaged fails as well.
    const auto comparison = virtualunit::compareFlash (2, BinaryData::VT_OST2_B_044_hex,
                                                       static_cast<size_t> (BinaryData::VT_OST2_B_044_hexSize));
    EXPECT_TRUE (comparison.equal) << comparison.difference;
}

INSTANTIATE_TEST_SUITE_P (Peers, UninhibitedPartTest,
                          ::testing::Values (Peer::nothing, Peer::silentListener, Peer::busWithoutLogind),
                          [] (const auto& p) { return std::string (peerName (p.param)); });
