/*
 * Runs the boot loader engine against a simulated unit and checks both ends of the conversation. A
 * Config sets how the unit behaves and which faults it shows, start or startWithText sets the
 * engine going on a part's image, and runUntil or runFor lets it work. The owner records statuses,
 * outcomes, progress and finishes, while the unit counts writes, reads and closes and keeps the
 * flash for comparison. Tests about attempts set a manual clock before the start, so that
 * deadlines pass when the test says so and not when the machine is slow.
 */
#include "EngineHarness.h"

using virtualunit::Config;

namespace
{
    const juce::String noResponse = "There was no response from device";
    const juce::String notHex = "Not a valid hex file.";

    // Everything but the boot loader number keeps its default. Part 1 needs boot loader 1 and part
    // 2 boot loader 2, or the engine stops at the Identify reply.
    Config bootLoader (int number)
    {
        Config config;
        config.startBootLoader = number;
        return config;
    }
}

//==============================================================================
TEST_F (EngineTest, WithoutAUnitNothingIsSaidForTwoSecondsThenUnableToConnectOnce)
{
    for (const bool present : { false, true })
    {
        SCOPED_TRACE (present ? "a unit that cannot be opened" : "no unit");
        // The owner outlives both passes, so what the first one recorded must go before the second
        // is judged.
        owner.statuses.clear();
        owner.outcomes.clear();

        Config config;
        config.present = present;
        // The first pass has no unit at all, the second has one that refuses to open; both must
        // look the same to the owner.
        config.openFails = present;
        start (config, Image::part1);

        // Stops 200 ms short of the two seconds, as room for timing on a busy machine.
        runFor (1800);
        EXPECT_TRUE (owner.statuses.isEmpty());

        ASSERT_TRUE (runUntil ([this] { return ! owner.statuses.isEmpty(); }));
        // A further second in which a repeated message would show up in the list compared below.
        runFor (1000);
        EXPECT_EQ (owner.statuses, juce::StringArray ("Unable to connect"));
        EXPECT_EQ (owner.outcomes, std::vector<EngineOutcome> { EngineOutcome::unableToConnect });
        owner.engine.reset();
    }
}

TEST_F (EngineTest, AUnitIsReportedConnectedAndIdentifyIsTheFirstThingSent)
{
    Config config;
    config.deviceCode = 9;   // the part stops at the reply
    start (config, Image::part1);

    ASSERT_TRUE (runUntil ([this] { return ! owner.statuses.isEmpty(); }));
    EXPECT_EQ (owner.statuses, juce::StringArray ("Checking device..."));
    EXPECT_EQ (owner.outcomes, std::vector<EngineOutcome> { EngineOutcome::connected });

    ASSERT_TRUE (runUntil ([this] { return hasOutcome (EngineOutcome::wrongDevice); }));
    runFor (400);
    // One write in all and one Identify among them: together they prove that nothing else was
    // sent, before or after it.
    EXPECT_EQ (virtualunit::counters().writes, 1);
    EXPECT_EQ (writesOf (BootCommand::Identify), 1);
}

//==============================================================================
struct IdentifyCase
{
    const char* name;
    EngineTest::Image image;
    int deviceCode;
    int bootLoaderNumber;
    const char* expected;
};

// Crosses two device codes with two boot loader numbers for each part, so each reply that must be
// refused is tried beside the one that must be accepted.
class IdentifyTest : public EngineTest,
                     public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P (IdentifyTest, TheReplyDecidesWhetherTheUnitIsErased)
{
    const auto& c = GetParam();

    Config config;
    config.deviceCode = c.deviceCode;
    config.reportedBootLoader = c.bootLoaderNumber;
    config.eraseMs = 300;   // keeps "Erasing..." on show for a few ticks
    start (config, c.image);
    connectAndIdentify();

    ASSERT_TRUE (runUntil ([&] { return hasStatus (c.expected); }));
    // Gives a wrong Erase or a second Identify time to reach the unit before the writes are
    // counted.
    runFor (200);

    // The expected text also decides the count: "Erasing..." asks for one Erase, "Wrong device."
    // for none.
    const bool erases = juce::String (c.expected) == "Erasing...";
    EXPECT_EQ (writesOf (BootCommand::Erase), erases ? 1 : 0);
    EXPECT_EQ (writesOf (BootCommand::Identify), 1);

    // A refusal is the last thing said. An accepted unit may already have moved on from
    // "Erasing...", so its last status is left open.
    if (! erases)
    {
        EXPECT_EQ (lastStatus(), c.expected);
    }
}

