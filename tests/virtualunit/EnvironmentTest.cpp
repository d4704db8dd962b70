/*
 * Checks how readEnvironment turns VIRTUAL_UNIT_ variables into settings for one or two virtual
 * units, and which warnings it gives for values it cannot use. The tests go through read(), which
 * serves the variables from a map, so the process's real environment neither affects them nor is
 * changed. They move from the defaults over single variables and refused values to the packet
 * fault notation and the second unit. A refused value must leave the default in place and add a
 * warning that names the variable.
 */
#include "Environment.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

using namespace virtualunit;

namespace
{
    // Stands in for getenv with the same contract: a pointer to the value, or null for a variable
    // that is not set. The pointers lead into the map, which outlives the call even when the
    // caller passes a temporary.
    PreloadSettings read (const std::map<std::string, std::string>& variables, std::vector<std::string>& warnings)
    {
        return readEnvironment ([&variables] (const char* name) -> const char*
                                {
                                    // find() keeps an unset variable apart from one set to an
                                    // empty text; the map is const, so operator[] is not
                                    // available.
                                    const auto found = variables.find (name);
                                    return found != variables.end() ? found->second.c_str() : nullptr;
                                },
                                warnings);
    }

    // In the variables' notation "first:2" is { 2, 0 }, "every:5" is { 0, 5 } and
    // "first:1,every:3" is { 1, 3 }: a half that is not given stays 0.
    bool same (const Selector& a, const Selector& b)
    {
        return a.first == b.first && a.every == b.every;
    }

    // Compares the command and the delay too, which the short notation leaves out, so a wrong
    // default for either shows up.
    bool same (const PacketFaultAt& a, const PacketFaultAt& b)
    {
        return a.fault == b.fault && a.bootLoader == b.bootLoader && a.packet == b.packet && a.command == b.command
               && a.delayMs == b.delayMs;
    }
}

TEST (VirtualUnitEnvironment, NothingSetMeansAHealthyUnit)
{
    std::vector<std::string> warnings;
    const auto settings = read ({}, warnings);
    // The selector is compared with a Config built here, while the other fields are compared with
    // written-out values, so changing one of those defaults in Config fails this test.
    const Config defaults;

    EXPECT_TRUE (warnings.empty());
    EXPECT_TRUE (settings.config.present);
    EXPECT_EQ (settings.config.startBootLoader, 1);
    EXPECT_EQ (settings.config.deviceCode, 7);
    EXPECT_EQ (settings.config.reenumerationMs, 1500);
    EXPECT_FALSE (settings.config.usbFrames);
    EXPECT_TRUE (same (settings.config.dropReplies, defaults.dropReplies));
    EXPECT_TRUE (settings.plugFile.empty());
    EXPECT_TRUE (settings.recordFile.empty());
}

