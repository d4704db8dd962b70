/*
 * Checks how a Flash takes Intel HEX records, one at a time through applyRecord or as a whole text
 * through loadHexText, and how it compares with another Flash. The tests spell records as raw
 * bytes (count, 16-bit address, type, data, checksum) and read the result back with bytes() or
 * firstDifference. A Flash carries written bytes and the extended address over from record to
 * record, so the table-driven tests build a new one for each row.
 */
#include "Flash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace virtualunit;
using Bytes = std::vector<std::uint8_t>;

namespace
{
    bool apply (Flash& flash, const Bytes& record)
    {
        return flash.applyRecord (record.data(), record.size());
    }
}

TEST (VirtualUnitFlash, RecordsAreCheckedBeforeTheyAreWritten)
{
    // A record is well formed only if its bytes add up to 0 modulo 256: 02+01+00+00+AA+BB is
    // 0x168, and the checksum 98 makes it 0x200. Apart from the bad checksum row, the refused
    // records add up to 0 too, so it is the rule in the row's name that turns them down.
    struct Case { const char* name; Bytes record; bool wellFormed; };

    const Case cases[] = {
        { "data",                          { 0x02, 0x01, 0x00, 0x00, 0xAA, 0xBB, 0x98 }, true },
        { "end of file",                   { 0x00, 0x00, 0x00, 0x01, 0xFF },             true },
        { "extended linear address",       { 0x02, 0x00, 0x00, 0x04, 0x1F, 0xC0, 0x1B }, true },
        { "bad checksum",                  { 0x02, 0x01, 0x00, 0x00, 0xAA, 0xBB, 0x99 }, false },
        { "count longer than the record",  { 0x03, 0x01, 0x00, 0x00, 0xAA, 0xBB, 0x97 }, false },
        { "too short for a record",        { 0x00, 0x00, 0x01, 0xFF },                   false },
        { "extended segment address",      { 0x02, 0x00, 0x00, 0x02, 0x10, 0x00, 0xEC }, false },
        { "end of file with data",         { 0x01, 0x00, 0x00, 0x01, 0x00, 0xFE },       false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Flash flash;
        EXPECT_EQ (apply (flash, c.record), c.wellFormed);

        // A good record may write nothing either, as the end-of-file and extended address rows do,
        // so emptiness is asked of the bad ones alone.
        EXPECT_TRUE (c.wellFormed || flash.bytes().empty()) << "nothing is written from a bad record";
    }
}

TEST (VirtualUnitFlash, DataLandsAtItsFullAddress)
{
    Flash flash;
    EXPECT_TRUE (apply (flash, { 0x02, 0x01, 0x00, 0x00, 0xAA, 0xBB, 0x98 }));
    // A type 04 record sets the upper 16 address bits for the data after it: 0x1FC0 turns the next
    // record's offset 0x0BF0 into 0x1FC00BF0. Bytes written earlier stay where they are.
    EXPECT_TRUE (apply (flash, { 0x02, 0x00, 0x00, 0x04, 0x1F, 0xC0, 0x1B }));
    EXPECT_TRUE (apply (flash, { 0x01, 0x0B, 0xF0, 0x00, 0x5A, 0xAA }));

    const std::map<std::uint32_t, std::uint8_t> expected { { 0x0100, 0xAA }, { 0x0101, 0xBB }, { 0x1FC00BF0, 0x5A } };
    EXPECT_EQ (flash.bytes(), expected);

    flash.erase();
    EXPECT_TRUE (flash.bytes().empty());
    EXPECT_TRUE (apply (flash, { 0x01, 0x0B, 0xF0, 0x00, 0x5A, 0xAA }));
    EXPECT_EQ (flash.bytes().begin()->first, 0x0BF0u) << "an erase forgets the extended address";
}

TEST (VirtualUnitFlash, ProgrammingOnlyClearsBitsUntilTheNextErase)
{
    Flash flash;
    EXPECT_TRUE (apply (flash, { 0x01, 0x01, 0x00, 0x00, 0xAA, 0x54 }));
    EXPECT_TRUE (apply (flash, { 0x01, 0x01, 0x00, 0x00, 0x0F, 0xEF }));
    // 0xAA & 0x0F is 0x0A; a plain overwrite would give 0x0F, which is what the same record leaves
    // after the erase below.
    EXPECT_EQ (flash.bytes().at (0x0100), 0x0A) << "a byte written twice keeps the AND of both";

    flash.erase();
    EXPECT_TRUE (apply (flash, { 0x01, 0x01, 0x00, 0x00, 0x0F, 0xEF }));
    EXPECT_EQ (flash.bytes().at (0x0100), 0x0F);
}

TEST (VirtualUnitFlash, HexTextFillsAFlash)
{
    const std::string text = ":020000041FC01B\r\n:020BF000AABB9E\r\n\r\n:00000001FF\r\n";
    Flash flash;
    std::string error;
    ASSERT_TRUE (flash.loadHexText (text.data(), text.size(), error)) << error;

    const std::map<std::uint32_t, std::uint8_t> expected { { 0x1FC00BF0, 0xAA }, { 0x1FC00BF1, 0xBB } };
    EXPECT_EQ (flash.bytes(), expected);
}

TEST (VirtualUnitFlash, HexTextWithABadLineIsRefused)
{
    const std::string text = ":020000041FC01B\n:020BF000AABB8F\n";
    Flash flash;
    std::string error;
    EXPECT_FALSE (flash.loadHexText (text.data(), text.size(), error));
    EXPECT_EQ (error, "line 2 is not a well-formed record");
}

TEST (VirtualUnitFlash, FirstDifferenceNamesTheAddress)
{
    Flash expected;
    apply (expected, { 0x02, 0x01, 0x00, 0x00, 0xAA, 0xBB, 0x98 });

    // The flash asked is the one written and the argument is the image, which decides between "not
    // written" and "not in the image". The lowest differing address is named, so the row written
    // at 0x0200 is reported at 0x0100, where the image begins.
    struct Case { const char* name; Bytes record; const char* difference; };

    const Case cases[] = {
        { "same bytes",  { 0x02, 0x01, 0x00, 0x00, 0xAA, 0xBB, 0x98 }, "" },
        { "other value", { 0x02, 0x01, 0x00, 0x00, 0xAA, 0xBC, 0x97 }, "address 0x00000101: holds 0xBC, the image has 0xBB" },
        { "one less",    { 0x01, 0x01, 0x00, 0x00, 0xAA, 0x54 },       "address 0x00000101: in the image, but not written" },
        { "one more",    { 0x03, 0x01, 0x00, 0x00, 0xAA, 0xBB, 0xCC, 0xCB }, "address 0x00000102: written, but not in the image" },
        { "elsewhere",   { 0x02, 0x02, 0x00, 0x00, 0xAA, 0xBB, 0x97 }, "address 0x00000100: in the image, but not written" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Flash written;
        ASSERT_TRUE (apply (written, c.record));
        EXPECT_EQ (written.firstDifference (expected), c.difference);
    }
}

TEST (VirtualUnitFlash, RecordsAndDifferencesCrossPageBoundaries)
{
    const Bytes straddling { 0x04, 0x0F, 0xFE, 0x00, 0x11, 0x22, 0x33, 0x44, 0x45 };   // 0x0FFE to 0x1001
    Flash expected;
    ASSERT_TRUE (apply (expected, straddling));

    const std::map<std::uint32_t, std::uint8_t> bytes { { 0x0FFE, 0x11 }, { 0x0FFF, 0x22 }, { 0x1000, 0x33 }, { 0x1001, 0x44 } };
    EXPECT_EQ (expected.bytes(), bytes);
    EXPECT_EQ (expected.size(), 4u);

    // The rows with a zero show that a byte written as 0x00 still counts as written. With only a
    // later page written, the missing image byte at 0x0FFE is named ahead of the extra one at
    // 0x2000.
    struct Case { const char* name; std::vector<Bytes> records; const char* difference; };

    const Case cases[] = {
        { "same bytes",                 { straddling }, "" },
        { "second half not written",    { { 0x02, 0x0F, 0xFE, 0x00, 0x11, 0x22, 0xBE } }, "address 0x00001000: in the image, but not written" },
        { "other value after the edge", { { 0x04, 0x0F, 0xFE, 0x00, 0x11, 0x22, 0x33, 0x45, 0x44 } }, "address 0x00001001: holds 0x45, the image has 0x44" },
        { "a zero after the image",     { { 0x05, 0x0F, 0xFE, 0x00, 0x11, 0x22, 0x33, 0x44, 0x00, 0x44 } }, "address 0x00001002: written, but not in the image" },
        { "a zero before the image",    { { 0x05, 0x0F, 0xFD, 0x00, 0x00, 0x11, 0x22, 0x33, 0x44, 0x45 } }, "address 0x00000FFD: written, but not in the image" },
        { "only a later page",          { { 0x01, 0x20, 0x00, 0x00, 0x00, 0xDF } }, "address 0x00000FFE: in the image, but not written" },
        { "a later page besides",       { straddling, { 0x01, 0x20, 0x00, 0x00, 0x00, 0xDF } }, "address 0x00002000: written, but not in the image" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Flash written;

        for (const auto& record : c.records)
            ASSERT_TRUE (apply (written, record));

        EXPECT_EQ (written.firstDifference (expected), c.difference);
    }
}