// Only device code 7 is accepted, with boot loader 1 for part 1 and 2 for part 2. The device is
// judged first: part1_6_2 is wrong in both respects and still says "Wrong device."
INSTANTIATE_TEST_SUITE_P (Outcomes, IdentifyTest, ::testing::Values (
    IdentifyCase { "part1_7_1", EngineTest::Image::part1, 7, 1, "Erasing..." },
    IdentifyCase { "part1_7_2", EngineTest::Image::part1, 7, 2, "Wrong boot loader." },
    IdentifyCase { "part1_6_1", EngineTest::Image::part1, 6, 1, "Wrong device." },
    IdentifyCase { "part1_6_2", EngineTest::Image::part1, 6, 2, "Wrong device." },
    IdentifyCase { "part2_7_2", EngineTest::Image::part2, 7, 2, "Erasing..." },
    IdentifyCase { "part2_7_1", EngineTest::Image::part2, 7, 1, "Wrong boot loader." },
    IdentifyCase { "part2_6_2", EngineTest::Image::part2, 6, 2, "Wrong device." },
    IdentifyCase { "part2_6_1", EngineTest::Image::part2, 6, 1, "Wrong device." }),
    [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
class WholePartTest : public EngineTest,
                      public ::testing::WithParamInterface<int> {};

TEST_P (WholePartTest, TheImageArrivesWholeAndThePartEndsWithItsClosingCommand)
{
    const int part = GetParam();
    const auto image = HexImage::ofPart (part);
    // The line counts of the two images. At two lines a packet they make 13429 packets for part 1
    // and 991 for part 2, so a changed image needs new numbers here.
    const int lineCount = part == 1 ? 26858 : 1982;

    // The clock stands still: a part whose every command is answered at once
    // never waits for an attempt's deadline, up to its closing command.
    TestClocks::manualMs = 1000;
    auto config = bootLoader (part);
    config.eraseMs = 100;
    start (config, part == 1 ? Image::part1 : Image::part2, TestClocks::manual);
    connectAndIdentify();

    ASSERT_TRUE (runUntil ([this] { return owner.finishes > 0; }, 180000)) << lastStatus();
    // Time for a second finish or a late message to appear before the counts are checked.
    runFor (500);

    EXPECT_TRUE (hasStatus ("Erasing..."));
    EXPECT_TRUE (hasStatus ("Programming..."));
    EXPECT_FALSE (hasStatus (noResponse));
    EXPECT_EQ (owner.finishes, 1);

    // Two lines a packet: the first reply reports two lines, the last all of them.
    const auto progress = owner.progressValues();
    ASSERT_EQ (progress.size(), static_cast<size_t> (lineCount / 2));
    // Exact comparison works because the same division is done on both sides: 2 / 1982 for the
    // first packet of part 2, and 1982 / 1982 is exactly 1.
    EXPECT_EQ (progress.front(), 2.0 / lineCount);
    EXPECT_EQ (progress.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));

    const auto counters = virtualunit::counters();
    // Breaches of the protocol are counted by the unit itself, so a part that finishes can still
    // fail here.
    EXPECT_EQ (counters.violations, 0);
    EXPECT_EQ (writesOf (BootCommand::Identify), 1);
    EXPECT_EQ (writesOf (BootCommand::Erase), 1);
    EXPECT_EQ (writesOf (BootCommand::Program), lineCount / 2);   // each packet answered at its first attempt

    // Compares what the unit holds with the image text itself, so a packet that was acknowledged
    // but stored wrongly is caught.
    const auto comparison = virtualunit::compareFlash (part, image.text(), image.size);
    EXPECT_TRUE (comparison.equal) << comparison.difference;

    // Part 1 closes with ReadCrc and part 2 with Launch; the other part's command must not be
    // sent.
    const auto closing = part == 1 ? BootCommand::ReadCrc : BootCommand::Launch;
    EXPECT_EQ (writesOf (closing), 1);
    EXPECT_EQ (writesOf (part == 1 ? BootCommand::Launch : BootCommand::ReadCrc), 0);

    // Part 2 has no verification step, so this text is looked for in part 1 alone.
    if (part == 1)
    {
        EXPECT_EQ (owner.statusBeforeFinish, "Verification passed successfully");
    }
}

INSTANTIATE_TEST_SUITE_P (BothParts, WholePartTest, ::testing::Values (1, 2),
                          [] (const auto& p) { return "part" + std::to_string (p.param); });

//==============================================================================
struct FixtureCase
{
    const char* name;
    const char* hex;
    int programWrites;      // packets that reach the unit
    // Decides two counts at once: a part that finishes has sent one Launch, one that doesn't has
    // sent none.
    bool finishes;
    const char* finalStatus;
};

class ImageFixtureTest : public EngineTest,
                         public ::testing::WithParamInterface<FixtureCase> {};

TEST_P (ImageFixtureTest, ADamagedImageStopsThePartWithAMessageAndNeverFinishes)
{
    const auto& c = GetParam();
    // The flag tells the parts apart: false goes with boot loader 2 here, true with boot loader 1
    // in the CRC tests.
    startWithText (bootLoader (2), false, c.hex);
    connectAndIdentify();

    // A finish also ends the wait, so a damaged image that wrongly completes fails on the checks
    // below and not by running out of time.
    ASSERT_TRUE (runUntil ([&] { return lastStatus() == c.finalStatus || owner.finishes > 0; })) << lastStatus();
    // For the image that finishes, the awaited "Programming..." can show while packets are still
    // on their way; this leaves time for the last packet and Launch.
    runFor (300);

    EXPECT_EQ (lastStatus(), c.finalStatus);
    EXPECT_EQ (writesOf (BootCommand::Program), c.programWrites);
    EXPECT_EQ (owner.finishes, c.finishes ? 1 : 0);
    EXPECT_EQ (writesOf (BootCommand::Launch), c.finishes ? 1 : 0);

    if (c.finishes)
    {
        EXPECT_EQ (owner.progressValues().back(), 1.0);
        const auto comparison = virtualunit::compareFlash (2, c.hex, std::strlen (c.hex));
        EXPECT_TRUE (comparison.equal) << comparison.difference;
    }
}

// Three records: an address, one data record, the end.
#define ADDRESS ":020000041D00DD\r\n"
// Four bytes at offset 0 of the address set before. The checksum brings the sum of all bytes to
// zero: 04 + 01 + 02 + 03 + 04 is 0E, and 100 - 0E is F2.
#define DATA    ":0400000001020304F2\r\n"
// The lower-case checksum is on purpose or not, but it has to be accepted, since images ending in
// it must finish.
#define END     ":00000001ff\r\n"

// Lines travel in pairs. ADDRESS and DATA fill the first packet and END goes alone in the second,
// hence 2 writes. A bad line holds back its whole packet, so a good ADDRESS before "garbage" is
// not sent either and the count is 0. In the last case the record without its colon opens the
// second packet, after the first has been written, which gives 1.
INSTANTIATE_TEST_SUITE_P (Images, ImageFixtureTest, ::testing::Values (
    FixtureCase { "oddLineCountEndsWithAOneRecordPacket", ADDRESS DATA END, 2, true, "Programming..." },
    FixtureCase { "emptyImage", "", 0, false, "Not a valid hex file." },
    FixtureCase { "firstLineOfAPacketNotARecord", "garbage\r\n" DATA END, 0, false, "Not a valid hex file." },
    FixtureCase { "secondLineOfAPacketNotARecord", ADDRESS "garbage\r\n" DATA END, 0, false, "Not a valid hex file." },
    FixtureCase { "badLineInALaterPacket", ADDRESS DATA "0400000001020304F2\r\n" END, 1, false, "Not a valid hex file." }),
    [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
// Part 1 ends on what comes back to ReadCrc: a good CRC or no answer at all
// (the unit restarts as boot loader 2 and may lose its reply on the way) move
// on to part 2; only a reply naming a bad CRC stops it.
struct CrcEndingCase
{
    const char* name;
    const char* hex;
    // Runs before the engine starts. It gets the owner as well as the Config, so a case can act on
    // the unit at a given point of the progress.
    std::function<void (Config&, RecordingOwner&)> arrange;
    int readCrcWrites;
    bool finishes;
    const char* lastStatus;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; otherwise it
// would dump the raw bytes of the structure. It has to stay in the namespace of CrcEndingCase.
void PrintTo (const CrcEndingCase& c, std::ostream* os) { *os << c.name; }

class CrcEndingTest : public EngineTest,
                      public ::testing::WithParamInterface<CrcEndingCase> {};

TEST_P (CrcEndingTest, Part1EndsUnlessTheUnitReportsABadCrc)
{
    // The clock stands still: no ending may wait for attempts that cannot be answered.
    const auto& c = GetParam();
    TestClocks::manualMs = 1000;
    auto config = bootLoader (1);
    c.arrange (config, owner);
    startWithText (config, true, c.hex, TestClocks::manual);
    connectAndIdentify();

    // Both endings stop the wait: a finish, or the CRC message that takes its place.
    ASSERT_TRUE (runUntil ([this] { return owner.finishes > 0 || lastStatus().startsWith ("CRC: "); })) << lastStatus();
    runFor (500);

    EXPECT_EQ (owner.finishes, c.finishes ? 1 : 0);
    EXPECT_EQ (lastStatus(), c.lastStatus);
    // Silence after ReadCrc counts as the unit restarting, so it must not be reported as a missing
    // response.
    EXPECT_FALSE (hasStatus (noResponse));
    EXPECT_EQ (writesOf (BootCommand::ReadCrc), c.readCrcWrites);
    // Programming is complete in each of these cases; they differ in the closing command alone.
    EXPECT_EQ (owner.progressValues().back(), 1.0);
    EXPECT_EQ (virtualunit::counters().violations, 0);
}

// The second case has F3 where the right checksum is F2, so the unit reports a bad CRC. Its two
// reply bytes are shown as signed numbers: 0xFF is -1 and 0x12 is 18, giving "CRC: -1.18". In the
// last two cases no verdict arrives, so the status stays at "Programming..." and the part still
// finishes. The last one removes the unit as progress reaches 1.0, which comes before ReadCrc is
// written, hence 0 writes.
INSTANTIATE_TEST_SUITE_P (Endings, CrcEndingTest, ::testing::Values (
    CrcEndingCase { "zeroCrc", ADDRESS DATA END, [] (Config&, RecordingOwner&) {}, 1, true, "Verification passed successfully" },
    // The unit answers ReadCrc with 0xFF 0x12 when a record it took was damaged.
    CrcEndingCase { "nonZeroCrcShownSigned", ADDRESS ":0400000001020304F3\r\n" END, [] (Config&, RecordingOwner&) {}, 1, false, "CRC: -1.18" },
    CrcEndingCase { "replyLostAsTheUnitRestarts", ADDRESS DATA END,
                    [] (Config& config, RecordingOwner&) { config.restartBeforeCrcReply = true; }, 1, true, "Programming..." },
    CrcEndingCase { "unitGoneBeforeReadCrcIsWritten", ADDRESS DATA END,
                    [] (Config&, RecordingOwner& o) { o.onProgress = [] (double p) { if (p == 1.0) virtualunit::setPresent (false); }; },
                    0, true, "Programming..." }),
    [] (const auto& p) { return std::string (p.param.name); });

//==============================================================================
// On the steady clock, the attempts come no sooner than their intervals allow;
// how soon after them is for the timing bench to measure.
TEST_F (EngineTest, AnUnansweredIdentifyIsReportedNoSoonerThan29IntervalsOfTheSteadyClockAfterIt)
{
    Config config;
    // Every reply is dropped, so the unit takes each Identify and stays silent.
    config.dropReplies.every = 1;
    // Read before the start, so the elapsed time covers all the reads that are counted below.
    const auto startedAt = BootLoader::steadyClockMs();
    start (config, Image::part1);
    ASSERT_TRUE (runUntil ([this] { return hasStatus (noResponse); }));

    const auto elapsedMs = BootLoader::steadyClockMs() - startedAt;
    // The first write and 29 repeats; the message follows the last of them.
    EXPECT_EQ (writesOf (BootCommand::Identify), 30);
    EXPECT_EQ (owner.statuses, juce::StringArray (juce::String ("Checking device..."), noResponse));
    EXPECT_EQ (owner.outcomes, (std::vector<EngineOutcome> { EngineOutcome::connected, EngineOutcome::noResponse }));

    // The unit's clock times the writes; the two clocks tick in whole milliseconds.
    std::vector<double> identifiesAt;
    for (const auto& e : virtualunit::events())
        if (e.kind == virtualunit::EventKind::Write && e.command == static_cast<int> (BootCommand::Identify))
            identifiesAt.push_back (e.atMs);

    ASSERT_EQ (identifiesAt.size(), 30u);
    // From the first to the thirtieth write lie 29 intervals of 200 ms, 5800 ms in all. One
    // millisecond is given away for rounding, so 5799 passes.
    EXPECT_GE (identifiesAt.back() - identifiesAt.front(), 29 * 200 - 1);

    // While nothing comes, each read waits for the device: a worker that
    // polled without waiting would read thousands of times a millisecond.
    const auto reads = virtualunit::counters().reads;
    EXPECT_GT (reads, 0);
    // Allows two reads a millisecond on average: a run of 6000 ms may make up to 12000.
    EXPECT_LE (reads, static_cast<int> (2 * elapsedMs)) << "reads in " << elapsedMs << " ms";
}

TEST_F (EngineTest, AnAttemptIsDueOnlyOnceTheClockHasPassedTheDeadline)
{
    TestClocks::manualMs = 1000;
    Config config;
    config.dropReplies.every = 1;
    start (config, Image::part1, TestClocks::manual);
    connectAndIdentify();

    // The first Identify goes out with the clock at 1000, which puts its deadline at 1000 + 200 =
    // 1200.
    ASSERT_TRUE (runUntil ([this] { return writesOf (BootCommand::Identify) == 1; }));

    // Exactly on the deadline is still too early. The engine gets 100 ms in which a premature
    // second write would show.
    TestClocks::manualMs = 1200;
    runFor (100);
    EXPECT_EQ (writesOf (BootCommand::Identify), 1);

    // One millisecond past the deadline is enough for the second attempt.
    TestClocks::manualMs = 1201;
    EXPECT_TRUE (runUntil ([this] { return writesOf (BootCommand::Identify) == 2; }));
}

//==============================================================================
struct AttemptCase
{
    const char* name;
    Config config;
    BootCommand command;
    // Counts all writes of the command, the first one included.
    int attempts;
    uint32_t intervalMs;
};

class AttemptTest : public EngineTest,
                    public ::testing::WithParamInterface<AttemptCase> {};

TEST_P (AttemptTest, EachCommandIsWrittenItsNumberOfTimesThenReportedUnanswered)
{
    const auto& c = GetParam();
    TestClocks::manualMs = 1000;
    start (c.config, Image::part1, TestClocks::manual);
    connectAndIdentify();

    // Nothing in this body moves the manual clock after it is set to 1000; that is left to
    // runAttemptsUntil, which is given the interval for it.
    ASSERT_TRUE (runAttemptsUntil (c.command, c.attempts, c.intervalMs, [this] { return hasStatus (noResponse); })) << lastStatus();

    // One attempt too many would be written in this time and spoil the count.
    runFor (100);
    EXPECT_EQ (writesOf (c.command), c.attempts);
    EXPECT_EQ (lastStatus(), noResponse);
}

static Config repliesDropped()
{
    Config config;
    config.dropReplies.every = 1;
    return config;
}

// The reply is held far beyond the test, as by a unit that never finishes.
static Config slowUnit (int eraseMs, int programMsPerRecord)
{
    Config config;
    config.eraseMs = eraseMs;
    config.programMsPerRecord = programMsPerRecord;
    return config;
}

// Identify is tried at short intervals, 30 times 200 ms, while Erase and Program get three
// attempts of 5000 ms. The 600000 ms delays outlast those 15 seconds by far. In the program case
// the erase takes no time, so the first silence met is that of the first packet.
INSTANTIATE_TEST_SUITE_P (Commands, AttemptTest, ::testing::Values (
    AttemptCase { "identify", repliesDropped(), BootCommand::Identify, 30, 200 },
    AttemptCase { "erase", slowUnit (600000, 0), BootCommand::Erase, 3, 5000 },
    // A Program packet is written once; its retries send the address record in
    // force before it, with three attempts of its own, and the packet would follow an answer.
    AttemptCase { "program", slowUnit (0, 600000), BootCommand::Program, 1 + 3, 5000 }),
    [] (const auto& p) { return std::string (p.param.name); });

// The address record that goes before each retry is answered, the packet never:
// the packet still has three attempts in all, not three after every answered
// address record, and the part stops there.
TEST_F (EngineTest, APacketNeverAnsweredStopsThePartAfterItsThreeAttemptsThoughItsAddressRecordsAreAnswered)
{
    TestClocks::manualMs = 1000;
    auto config = bootLoader (2);

    // Packet 6 moves the address; an address record goes between any two of its attempts.
    for (const int packet : { 6, 8, 10, 12, 14 })
        config.packetFaults.push_back ({ virtualunit::PacketFault::LostReply, 2, packet });

    // The faults at 12 and 14 lie beyond the expected end. They are there so that an engine which
    // starts its count anew after each address record goes on meeting silence and is caught by the
    // number of writes.
    start (config, Image::part2, TestClocks::movedWhenIdle);
    connectAndIdentify();

    ASSERT_TRUE (runUntil ([this] { return hasStatus (noResponse) || owner.finishes > 0; })) << lastStatus();

    runFor (100);
    EXPECT_EQ (lastStatus(), noResponse);
    EXPECT_EQ (owner.finishes, 0);
    // Writes 1 to 5 are answered. Then the packet goes out as writes 6, 8 and 10, with the address
    // record as 7 and 9 between them, which makes 10.
    EXPECT_EQ (writesOf (BootCommand::Program), 5 + 3 + 2) << "five packets answered, three attempts, two address records";
    EXPECT_EQ (writesOf (BootCommand::Launch), 0);
}

TEST_F (EngineTest, AnUnansweredReadCrcIsWritten30TimesThenEndsThePartWithoutTheNoResponseText)
{
    // Boot loader 1 would leave the bus as it takes ReadCrc: boot loader 2 stays,
    // and calls itself 1 so that part 1 gets that far.
    TestClocks::manualMs = 1000;
    auto config = bootLoader (2);
    config.reportedBootLoader = 1;

    for (int readCrc = 1; readCrc <= 30; ++readCrc)
    {
        virtualunit::PacketFaultAt lost { virtualunit::PacketFault::LostReply, 2, readCrc };
        // Makes the fault's number count ReadCrc writes; left alone, it would fall on Program
        // packets, as in the test before.
        lost.command = static_cast<int> (BootCommand::ReadCrc);
        config.packetFaults.push_back (lost);
    }

    startWithText (config, true, ADDRESS DATA END, TestClocks::manual);
    connectAndIdentify();

    // All 30 replies are lost, so the part can end only once the attempts are used up.
    ASSERT_TRUE (runAttemptsUntil (BootCommand::ReadCrc, 30, 200, [this] { return owner.finishes > 0; })) << lastStatus();

    runFor (100);
    EXPECT_EQ (writesOf (BootCommand::ReadCrc), 30);
    EXPECT_EQ (owner.finishes, 1);
    // Unlike Identify, Erase and Program, an unanswered ReadCrc ends the part as finished.
    EXPECT_FALSE (hasStatus (noResponse));
}

TEST_F (EngineTest, AReplyAfterTheNoResponseMessageIsStillActedOn)
{
    TestClocks::manualMs = 1000;
    Config config;
    // The test can take the engine's clock through three attempts of 5000 ms before the unit is
    // done with its 400 ms, so the message comes first and the erase reply after it.
    config.eraseMs = 400;
    start (config, Image::part1, TestClocks::manual);
    connectAndIdentify();

    ASSERT_TRUE (runAttemptsUntil (BootCommand::Erase, 3, 5000, [this] { return hasStatus (noResponse); }));

    // The late reply has to carry the part on into programming, although the attempts were already
    // given up.
    EXPECT_TRUE (runUntil ([this] { return lastStatus() == "Programming..."; }));
    // Checks the order too: programming must begin after the message, not before it.
    EXPECT_GT (owner.statuses.indexOf ("Programming..."), owner.statuses.indexOf (noResponse));
}

//==============================================================================
struct FaultCase
{
    const char* name;
    // Changes a Config already made for boot loader 2, so each case states nothing but its fault.
    std::function<void (Config&)> apply;
};

class FaultTest : public EngineTest,
                  public ::testing::WithParamInterface<FaultCase> {};

// Each fault disturbs the traffic without stopping the unit, so the part must still finish, with
// no breach of the protocol and with the flash equal to the whole image.
TEST_P (FaultTest, TheAttemptsRecoverAndTheFlashIsStillExact)
{
    TestClocks::manualMs = 1000;
    auto config = bootLoader (2);
    GetParam().apply (config);
    // A lost reply is made good only when a deadline passes, so a clock that stood still would
    // leave the part waiting.
    start (config, Image::part2, TestClocks::movedWhenIdle);
    connectAndIdentify();

    ASSERT_TRUE (runUntil ([this] { return owner.finishes > 0; })) << lastStatus();

    EXPECT_EQ (owner.progressValues().back(), 1.0);
    EXPECT_EQ (virtualunit::counters().violations, 0);
    const auto image = HexImage::ofPart (2);
    const auto comparison = virtualunit::compareFlash (2, image.text(), image.size);
    EXPECT_TRUE (comparison.equal) << comparison.difference;
}

// Faults that cost a whole reply, such as droppedReplies, are limited to a few so that the
// attempts can outlast them. Splitting and junk leave the reply readable and go on for the whole
// part.
INSTANTIATE_TEST_SUITE_P (Faults, FaultTest, ::testing::Values (
    FaultCase { "droppedReplies", [] (Config& c) { c.dropReplies.first = 3; } },
    FaultCase { "corruptedCrc", [] (Config& c) { c.corruptCrc.first = 3; } },
    FaultCase { "splitReplies", [] (Config& c) { c.splitReplies.every = 1; } },
    FaultCase { "splitAfterADle", [] (Config& c) { c.splitReplies.every = 1; c.splitAt = 2; } },
    FaultCase { "junkBeforeSoh", [] (Config& c) { c.junkBeforeSoh.every = 1; } },
    FaultCase { "readErrors", [] (Config& c) { c.readErrors.every = 3; } },
    FaultCase { "oversizedReads", [] (Config& c) { c.oversizedReads.first = 3; } },
    FaultCase { "fullSpeedUsb", [] (Config& c) { c.usbFrames = true; } }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (EngineTest, AUnitThatLeavesTheBusMidProgrammingEndsInNoResponseNeverInFinished)
{
    auto config = bootLoader (2);
    // The unit goes after 100 of the 991 packets, well inside the programming.
    config.leaveAfterPrograms = 100;
    start (config, Image::part2, TestClocks::fast);
    connectAndIdentify();

    ASSERT_TRUE (runUntil ([this] { return hasStatus (noResponse); })) << lastStatus();
    // Time for a wrong finish or Launch to follow the message.
    runFor (500);

    EXPECT_EQ (lastStatus(), noResponse);
    EXPECT_EQ (owner.finishes, 0);
    EXPECT_EQ (writesOf (BootCommand::Launch), 0);
}

//==============================================================================
TEST_F (EngineTest, DestroyedInsidePartFinishedTheEngineStopsAndClosesTheDevice)
{
    // The owner lets go of the engine from within the engine's own call to it, so the engine must
    // not use its members once that call returns.
    owner.destroyOnFinish = true;
    startWithText (bootLoader (2), false, ADDRESS DATA END);
    connectAndIdentify();

    ASSERT_TRUE (runUntil ([this] { return owner.finishes > 0; }));
    EXPECT_EQ (owner.engine, nullptr);

    const auto counters = virtualunit::counters();
    // The device is closed exactly once, even when destruction begins inside the callback.
    EXPECT_EQ (counters.closes, 1);
    EXPECT_GE (counters.exits, 1);
}

TEST_F (EngineTest, DestroyedMidProgrammingTheWorkerStopsBeforeTheDestructorReturns)
{
    start (bootLoader (2), Image::part2);
    connectAndIdentify();
    // Progress above 0.2 means that 199 of the 991 packets have been answered, so the worker is
    // busy writing when the engine is destroyed.
    ASSERT_TRUE (runUntil ([this] { auto p = owner.progressValues(); return ! p.empty() && p.back() > 0.2; }));

    owner.engine.reset();

    // Counted after the destructor has returned. A worker still running would raise the number
    // during the next 200 ms.
    const auto writes = virtualunit::counters().writes;
    runFor (200);
    EXPECT_EQ (virtualunit::counters().writes, writes);
    EXPECT_EQ (virtualunit::counters().closes, 1);
    EXPECT_EQ (owner.finishes, 0);
}

TEST_F (EngineTest, AWorkerBlockedInAWriteIsWaitedForAtDestructionNotKilled)
{
    auto config = bootLoader (2);
    config.blockWrites.first = 1;
    // The first write, Identify, holds the worker for a second, long enough for the destructor to
    // be called while it is stuck.
    config.blockWriteMs = 1000;
    start (config, Image::part2);
    connectAndIdentify();
    // The write is counted as it begins, so the test goes on while the worker is still inside it.
    ASSERT_TRUE (runUntil ([] { return virtualunit::counters().writes == 1; })) << "the Identify write never began";

    // A worker that was killed would never close the device.
    owner.engine.reset();
    EXPECT_EQ (virtualunit::counters().closes, 1);
}