TEST (VirtualUnitEnvironment, EveryVariableSetsItsField)
{
    // holds gets the whole settings because the fields differ in type and some lie outside config,
    // such as plugFile and imageFiles.
    struct Case { const char* name; const char* value; std::function<bool (const PreloadSettings&)> holds; };

    // The values also cover the accepted spellings: a number may be hexadecimal, as 0x06 for 6,
    // and a switch takes "true" as well as "1". Image variables count from 1 and the array from 0,
    // so VIRTUAL_UNIT_IMAGE_1 lands in imageFiles[0].
    const Case cases[] = {
        { "VIRTUAL_UNIT_PRESENT",               "0",        [] (auto& s) { return ! s.config.present; } },
        { "VIRTUAL_UNIT_START_BOOT_LOADER",     "2",        [] (auto& s) { return s.config.startBootLoader == 2; } },
        { "VIRTUAL_UNIT_DEVICE_CODE",           "0x06",     [] (auto& s) { return s.config.deviceCode == 6; } },
        { "VIRTUAL_UNIT_REPORTED_BOOT_LOADER",  "2",        [] (auto& s) { return s.config.reportedBootLoader == 2; } },
        { "VIRTUAL_UNIT_OPEN_FAILS",            "true",     [] (auto& s) { return s.config.openFails; } },
        { "VIRTUAL_UNIT_REENUMERATION_MS",      "250",      [] (auto& s) { return s.config.reenumerationMs == 250; } },
        { "VIRTUAL_UNIT_USB_FRAMES",            "1",        [] (auto& s) { return s.config.usbFrames; } },
        { "VIRTUAL_UNIT_ERASE_MS",              "900",      [] (auto& s) { return s.config.eraseMs == 900; } },
        { "VIRTUAL_UNIT_PROGRAM_MS_PER_RECORD", "3",        [] (auto& s) { return s.config.programMsPerRecord == 3; } },
        { "VIRTUAL_UNIT_DROP_REPLIES",          "first:2",  [] (auto& s) { return same (s.config.dropReplies, { 2, 0 }); } },
        { "VIRTUAL_UNIT_CORRUPT_CRC",           "every:5",  [] (auto& s) { return same (s.config.corruptCrc, { 0, 5 }); } },
        { "VIRTUAL_UNIT_SPLIT_REPLIES",         "first:1,every:3", [] (auto& s) { return same (s.config.splitReplies, { 1, 3 }); } },
        { "VIRTUAL_UNIT_SPLIT_AT",              "3",        [] (auto& s) { return s.config.splitAt == 3; } },
        { "VIRTUAL_UNIT_JUNK_BEFORE_SOH",       "every:1",  [] (auto& s) { return same (s.config.junkBeforeSoh, { 0, 1 }); } },
        { "VIRTUAL_UNIT_OVERSIZED_READS",       "first:4",  [] (auto& s) { return same (s.config.oversizedReads, { 4, 0 }); } },
        { "VIRTUAL_UNIT_READ_ERRORS",           "every:7",  [] (auto& s) { return same (s.config.readErrors, { 0, 7 }); } },
        { "VIRTUAL_UNIT_LEAVE_AFTER_PROGRAMS",  "100",      [] (auto& s) { return s.config.leaveAfterPrograms == 100; } },
        { "VIRTUAL_UNIT_REPORT_BAD_CRC",        "true",     [] (auto& s) { return s.config.reportBadCrc; } },
        { "VIRTUAL_UNIT_RESTART_BEFORE_CRC_REPLY", "1",   [] (auto& s) { return s.config.restartBeforeCrcReply; } },
        { "VIRTUAL_UNIT_BLOCK_WRITES",          "first:1",  [] (auto& s) { return same (s.config.blockWrites, { 1, 0 }); } },
        { "VIRTUAL_UNIT_BLOCK_WRITE_MS",        "3000",     [] (auto& s) { return s.config.blockWriteMs == 3000; } },
        { "VIRTUAL_UNIT_PACKET_FAULTS",         "lost-reply:1:105,late-reply:2:6", [] (auto& s)
          {
              // Two entries check that the comma splits the list and that the order is kept. The
              // size is tested first, so f[0] and f[1] are read only when they exist.
              const auto& f = s.config.packetFaults;
              return f.size() == 2 && f[0].fault == PacketFault::LostReply && f[0].bootLoader == 1 && f[0].packet == 105
                     && f[1].fault == PacketFault::LateReply && f[1].bootLoader == 2 && f[1].packet == 6;
          } },
        { "VIRTUAL_UNIT_BOOT_LOADER_2_SERIAL_NUMBER", "OST-0001-B", [] (auto& s) { return s.config.bootLoader2SerialNumber == "OST-0001-B"; } },
        { "VIRTUAL_UNIT_PLUG_FILE",             "/tmp/plug", [] (auto& s) { return s.plugFile == "/tmp/plug"; } },
        { "VIRTUAL_UNIT_RECORD",                "/tmp/rec", [] (auto& s) { return s.recordFile == "/tmp/rec"; } },
        { "VIRTUAL_UNIT_IMAGE_1",               "a.hex",    [] (auto& s) { return s.imageFiles[0] == "a.hex"; } },
        { "VIRTUAL_UNIT_IMAGE_2",               "b.hex",    [] (auto& s) { return s.imageFiles[1] == "b.hex"; } },
    };

    // Each variable is read alone, so no other variable can have set the field that holds looks
    // at.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::string> warnings;
        EXPECT_TRUE (c.holds (read ({ { c.name, c.value } }, warnings)));
        EXPECT_TRUE (warnings.empty());
    }
}

// The values fail in different ways: a word or a negative number where a count is expected, an
// unknown switch word, an unknown selector word, a selector half without its number, and a packet
// fault without its packet.
TEST (VirtualUnitEnvironment, ValuesThatDoNotParseKeepTheDefault)
{
    std::vector<std::string> warnings;
    const auto settings = read ({ { "VIRTUAL_UNIT_ERASE_MS", "soon" },
                                  { "VIRTUAL_UNIT_REENUMERATION_MS", "-5" },
                                  { "VIRTUAL_UNIT_USB_FRAMES", "yes please" },
                                  { "VIRTUAL_UNIT_DROP_REPLIES", "sometimes:3" },
                                  { "VIRTUAL_UNIT_CORRUPT_CRC", "first:2,every:" },
                                  { "VIRTUAL_UNIT_PACKET_FAULTS", "lost-reply:1" } },
                                warnings);

    EXPECT_EQ (settings.config.eraseMs, 0);
    EXPECT_EQ (settings.config.reenumerationMs, 1500);
    EXPECT_FALSE (settings.config.usbFrames);
    EXPECT_TRUE (same (settings.config.dropReplies, {}));
    // The sound half "first:2" is not kept either: one bad half refuses the whole value, so the
    // result is { 0, 0 } and not { 2, 0 }.
    EXPECT_TRUE (same (settings.config.corruptCrc, {}));
    EXPECT_TRUE (settings.config.packetFaults.empty());
    // One warning for each of the six variables. ASSERT, because the next line reads warnings[0].
    ASSERT_EQ (warnings.size(), 6u);
    // The first warning is not about the first variable listed above, nor the first by name in the
    // map. readEnvironment asks for variables by name, so the order is its own, and reordering its
    // reads can fail this line.
    EXPECT_EQ (warnings[0], "ignoring VIRTUAL_UNIT_REENUMERATION_MS=-5, expected a number of 0 or more");
}

