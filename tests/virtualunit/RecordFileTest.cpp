/*
 * Checks the text a RecordFile makes of the virtual unit's condition, and that write() puts the
 * same text in the file. The fixture drives the unit, and a record is given an optional image for
 * each flash to compare with. The text is worked out when it is asked for, so a record follows
 * what happens to the unit after it was built.
 */
#include "RecordFile.h"
#include "VirtualUnitFixture.h"

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace virtualunit;

namespace
{
    // The text must be well formed, as the load's result is not passed on.
    std::optional<Flash> image (const std::string& text)
    {
        Flash flash;
        std::string error;
        flash.loadHexText (text.data(), text.size(), error);
        return flash;
    }
}

using VirtualUnitRecord = VirtualUnitTest;

TEST_F (VirtualUnitRecord, AFreshUnitHasEmptyFlashes)
{
    const RecordFile record ("unused", { image (testImage1), image (testImage2) });
    EXPECT_EQ (record.text(), "flash1=empty\nflash2=empty\nviolations=0\nwrites=0\nopens=0\ncloses=0\nstate=bootloader1\n");
}

TEST_F (VirtualUnitRecord, TheRecordComparesEachFlashWithItsImage)
{
    runPart1();

    const RecordFile matching ("unused", { image (testImage1), image (testImage2) });
    EXPECT_EQ (matching.text(), "flash1=match\nflash2=empty\nviolations=0\nwrites=6\nopens=1\ncloses=0\nstate=reenumerating\n");

    // Flash 1 was written with image 1, so image 2 in its place is a mismatch. Flash 2 reads as
    // empty even without an image, while a written flash without one is unknown, as below.
    const RecordFile swapped ("unused", { image (testImage2), std::nullopt });
    EXPECT_EQ (swapped.text(), "flash1=mismatch\nflash2=empty\nviolations=0\nwrites=6\nopens=1\ncloses=0\nstate=reenumerating\n");

    const RecordFile withoutImages ("unused", {});
    EXPECT_EQ (withoutImages.text().substr (0, 14), "flash1=unknown");
}

TEST_F (VirtualUnitRecord, TheRecordNamesEveryState)
{
    struct Case { const char* name; std::function<void()> act; const char* state; };

    // These are the states the tests above do not reach; bootloader1 and reenumerating appear
    // there.
    const Case cases[] = {
        { "unplugged",     [] { setPresent (false); },                   "state=absent" },
        { "boot loader 2", [this] { runPart1(); ASSERT_TRUE (reopen()); }, "state=bootloader2" },
        { "application",   [this] { ASSERT_TRUE (host.open()); host.send (launch); }, "state=application" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        restart();
        c.act();
        const RecordFile record ("unused", {});
        EXPECT_NE (record.text().find (c.state), std::string::npos) << record.text();
    }
}

TEST_F (VirtualUnitRecord, TheFileHoldsTheRecord)
{
    const auto path = ::testing::TempDir() + "virtualunit-record.txt";
    RecordFile record (path, { image (testImage1), image (testImage2) });
    runPart1();
    record.write();

    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ (text.str(), record.text());
    std::remove (path.c_str());
}
