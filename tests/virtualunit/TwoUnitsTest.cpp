/*
 * Runs two virtual units in one process and checks that what is done to one does not show on the
 * other, in listing, opening, updating, unplugging and the record. restartBoth sets the pair up
 * before each test, and the serial numbers tell the hosts which unit to open. runBootLoader1 ends
 * with the unit leaving the bus; waitToOpen then opens it again as boot loader 2. The checks look
 * at the units directly through state, flash, counters and events, whose last argument is the unit
 * number.
 */
#include "RecordFile.h"
#include "VirtualUnitFixture.h"

#include <hidapi.h>

#include <fstream>
#include <sstream>

using namespace virtualunit;
using Bytes = TestHost::Bytes;

namespace
{
    // The wide forms, as hidapi takes them, of the serial numbers that both() sets.
    const wchar_t* const serial1 = L"OST-0001";
    const wchar_t* const serial2 = L"OST-0002";

    struct Entry
    {
        // Copies, because the strings in the list go when it is freed.
        std::string path;
        std::wstring serialNumber;
    };

    std::vector<Entry> enumerated()
    {
        std::vector<Entry> entries;
        auto* list = hid_enumerate (unitVendorId, unitProductId);

        for (auto* e = list; e != nullptr; e = e->next)
            entries.push_back ({ e->path, e->serial_number });

        hid_free_enumeration (list);
        return entries;
    }

    std::vector<std::wstring> serialsListed()
    {
        std::vector<std::wstring> serials;

        for (const auto& e : enumerated())
            serials.push_back (e.serialNumber);

        return serials;
    }

    // Boot loader 1's part on a host that has it open.
    void runBootLoader1 (TestHost& on)
    {
        // The reply holds the command code, the device code and the number of the boot loader; the
        // last two bytes are the same for both boot loaders.
        ASSERT_EQ (on.exchange (identify), (Bytes { identify, 7, 1, 0x01, 0x00 }));
        ASSERT_TRUE (on.exchange (erase));
        ASSERT_TRUE (on.programImage (testImage1));
        // Has to come last: after it the unit leaves the bus, and the host must open it again
        // before it can go on.
        ASSERT_TRUE (on.exchange (readCrc, Bytes (10, 0)));
    }

    // Polls until the unit with this serial number can be opened again; a
    // generous deadline, never spent by a test that passes.
    bool waitToOpen (TestHost& on, const wchar_t* serial)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (1);

        // The first try also lets go of the old handle, as open() starts with close().
        while (! on.open (serial))
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    std::optional<Flash> image (const std::string& text)
    {
        Flash flash;
        std::string error;
        flash.loadHexText (text.data(), text.size(), error);
        return flash;
    }
}

// Two units side by side, told apart by their serial numbers: `host` goes on
// unit 1, `other` on unit 2.
class VirtualUnitTwoUnits : public VirtualUnitTest
{
protected:
    void SetUp() override { restartBoth(); }

    void restartBoth (Config one = quick(), Config two = quick())
    {
        // Closed first, so neither host keeps a handle to a unit that the reset does away with.
        host.close();
        other.close();
        reset (both (one, two));
    }

    static std::vector<Config> both (Config one = quick(), Config two = quick())
    {
        // Set on the copies passed in, over whatever serial number a caller chose; the order of
        // the list gives the unit numbers.
        one.serialNumber = "OST-0001";
        two.serialNumber = "OST-0002";
        return { one, two };
    }

    void openBoth()
    {
        ASSERT_TRUE (host.open (serial1));
        ASSERT_TRUE (other.open (serial2));
    }

    TestHost other;
};

TEST_F (VirtualUnitTwoUnits, BothAreListedInUnitOrderEachWithItsOwnPathAndSerialNumber)
{
    const auto before = enumerated();
    ASSERT_EQ (before.size(), 2u);
    EXPECT_EQ (before[0].serialNumber, serial1);
    EXPECT_EQ (before[1].serialNumber, serial2);
    EXPECT_EQ (before[0].path.rfind ("virtualunit:1:", 0), 0u) << before[0].path;
    EXPECT_EQ (before[1].path.rfind ("virtualunit:2:", 0), 0u) << before[1].path;

    // Unit 1 arrives again after unit 2: still listed first, with a new path.
    setPresent (false, 1);
    setPresent (true, 1);
    const auto after = enumerated();
    ASSERT_EQ (after.size(), 2u);
    EXPECT_EQ (after[0].serialNumber, serial1);
    EXPECT_NE (after[0].path, before[0].path);
    EXPECT_EQ (after[1].path, before[1].path);

    // Goes past both(), which would set the serial numbers.
    reset (std::vector<Config> { quick(), quick() });
    EXPECT_EQ (serialsListed(), (std::vector<std::wstring> { L"", L"" })) << "no serial number: an empty one, as hidapi gives";
}