TEST (VirtualUnitEnvironment, PacketFaultsNameAKindABootLoaderAndACountedCommand)
{
    // An empty list: the value does not parse, and the variable is named.
    struct Case { const char* value; std::vector<PacketFaultAt> faults; };

    // The expected fields are fault, boot loader, packet, command and delay. Commands are identify
    // 1, erase 2, program 3 and readcrc 4, and the form without a command means program:
    // "delay-6000:1:40" delays the reply to the 40th Program packet of boot loader 1 by 6000 ms.
    // With a command, the last number counts that command alone, so "double-reply:2:erase:1" is
    // the first erase. Names are case-sensitive, and one bad entry refuses the whole list, as
    // "oops" does after a good one.
    const Case cases[] = {
        { "lost-request:1:120",                             { { PacketFault::LostRequest, 1, 120, 3, 0 } } },
        { "delay-6000:1:40",                                { { PacketFault::DelayedReply, 1, 40, 3, 6000 } } },
        { "double-reply:2:erase:1",                         { { PacketFault::DoubleReply, 2, 1, 2, 0 } } },
        { "corrupt-crc:1:readcrc:3,late-reply:2:program:7", { { PacketFault::CorruptCrc, 1, 3, 4, 0 },
                                                              { PacketFault::LateReply, 2, 7, 3, 0 } } },
        { "delay-300:1:identify:1,lost-request:1:program:120", { { PacketFault::DelayedReply, 1, 1, 1, 300 },
                                                                 { PacketFault::LostRequest, 1, 120, 3, 0 } } },
        { "lost-reply:1:launch:1",                          {} },
        { "lost-reply:1:Identify:1",                        {} },
        { "lost-reply:1:erase:",                            {} },
        { "lost-reply:1:erase:2:3",                         {} },
        { "delay-:1:identify:1",                            {} },
        { "delay-soon:1:4",                                 {} },
        { "delay-300",                                      {} },
        { "late:1:identify:1",                              {} },
        { "lost-reply:1:identify:1,oops",                   {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        std::vector<std::string> warnings;
        // Copies the list out, as the settings that read() returns are gone at the end of this
        // statement.
        const auto faults = read ({ { "VIRTUAL_UNIT_PACKET_FAULTS", c.value } }, warnings).config.packetFaults;

        // ASSERT, because the loop below indexes both lists by the size of one.
        ASSERT_EQ (faults.size(), c.faults.size());

        for (std::size_t i = 0; i < faults.size(); ++i)
            EXPECT_TRUE (same (faults[i], c.faults[i])) << i;

        // A good list must give no warning at all. A refused one gives exactly one, which quotes
        // the whole value and not just the entry that failed.
        EXPECT_EQ (warnings, c.faults.empty() ? std::vector<std::string> { "ignoring VIRTUAL_UNIT_PACKET_FAULTS=" + std::string (c.value)
                                                                          + ", expected KIND:BOOT_LOADER:PACKET or KIND:BOOT_LOADER:COMMAND:N, comma-separated" }
                                              : std::vector<std::string> {});
    }
}

TEST (VirtualUnitEnvironment, UnitsSaysHowManyUnitsThereAre)
{
    // A null value leaves the variable unset, and a null warning means that none is expected.
    struct Case { const char* value; bool second; const char* warning; };

    const Case cases[] = {
        { nullptr, false, nullptr },
        { "1",     false, nullptr },
        { "2",     true,  nullptr },
        { "3",     false, "ignoring VIRTUAL_UNIT_UNITS=3, expected 1 or 2" },
        { "0",     false, "ignoring VIRTUAL_UNIT_UNITS=0, expected 1 or 2" },
        { "two",   false, "ignoring VIRTUAL_UNIT_UNITS=two, expected 1 or 2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value != nullptr ? c.value : "unset");
        // Unit 2 has a variable of its own in every case. It must neither bring the second unit
        // into being nor cause a warning when there is only one: VIRTUAL_UNIT_UNITS alone decides.
        std::map<std::string, std::string> variables { { "VIRTUAL_UNIT_2_ERASE_MS", "900" } };

        // The unset case must stay out of the map so that the lookup returns null; a std::string
        // cannot be assigned from a null pointer either.
        if (c.value != nullptr)
            variables["VIRTUAL_UNIT_UNITS"] = c.value;

        std::vector<std::string> warnings;
        const auto settings = read (variables, warnings);

        EXPECT_EQ (settings.unit2.has_value(), c.second);
        // units() must agree with unit2: one entry without it, two with it. A refused count such
        // as 3 falls back to one unit and is not cut down to two.
        EXPECT_EQ (settings.units().size(), c.second ? 2u : 1u);
        EXPECT_EQ (warnings, c.warning != nullptr ? std::vector<std::string> { c.warning } : std::vector<std::string> {});
    }
}

TEST (VirtualUnitEnvironment, EachUnitHasItsOwnVariables)
{
    std::vector<std::string> warnings;
    // Unit 1's names carry no number, while unit 2's start with VIRTUAL_UNIT_2_. In
    // VIRTUAL_UNIT_2_BOOT_LOADER_2_SERIAL_NUMBER the first 2 is the unit and the second the boot
    // loader. Several fields are set for one unit only, so that a value leaking into the other
    // shows.
    const auto settings = read ({ { "VIRTUAL_UNIT_UNITS", "2" },
                                  { "VIRTUAL_UNIT_SERIAL_NUMBER", "OST-0001" },
                                  { "VIRTUAL_UNIT_ERASE_MS", "100" },
                                  { "VIRTUAL_UNIT_PLUG_FILE", "/tmp/plug1" },
                                  { "VIRTUAL_UNIT_2_SERIAL_NUMBER", "OST-0002" },
                                  { "VIRTUAL_UNIT_2_BOOT_LOADER_2_SERIAL_NUMBER", "OST-0002-B" },
                                  { "VIRTUAL_UNIT_2_PRESENT", "0" },
                                  { "VIRTUAL_UNIT_2_REENUMERATION_MS", "250" },
                                  { "VIRTUAL_UNIT_2_DROP_REPLIES", "first:2" },
                                  { "VIRTUAL_UNIT_2_PACKET_FAULTS", "lost-reply:2:6" },
                                  { "VIRTUAL_UNIT_2_PLUG_FILE", "/tmp/plug2" },
                                  { "VIRTUAL_UNIT_2_USB_FRAMES", "yes please" },
                                  { "VIRTUAL_UNIT_RECORD", "/tmp/rec" },
                                  { "VIRTUAL_UNIT_IMAGE_1", "a.hex" } },
                                warnings);

    const auto units = settings.units();
    // ASSERT, because the references below need both entries.
    ASSERT_EQ (units.size(), 2u);
    const auto& one = units[0];
    const auto& two = units[1];

    EXPECT_EQ (one.config.serialNumber, "OST-0001");
    EXPECT_EQ (one.config.eraseMs, 100);
    EXPECT_TRUE (one.config.present);
    // Unit 2 sets 250 for the same field, so 1500 here shows that its value stays out of unit 1.
    EXPECT_EQ (one.config.reenumerationMs, 1500);
    EXPECT_EQ (one.plugFile, "/tmp/plug1");

    // Unit 1 has no such variable set; "OST-0002-B" here would mean that the two names were mixed
    // up.
    EXPECT_EQ (one.config.bootLoader2SerialNumber, "");
    EXPECT_EQ (two.config.serialNumber, "OST-0002");
    EXPECT_EQ (two.config.bootLoader2SerialNumber, "OST-0002-B");
    EXPECT_EQ (two.config.eraseMs, 0) << "unit 1's variables are unit 1's alone";
    EXPECT_FALSE (two.config.present);
    EXPECT_EQ (two.config.reenumerationMs, 250);
    EXPECT_TRUE (same (two.config.dropReplies, { 2, 0 }));
    ASSERT_EQ (two.config.packetFaults.size(), 1u);
    EXPECT_EQ (two.config.packetFaults[0].packet, 6);
    EXPECT_EQ (two.plugFile, "/tmp/plug2");
    // "yes please" is refused for unit 2 just as for unit 1: the default stays, and the warning
    // checked at the end names the variable with its unit 2 prefix.
    EXPECT_FALSE (two.config.usbFrames);

    EXPECT_EQ (settings.recordFile, "/tmp/rec") << "the record and the images are shared";
    EXPECT_EQ (settings.imageFiles[0], "a.hex");
    // Comparing the whole list also shows that the thirteen other variables were accepted without
    // a warning.
    EXPECT_EQ (warnings, std::vector<std::string> { "ignoring VIRTUAL_UNIT_2_USB_FRAMES=yes please, expected 1, 0, true or false" });
}
