/*
 * Checks how hex text is turned into records, first on the two embedded images and then on short
 * texts that each try one rule. A reader is loaded, rewound and asked for one line at a time, with
 * linesRead and atEnd showing where it stands. An empty result can mean a line without digits, a
 * refused line or the end of the text, so the tests use linesRead to tell them apart. Length and
 * checksum are handed out as plain bytes and not verified: a text such as :0102 is accepted.
 */
#include "HexFileReader.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

constexpr int recordCapacity = 64;

// readRecord returns the number of bytes it wrote, so the vector shrinks to the record and is
// empty when there was none.
Bytes nextRecord (HexFileReader& reader, int capacity = recordCapacity)
{
    Bytes record (static_cast<size_t> (capacity));
    record.resize (reader.readRecord (record.data(), capacity));
    return record;
}

//==============================================================================
struct EmbeddedImage
{
    const char* name;
    const char* data;
    int size;
    int32_t lineCount;
};

void PrintTo (const EmbeddedImage& image, std::ostream* os)
{
    *os << image.name;
}

const EmbeddedImage embeddedImages[] = {
    { "Part1Image", BinaryData::VT_OST2_A_044_hex, BinaryData::VT_OST2_A_044_hexSize, 26858 },
    { "Part2Image", BinaryData::VT_OST2_B_044_hex, BinaryData::VT_OST2_B_044_hexSize, 1982 },
};

class HexFileReaderOnEmbeddedImage : public ::testing::TestWithParam<EmbeddedImage> {};

TEST_P (HexFileReaderOnEmbeddedImage, HandsOutEveryLineAsARecordEndingWithEndOfFile)
{
    const auto& image = GetParam();
    HexFileReader reader;
    reader.load (image.data, static_cast<size_t> (image.size));
    EXPECT_EQ (reader.lineCount, image.lineCount);
    ASSERT_TRUE (reader.rewind());

    Bytes record;
    // After the loop, record still holds the last line, which has to be the end-of-file record.
    while (! reader.atEnd())
    {
        record = nextRecord (reader);
        ASSERT_FALSE (record.empty()) << "line " << reader.linesRead + 1;
    }

    // Progress, linesRead over lineCount, ends at exactly 1.0.
    EXPECT_EQ (reader.linesRead, reader.lineCount);
    EXPECT_EQ (record, (Bytes { 0x00, 0x00, 0x00, 0x01, 0xFF }));
    EXPECT_EQ (nextRecord (reader), Bytes {});
}

INSTANTIATE_TEST_SUITE_P (Images, HexFileReaderOnEmbeddedImage, ::testing::ValuesIn (embeddedImages),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (HexFileReader, Part2ImageStartsWithTwoAddressRecordsAndAConfigurationWord)
{
    HexFileReader reader;
    reader.load (BinaryData::VT_OST2_B_044_hex, static_cast<size_t> (BinaryData::VT_OST2_B_044_hexSize));

    // The second pass starts from the end of the image, so rewind has to bring back both the
    // position and the count.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE (pass == 0 ? "after load" : "after reading to the end");
        ASSERT_TRUE (reader.rewind());
        EXPECT_EQ (reader.linesRead, 0);

        EXPECT_EQ (nextRecord (reader), (Bytes { 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0xFA }));
        EXPECT_EQ (nextRecord (reader), (Bytes { 0x02, 0x00, 0x00, 0x04, 0x1F, 0xC0, 0x1B }));
        // Length 4, address 0x0BF0, type 0, four data bytes and the checksum: the first eight
        // bytes add up to 0x319, and 0xE7 brings the low byte to zero.
        EXPECT_EQ (nextRecord (reader), (Bytes { 0x04, 0x0B, 0xF0, 0x00, 0x9D, 0xDD, 0x81, 0x1F, 0xE7 }));
        EXPECT_EQ (reader.linesRead, 3);

        while (! reader.atEnd())
            nextRecord (reader);
    }
}

//==============================================================================
// Small images written out as text; the reader reads them in place, so the
// text lives as long as the fixture.
class HexFileReaderOnText : public ::testing::Test
{
protected:
    void load (std::string newText)
    {
        // The text is moved into the fixture before its address is taken, since the reader goes on
        // reading from there.
        text = std::move (newText);
        reader.load (text.data(), text.size());
        ASSERT_TRUE (reader.rewind());
    }

    std::string text;
    HexFileReader reader;
};

TEST_F (HexFileReaderOnText, UpperAndLowerCaseDigitsGiveTheSameBytes)
{
    load (":0A0bFf\r\n:0a0BfF\r\n");

    EXPECT_EQ (nextRecord (reader), (Bytes { 0x0A, 0x0B, 0xFF }));
    EXPECT_EQ (nextRecord (reader), (Bytes { 0x0A, 0x0B, 0xFF }));
}