TEST_F (VirtualUnitTwoUnits, HidOpenTakesTheFirstListedUnitWithTheSerialNumber)
{
    // The last field is the number of the unit expected to open, or 0 for none. A null serial
    // number takes the first unit listed.
    struct Case { const char* name; const wchar_t* serial; bool unit1Present; int opened; };

    const Case cases[] = {
        { "any, both there",         nullptr, true,  1 },
        { "any, unit 1 pulled out",  nullptr, false, 2 },
        { "unit 1's",                serial1, true,  1 },
        { "unit 2's",                serial2, true,  2 },
        { "unit 1's, pulled out",    serial1, false, 0 },
        { "one that is not there",   L"OST-0003", true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restartBoth();
        setPresent (c.unit1Present, 1);

        const auto opened = host.open (c.serial);
        EXPECT_EQ (opened, c.opened != 0);
        // The counters start at 0 after the restart, so they show which unit the open reached and
        // that the other saw none.
        EXPECT_EQ (counters (1).opens, c.opened == 1 ? 1 : 0);
        EXPECT_EQ (counters (2).opens, c.opened == 2 ? 1 : 0);

        if (opened)
        {
            wchar_t serial[16] {};
            EXPECT_EQ (hid_get_serial_number_string (host.handle(), serial, 16), 0);
            EXPECT_STREQ (serial, c.opened == 1 ? serial1 : serial2);
        }
    }

    hid_exit();
    EXPECT_EQ (counters (1).exits, 1);
    EXPECT_EQ (counters (2).exits, 0) << "hid_exit is the process's, counted on unit 1";
}

TEST_F (VirtualUnitTwoUnits, AnUpdateOfUnit2LeavesUnit1Untouched)
{
    openBoth();
    runBootLoader1 (other);
    std::uint8_t buffer[64];
    EXPECT_EQ (hid_read (host.handle(), buffer, sizeof (buffer)), 0) << "unit 1's handle gets none of unit 2's replies";

    ASSERT_TRUE (waitToOpen (other, serial2));
    EXPECT_EQ (other.exchange (identify), (Bytes { identify, 7, 2, 0x01, 0x00 }));
    ASSERT_TRUE (other.exchange (erase));
    ASSERT_TRUE (other.programImage (testImage2));
    other.send (launch);

    EXPECT_EQ (state (2), UnitState::Application);
    // The first argument is the flash and the last the unit: boot loader 1 wrote image 1 to flash
    // 1, and boot loader 2 wrote image 2 to flash 2.
    EXPECT_TRUE (compareFlash (1, testImage1.data(), testImage1.size(), 2).equal);
    EXPECT_TRUE (compareFlash (2, testImage2.data(), testImage2.size(), 2).equal);

    EXPECT_EQ (state (1), UnitState::BootLoader1);
    EXPECT_EQ (flash (1, 1), (std::map<std::uint32_t, std::uint8_t> {}));
    EXPECT_EQ (flash (2, 1), (std::map<std::uint32_t, std::uint8_t> {}));
    // These counts have to be read before the identify below, which adds a write and a reply to
    // unit 1.
    EXPECT_EQ (counters (1).writes, 0);
    EXPECT_EQ (counters (1).repliesQueued, 0);
    EXPECT_EQ (events (1).size(), 1u) << "only its open";
    EXPECT_EQ (host.exchange (identify), (Bytes { identify, 7, 1, 0x01, 0x00 })) << "and its handle still works";
}

TEST_F (VirtualUnitTwoUnits, OneUnitPulledOutLeavesTheOtherListedAndUsable)
{
    struct Case { int pulled; const wchar_t* keptSerial; };

    for (const auto& c : { Case { 1, serial2 }, Case { 2, serial1 } })
    {
        SCOPED_TRACE (c.pulled);
        restartBoth();
        openBoth();
        auto& pulledHost = c.pulled == 1 ? host : other;
        auto& keptHost = c.pulled == 1 ? other : host;
        // Gives the other unit's number: 3 - 1 is 2 and 3 - 2 is 1.
        const auto kept = 3 - c.pulled;

        setPresent (false, c.pulled);
        EXPECT_EQ (serialsListed(), std::vector<std::wstring> { c.keptSerial });
        EXPECT_EQ (state (c.pulled), UnitState::Absent);
        EXPECT_EQ (state (kept), UnitState::BootLoader1);
        EXPECT_EQ (pulledHost.send (identify), -1);
        // The handle opened before the other unit was pulled out still works, without a new open.
        EXPECT_EQ (keptHost.exchange (identify), (Bytes { identify, 7, 1, 0x01, 0x00 }));

        setPresent (true, c.pulled);
        EXPECT_EQ (serialsListed(), (std::vector<std::wstring> { serial1, serial2 }));
    }
}

TEST_F (VirtualUnitTwoUnits, EachUnitComesBackAsBootLoader2OnItsOwnClock)
{
    auto slow = quick();
    // A minute is far longer than unit 1 needs, so unit 2 is still away when the checks are made,
    // although its update ran first.
    slow.reenumerationMs = 60000;
    restartBoth (quick(), slow);
    openBoth();

    runBootLoader1 (other);
    runBootLoader1 (host);
    ASSERT_TRUE (waitToOpen (host, serial1));

    EXPECT_EQ (state (1), UnitState::BootLoader2);
    EXPECT_EQ (state (2), UnitState::Reenumerating);
    EXPECT_EQ (serialsListed(), std::vector<std::wstring> { serial1 });
    EXPECT_EQ (host.exchange (identify), (Bytes { identify, 7, 2, 0x01, 0x00 }));

    // Picks the bus changes out of a unit's events. The arrival at the restart is not among them,
    // so unit 1 has just two: it left and it came back.
    auto busEvents = [] (int unit)
    {
        std::vector<Event> found;

        for (const auto& e : events (unit))
            if (e.kind == EventKind::Leave || e.kind == EventKind::Arrive)
                found.push_back (e);

        return found;
    };

    const auto unit1 = busEvents (1);
    ASSERT_EQ (unit1.size(), 2u);
    EXPECT_NEAR (unit1[1].atMs - unit1[0].atMs, quickReenumerationMs, 1e-6);
    // The return is not noted before it happens, so unit 2 has its leaving alone.
    ASSERT_EQ (busEvents (2).size(), 1u);
    EXPECT_EQ (busEvents (2)[0].kind, EventKind::Leave);
}

TEST_F (VirtualUnitTwoUnits, BootLoader2MayReportASerialNumberOfItsOwn)
{
    struct Case { const char* name; const char* bootLoader2; const wchar_t* reported; };

    const Case cases[] = {
        { "none set: boot loader 1's", "",           serial1 },
        { "its own",                   "OST-0001-B", L"OST-0001-B" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto one = quick();
        one.bootLoader2SerialNumber = c.bootLoader2;
        restartBoth (one);
        openBoth();
        runBootLoader1 (host);
        // The unit now goes by the serial number boot loader 2 reports; in the second row, waiting
        // for the old one would run into the deadline.
        ASSERT_TRUE (waitToOpen (host, c.reported));

        EXPECT_EQ (serialsListed(), (std::vector<std::wstring> { c.reported, serial2 }));
        wchar_t serial[16] {};
        EXPECT_EQ (hid_get_serial_number_string (host.handle(), serial, 16), 0);
        EXPECT_STREQ (serial, c.reported);
        EXPECT_EQ (host.exchange (identify), (Bytes { identify, 7, 2, 0x01, 0x00 }));
        EXPECT_EQ (state (1), UnitState::BootLoader2);
    }
}

TEST_F (VirtualUnitTwoUnits, AResetKillsTheHandlesOfEveryUnit)
{
    openBoth();
    // The new units have the same settings as the old, yet handles from before the reset must
    // fail.
    reset (both());
    EXPECT_EQ (host.send (identify), -1);
    EXPECT_EQ (other.send (identify), -1);

    // Down to one unit: unit 2 is gone, its handle dead, and asking about it
    // answers as for a unit with nothing in it.
    ASSERT_TRUE (other.open (serial2));
    // Shows that the new handle works, so its failure further down is due to the restart.
    ASSERT_TRUE (other.exchange (identify));
    restart();
    EXPECT_EQ (other.send (identify), -1);
    EXPECT_EQ (enumerated().size(), 1u);
    EXPECT_EQ (state (2), UnitState::Absent);
    EXPECT_EQ (counters (2).opens, 0);
    EXPECT_EQ (compareFlash (1, testImage1.data(), testImage1.size(), 2).difference, "there is no unit 2");
}

TEST_F (VirtualUnitTwoUnits, TheRecordAddsUnit2sLinesAfterUnit1s)
{
    const auto path = ::testing::TempDir() + "virtualunit-two-units-record.txt";
    RecordFile record (path, { image (testImage1), image (testImage2) });
    // Leaves a file from before the update of unit 2, so that the new text below has to come from
    // update().
    record.write();

    ASSERT_TRUE (other.open (serial2));
    runBootLoader1 (other);
    // text() reads the units when called, so a record built before the update shows its outcome.
    // Unit 2's lines carry the names of unit 1's with unit2_ in front.
    EXPECT_EQ (record.text(), "flash1=empty\nflash2=empty\nviolations=0\nwrites=0\nopens=0\ncloses=0\nstate=bootloader1\n"
                              "unit2_flash1=match\nunit2_flash2=empty\nunit2_violations=0\nunit2_writes=6\nunit2_opens=1\n"
                              "unit2_closes=0\nunit2_state=reenumerating\n");

    // What happens on unit 2 alone is enough to rewrite the file.
    record.update();
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ (text.str(), record.text());
    std::remove (path.c_str());
}