// A record of no bytes is still a record: linesRead goes up, unlike for a line that is refused.
TEST_F (HexFileReaderOnText, LineOfOnlyAColonGivesNoBytesButCounts)
{
    load (":\r\n:0102\r\n");

    EXPECT_EQ (nextRecord (reader), Bytes {});
    EXPECT_EQ (reader.linesRead, 1);
    EXPECT_FALSE (reader.atEnd());
    EXPECT_EQ (nextRecord (reader), (Bytes { 0x01, 0x02 }));
    EXPECT_EQ (reader.linesRead, 2);
}

TEST_F (HexFileReaderOnText, SingleDigitLeftOverIsIgnored)
{
    // Five digits make the two bytes 01 and 02, and the fifth is dropped without spoiling the
    // line.
    load (":01020\r\n");

    EXPECT_EQ (nextRecord (reader), (Bytes { 0x01, 0x02 }));
    EXPECT_EQ (reader.linesRead, 1);
}

TEST_F (HexFileReaderOnText, LineThatIsNotARecordIsConsumedUncounted)
{
    const char* const notRecords[] = {
        "0102",         // no leading colon
        " :0102",
        ":01g2",        // a pair that is not two hex digits
        ":0 12",
        ":0102-3",
        ":\xC0\xB0\xC0\xB1",   // overlong encodings of '0' and '1' are not hex digits
        ":0\xF0\x30\x31",       // a UTF-8 lead byte does not swallow the digits after it
    };

    for (auto* line : notRecords)
    {
        SCOPED_TRACE (line);
        // The good line behind it shows that a refused line is passed over whole, even where a
        // good pair came before the bad one, as in :01g2.
        load (std::string (line) + "\r\n:03\r\n");

        EXPECT_EQ (nextRecord (reader), Bytes {});
        EXPECT_EQ (reader.linesRead, 0);
        EXPECT_EQ (nextRecord (reader), Bytes { 0x03 });
        EXPECT_EQ (reader.linesRead, 1);
    }
}

TEST_F (HexFileReaderOnText, RecordLongerThanTheBufferIsRefusedWithoutWritingPastIt)
{
    load (":010203\r\n");
    constexpr uint8_t guard = 0xA5;

    for (int capacity = 0; capacity <= 3; ++capacity)
    {
        SCOPED_TRACE ("capacity " + std::to_string (capacity));
        // A refused record is consumed too, so each capacity needs the reader back at the first
        // line.
        ASSERT_TRUE (reader.rewind());
        Bytes buffer (8, guard);

        const auto written = reader.readRecord (buffer.data(), capacity);

        EXPECT_EQ (written, capacity == 3 ? 3 : 0);
        EXPECT_EQ (reader.linesRead, capacity == 3 ? 1 : 0);
        EXPECT_TRUE (std::all_of (buffer.begin() + capacity, buffer.end(), [] (uint8_t b) { return b == guard; }));
    }
}

TEST_F (HexFileReaderOnText, LinesEndAtCrAtLfOrAtCrLf)
{
    // CR followed by LF has to count as one line end; taken as two, the text would come to 5
    // lines, not 3.
    for (const std::string end : { "\r\n", "\n", "\r" })
    {
        SCOPED_TRACE (::testing::PrintToString (end));
        // The last line needs no line end to count.
        load (":01" + end + ":0203" + end + ":04");

        EXPECT_EQ (reader.lineCount, 3);
        EXPECT_EQ (nextRecord (reader), Bytes { 0x01 });
        EXPECT_EQ (nextRecord (reader), (Bytes { 0x02, 0x03 }));
        EXPECT_EQ (nextRecord (reader), Bytes { 0x04 });
        EXPECT_TRUE (reader.atEnd());
    }
}

TEST (HexFileReader, LoadingASecondImageReplacesTheFirst)
{
    const std::string first = ":01\r\n:02\r\n:03\r\n";
    const std::string second = ":0A\r\n:0B\r\n";
    HexFileReader reader;

    reader.load (first.data(), first.size());
    ASSERT_TRUE (reader.rewind());
    // Two lines are read before the change of image, so a count left over would already equal the
    // second image's 2 lines.
    nextRecord (reader);
    nextRecord (reader);

    reader.load (second.data(), second.size());
    EXPECT_EQ (reader.lineCount, 2);
    ASSERT_TRUE (reader.rewind());
    EXPECT_EQ (reader.linesRead, 0);
    EXPECT_EQ (nextRecord (reader), Bytes { 0x0A });
    EXPECT_EQ (nextRecord (reader), Bytes { 0x0B });
    EXPECT_TRUE (reader.atEnd());
}

TEST (HexFileReader, WithoutAnImageCannotRewindAndIsAtItsEnd)
{
    HexFileReader reader;

    EXPECT_FALSE (reader.rewind());
    // Being at the end from the start means that a loop on atEnd does not run without an image.
    EXPECT_TRUE (reader.atEnd());
    EXPECT_EQ (nextRecord (reader), Bytes {});
    EXPECT_EQ (reader.linesRead, 0);
}
} // namespace
