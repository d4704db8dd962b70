/*
 * Checks that the resources compiled into BinaryData are the expected ones: two Intel HEX firmware
 * images, a changelog, a JPEG picture and, where juce_graphics is available, a typeface. The
 * FirmwareImage tests run for both images: SetUp has parseImage take the text apart, and the test
 * bodies compare the result with the ImageFigures parameter. parseImage does not fail on malformed
 * text but leaves flags and empty records behind, which the format test turns into failures. The
 * frame length test builds packets from the same records, and ProgramFrameMeasure checks that
 * arithmetic against known values. Replacing an embedded file means updating the figures written
 * here.
 */
#include "BinaryData.h"

#if JUCE_MODULE_AVAILABLE_juce_graphics
 #include <juce_graphics/juce_graphics.h>
#else
 #include <juce_core/juce_core.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{
//==============================================================================
// Firmware images

struct DataRecord
{
    uint32_t address;   // upper half from the last address record, lower half from the record
    int length;
};

// An Intel HEX image taken apart into what the checks below look at.
struct ParsedImage
{
    std::vector<std::string> lines;                 // without their line ends
    // Runs parallel to lines: a malformed line leaves an empty entry, so an index into one also
    // fits the other.
    std::vector<std::vector<uint8_t>> records;      // each line's bytes after the colon
    std::vector<DataRecord> data;                   // data records, in file order
    std::set<int> upperHalves;
    int addressRecordPairs = 0;                     // address record for 0x0000 right before another
    bool everyLineEndsWithCrLf = true;
    bool onlyLowerCaseHexDigits = true;
};

// Gives -1 for anything else, upper-case A to F included; that is how parseImage notices
// upper-case digits.
int lowerCaseHexDigit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';

    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;

    return -1;
}

// Works in three passes: split into lines, decode each line's hex digits, then follow the address
// records to give each data record its full address.
ParsedImage parseImage (const char* text, int size)
{
    ParsedImage image;
    const std::string all (text, static_cast<size_t> (size));

    // A text that ends in CR LF yields no empty last line: for ":00000001ff\r\n" end is 11 and
    // start becomes 13, the size, which stops the loop.
    for (size_t start = 0; start < all.size();)
    {
        auto end = all.find ("\r\n", start);

        if (end == std::string::npos)
        {
            image.everyLineEndsWithCrLf = false;
            // The unterminated rest still becomes a line; start then moves past the end and the
            // loop stops.
            end = all.size();
        }

        image.lines.push_back (all.substr (start, end - start));
        // Catches a lone CR or LF, which the search for the pair passes over.
        image.everyLineEndsWithCrLf &= image.lines.back().find_first_of ("\r\n") == std::string::npos;
        start = end + 2;
    }

    for (const auto& line : image.lines)
    {
        std::vector<uint8_t> record;
        // A colon plus digit pairs makes an odd length. The length test comes first and rules out
        // an empty line before line[0] is read. A bare ":" passes here but decodes to no bytes,
        // which the format test rejects as an empty record.
        bool wellFormed = line.size() % 2 == 1 && line[0] == ':';

        for (size_t i = 1; wellFormed && i + 1 < line.size(); i += 2)
        {
            const auto high = lowerCaseHexDigit (line[i]);
            const auto low = lowerCaseHexDigit (line[i + 1]);
            wellFormed = high >= 0 && low >= 0;
            record.push_back (static_cast<uint8_t> (high << 4 | low));
        }

        image.onlyLowerCaseHexDigits &= wellFormed;
        // Bytes decoded before the bad digit are dropped, so the passes below do not take half a
        // line for a record.
        image.records.push_back (wellFormed ? record : std::vector<uint8_t>());
    }

    // Carried from record to record: an address record applies to the data records after it until
    // the next one. Data before the first address record gets upper half 0.
    int upper = 0;

    for (size_t i = 0; i < image.records.size(); ++i)
    {
        const auto& r = image.records[i];

        // Seven bytes are the length, two address bytes, the type, the two bytes of the upper half
        // and the checksum.
        if (r.size() == 7 && r[3] == 0x04)
        {
            upper = r[4] << 8 | r[5];
            image.upperHalves.insert (upper);

            // The size test keeps the look ahead from indexing into the empty record of a
            // malformed line.
            if (upper == 0 && i + 1 < image.records.size() && image.records[i + 1].size() > 3
                  && image.records[i + 1][3] == 0x04)
                ++image.addressRecordPairs;
        }
        else if (r.size() > 4 && r[3] == 0x00)
        {
            // An upper half of 0x1d01 with record bytes 01 80 gives 0x1d010180. The cast comes
            // before the shift, so that an upper half from 0x8000 up does not reach the sign bit
            // of an int. The length is the one the record claims; the format test checks it
            // against the bytes present.
            image.data.push_back ({ static_cast<uint32_t> (upper) << 16 | static_cast<uint32_t> (r[1] << 8 | r[2]),
                                    r[0] });
        }
    }

    return image;
}

// CRC-16/XMODEM: polynomial 0x1021, initial 0x0000, no reflection, no final XOR.
uint16_t crc16Xmodem (const std::vector<uint8_t>& bytes)
{
    uint16_t crc = 0;

    for (auto byte : bytes)
    {
        // The shift binds tighter than the XOR: the byte goes into the upper half of the register.
        crc = static_cast<uint16_t> (crc ^ byte << 8);

        // Takes the bits from the top down, the cast cutting off what leaves the 16 bits. A first
        // byte of 0x01 starts as 0x0100, is 0x8000 after seven shifts, and the eighth gives
        // 0x1021.
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t> ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }

    return crc;
}

// Bytes of the output report that carries this packet: report ID, SOH, the packet
// and its CRC (low byte first) with SOH, EOT and DLE escaped, then EOT.
int frameLength (std::vector<uint8_t> packet)
{
    // Taken before the CRC bytes are appended, as the CRC does not cover itself. The packet is a
    // copy, so the caller's bytes stay as they are.
    const auto crc = crc16Xmodem (packet);
    packet.push_back (static_cast<uint8_t> (crc & 0xff));
    packet.push_back (static_cast<uint8_t> (crc >> 8));

    // The report ID, the opening SOH and the closing EOT, which are not escaped. CRC bytes go
    // through the loop below with the rest, since they too can take one of the three values.
    int length = 3;

    for (auto byte : packet)
        length += byte == 0x01 || byte == 0x04 || byte == 0x10 ? 2 : 1;

    return length;
}

// Program frames, two records each (one for the last of an odd count).
std::vector<int> programFrameLengths (const ParsedImage& image)
{
    std::vector<int> lengths;

    // Each record goes in with its length, address, type and checksum bytes but without the colon.
    // With three records the packets hold records 0 and 1, then record 2 alone.
    for (size_t i = 0; i < image.records.size(); i += 2)
    {
        std::vector<uint8_t> packet { 0x03 };

        for (size_t j = i; j < std::min (i + 2, image.records.size()); ++j)
            packet.insert (packet.end(), image.records[j].begin(), image.records[j].end());

        lengths.push_back (frameLength (packet));
    }

    return lengths;
}

//==============================================================================
struct ImageFigures
{
    // Also the suffix of the test's name, so it has to be unique and made of characters googletest
    // accepts there.
    const char* role;
    // The address of the BinaryData variable, not the text itself: it is read in SetUp, so
    // building the parameters does not depend on that variable being initialised yet.
    const char* const* bytes;
    // What BinaryData reports, set against the expected number in size.
    int embeddedSize;
    int size;
    // The end-of-file record makes up the difference: 26541 + 316 + 1 = 26858 lines, and 1754 +
    // 227 + 1 = 1982.
    int lines, dataRecords, addressRecords;
    std::vector<int> upperHalves;
    // The address of the first of four consecutive words, then the first and last program byte,
    // both inclusive.
    uint32_t configurationWords, programFirst, programLast;
    // Two records go into a packet, so packets is half of lines, rounded up: 26858 lines make
    // 13429.
    int stretches, packets, longestFrame;
};

// googletest finds this by argument-dependent lookup; without it a failure would show the
// parameter as raw bytes.
void PrintTo (const ImageFigures& figures, std::ostream* out)
{
    *out << figures.role << " image";
}

class FirmwareImage : public testing::TestWithParam<ImageFigures>
{
protected:
    void SetUp() override
    {
        image = parseImage (*GetParam().bytes, GetParam().embeddedSize);
    }

    ParsedImage image;
};

TEST_P (FirmwareImage, HasTheSizeLinesAndRecordCountsOfItsRole)
{
    const auto& figures = GetParam();
    int data = 0, address = 0, end = 0;

    for (const auto& r : image.records)
    {
        // Length, two address bytes, type and checksum are the least a record can have; the test
        // also keeps r[3] in range.
        if (r.size() < 5)
            continue;   // not a record; the format check names the line

        data += r[3] == 0x00;
        address += r[3] == 0x04;
        end += r[3] == 0x01;
    }

    EXPECT_EQ (figures.embeddedSize, figures.size);
    EXPECT_EQ (image.lines.size(), static_cast<size_t> (figures.lines));
    EXPECT_EQ (data, figures.dataRecords);
    EXPECT_EQ (address, figures.addressRecords);
    EXPECT_EQ (end, 1);
    EXPECT_EQ (data + address + end, figures.lines) << "only types 00, 04 and 01";
}

TEST_P (FirmwareImage, IsLowerCaseRecordsEachEndedByCrLfWithCorrectChecksums)
{
    EXPECT_TRUE (image.everyLineEndsWithCrLf);
    EXPECT_TRUE (image.onlyLowerCaseHexDigits);

    for (size_t i = 0; i < image.records.size(); ++i)
    {
        const auto& r = image.records[i];
        ASSERT_FALSE (r.empty()) << "line " << i + 1;
        // The first byte counts the data bytes alone; the other five are itself, the address, the
        // type and the checksum. A record of 16 data bytes thus has 21.
        ASSERT_EQ (r.size(), r[0] + 5u) << "length of line " << i + 1;

        int sum = 0;

        for (auto byte : r)
            sum += byte;

        // The checksum is the two's complement of the bytes before it, so adding it brings the low
        // byte to zero: 01 + ff = 0x100 for the end-of-file record.
        ASSERT_EQ (sum & 0xff, 0) << "checksum of line " << i + 1;
    }
}

TEST_P (FirmwareImage, StartsWithTheAddressRecordForZeroAndEndsWithEndOfFile)
{
    ASSERT_FALSE (image.lines.empty());
    EXPECT_EQ (image.lines.front(), ":020000040000fa");
    EXPECT_EQ (image.lines.back(), ":00000001ff");
}

TEST_P (FirmwareImage, CarriesDataRecordsOf16_12_8Or4Bytes)
{
    std::set<int> lengths;

    for (const auto& d : image.data)
        lengths.insert (d.length);

    // Equality works both ways: no other length may occur, and each of these four has to occur at
    // least once.
    EXPECT_EQ (lengths, (std::set<int> { 4, 8, 12, 16 }));
}

TEST_P (FirmwareImage, HoldsItsConfigurationWordsAsTheFirstDataRecords)
{
    ASSERT_GE (image.data.size(), 4u);

    for (uint32_t i = 0; i < 4; ++i)
    {
        // Checks file order as well as addresses: the first image has to open with 0x1fc02ff0,
        // then ff4, ff8 and ffc.
        EXPECT_EQ (image.data[i].address, GetParam().configurationWords + 4 * i);
        EXPECT_EQ (image.data[i].length, 4);
    }
}

TEST_P (FirmwareImage, NamesExactlyItsUpperAddressHalvesMostlyInPairs)
{
    const auto& expected = GetParam().upperHalves;
    EXPECT_EQ (image.upperHalves, std::set<int> (expected.begin(), expected.end()));
    // Integer division: 316 / 3 is 105, so the first image needs at least 106 pairs; the second,
    // with 227 / 3 = 75, needs 76.
    EXPECT_GT (image.addressRecordPairs, GetParam().addressRecords / 3);
}

TEST_P (FirmwareImage, SpreadsItsProgramDataOverItsRangeInItsNumberOfStretches)
{
    // More than the four configuration words, so that blocks is not empty when front() is taken.
    ASSERT_GT (image.data.size(), 4u);
    std::vector<std::pair<uint32_t, uint32_t>> blocks;

    // Half-open ranges, the second value being one past the last byte. The four configuration
    // words lie outside the program range and are left out.
    for (auto d = image.data.begin() + 4; d != image.data.end(); ++d)
        blocks.emplace_back (d->address, d->address + static_cast<uint32_t> (d->length));

    // The merge below compares a block with the last stretch alone, which works only in ascending
    // order.
    std::sort (blocks.begin(), blocks.end());
    std::vector<std::pair<uint32_t, uint32_t>> stretches { blocks.front() };

    for (auto block = blocks.begin() + 1; block != blocks.end(); ++block)
    {
        ASSERT_GE (block->first, stretches.back().second) << "overlapping data at " << block->first;

        // Blocks that touch become one stretch: 0x100 to 0x110 and 0x110 to 0x118 merge into 0x100
        // to 0x118, while a block at 0x120 opens the next.
        if (block->first == stretches.back().second)
            stretches.back().second = block->second;
        else
            stretches.push_back (*block);
    }

    EXPECT_EQ (stretches.front().first, GetParam().programFirst);
    EXPECT_EQ (stretches.back().second - 1, GetParam().programLast);
    EXPECT_EQ (stretches.size(), static_cast<size_t> (GetParam().stretches));
}

TEST_P (FirmwareImage, NeedsItsLongestProgramFrameAndNoLonger)
{
    const auto lengths = programFrameLengths (image);
    EXPECT_EQ (lengths.size(), static_cast<size_t> (GetParam().packets));
    // Two records of 16 data bytes make 1 + 42 + 2 + 3 = 48 bytes before escaping; what goes
    // beyond that comes from escaped bytes, so the maximum depends on the content as well as on
    // the record lengths.
    EXPECT_EQ (*std::max_element (lengths.begin(), lengths.end()), GetParam().longestFrame);
}

INSTANTIATE_TEST_SUITE_P (Images, FirmwareImage,
    testing::Values (
        ImageFigures { "Part1", &BinaryData::VT_OST2_A_044_hex, BinaryData::VT_OST2_A_044_hexSize, 1197674,
                       26858, 26541, 316, { 0x0000, 0x1d01, 0x1d02, 0x1d03, 0x1d04, 0x1d05, 0x1d06, 0x1d07, 0x1fc0 },
                       0x1fc02ff0, 0x1d010180, 0x1d0787c7, 50, 13429, 56 },
        ImageFigures { "Part2", &BinaryData::VT_OST2_B_044_hex, BinaryData::VT_OST2_B_044_hexSize, 81266,
                       1982, 1754, 227, { 0x0000, 0x1d00, 0x1d01, 0x1fc0 },
                       0x1fc00bf0, 0x1d009180, 0x1d010bcf, 48, 991, 55 }),
    [] (const testing::TestParamInfo<ImageFigures>& figures) { return std::string (figures.param.role); });

// The frame measure above must agree with a frame the boot loader is known to take.
TEST (ProgramFrameMeasure, AgreesWithTheCheckValueAndTheEndOfFileFrame)
{
    EXPECT_EQ (crc16Xmodem ({ '1', '2', '3', '4', '5', '6', '7', '8', '9' }), 0x31c3);
    // The bytes of the end-of-file record behind 0x03. With the CRC bytes 21 e3 the packet has
    // eight bytes, of which only 01 needs escaping: 9 + 3 = 12, the length expected below.
    EXPECT_EQ (crc16Xmodem ({ 0x03, 0x00, 0x00, 0x00, 0x01, 0xff }), 0xe321);
    // 00 01 03 00 00 00 10 01 FF 21 E3 04
    EXPECT_EQ (frameLength ({ 0x03, 0x00, 0x00, 0x00, 0x01, 0xff }), 12);
}

//==============================================================================
// Changelog

std::string changelogText()
{
    // Pointer and length together, so a zero byte inside the text would not cut it short.
    return { BinaryData::VT_ost2_firmware_changelog_txt,
             static_cast<size_t> (BinaryData::VT_ost2_firmware_changelog_txtSize) };
}

// Unlike parseImage, keeps what follows the last break even when it is empty, so n breaks give n +
// 1 lines: "a\r\n\r\nb" becomes "a", "" and "b".
std::vector<std::string> splitAtCrLf (const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;

    for (auto end = text.find ("\r\n"); end != std::string::npos; end = text.find ("\r\n", start))
    {
        lines.push_back (text.substr (start, end - start));
        start = end + 2;
    }

    lines.push_back (text.substr (start));
    return lines;
}

TEST (Changelog, IsUtf8WithoutByteOrderMarkHoldingTwoEnDashesAndOtherwiseAscii)
{
    const auto text = changelogText();
    EXPECT_EQ (text.size(), 2251u);
    EXPECT_NE (text.compare (0, 3, "\xef\xbb\xbf"), 0) << "byte-order mark";
    // Checked before decoding, as fromUTF8 expects valid input.
    ASSERT_TRUE (juce::CharPointer_UTF8::isValidString (text.data(), static_cast<int> (text.size())));

    const auto decoded = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    int enDashes = 0, otherNonAscii = 0;

    // Steps by character, not by byte: an en dash takes three bytes in the file but counts once
    // here.
    for (auto c = decoded.getCharPointer(); ! c.isEmpty(); ++c)
    {
        enDashes += *c == 0x2013;
        otherNonAscii += *c > 0x7f && *c != 0x2013;
    }

    EXPECT_EQ (enDashes, 2);
    EXPECT_EQ (otherNonAscii, 0);
}

TEST (Changelog, Has78LinesSeparatedByCrLfAndNoBreakAfterTheLast)
{
    const auto lines = splitAtCrLf (changelogText());
    EXPECT_EQ (lines.size(), 78u);
    // A break at the end of the text would show up as an empty last line.
    EXPECT_FALSE (lines.back().empty());

    for (const auto& line : lines)
        EXPECT_EQ (line.find_first_of ("\r\n"), std::string::npos) << line;
}

TEST (Changelog, ListsVersionsNewestFirstInBlocksSeparatedByOneEmptyLine)
{
    const auto lines = splitAtCrLf (changelogText());
    ASSERT_FALSE (lines.empty());
    EXPECT_EQ (lines.front().rfind ("> v0.44", 0), 0u) << lines.front();

    std::vector<std::pair<int, int>> versions;

    for (size_t i = 0; i < lines.size();)
    {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        ASSERT_EQ (lines[i].rfind ("> v", 0), 0u) << "line " << i + 1 << " should open a block";
        const auto version = juce::String (lines[i].substr (3));
        // "> v0.44" becomes the pair (0, 44). Comparing numbers rather than text puts 0.10 after
        // 0.9.
        versions.emplace_back (version.upToFirstOccurrenceOf (".", false, false).getIntValue(),
                               version.fromFirstOccurrenceOf (".", false, false).getIntValue());

        const auto firstChange = ++i;

        for (; i < lines.size() && ! lines[i].empty(); ++i)
            ASSERT_EQ (lines[i].rfind ("- ", 0), 0u) << "line " << i + 1 << " should be a change";

        EXPECT_GT (i, firstChange) << "a block without changes before line " << i + 1;

        // Skips a single empty line; a second one would be taken for a heading and fail the
        // assertion at the top of the loop.
        if (i < lines.size())
            ++i;    // the one empty line between blocks
    }

    // Read backwards the versions must ascend. Equal neighbours pass this test, hence the next
    // one, which can rely on duplicates standing side by side.
    EXPECT_TRUE (std::is_sorted (versions.rbegin(), versions.rend()));
    EXPECT_EQ (std::adjacent_find (versions.begin(), versions.end()), versions.end()) << "a version twice";
}

//==============================================================================
// Product picture

struct JpegSegment
{
    // The byte after 0xff that names the segment's kind.
    int marker;
    std::string body;   // after the length field
};

// The header segments of a JPEG, from after SOI up to and including the first SOS.
std::vector<JpegSegment> jpegHeader (const char* bytes, int size)
{
    std::vector<JpegSegment> segments;
    const auto* p = reinterpret_cast<const uint8_t*> (bytes);

    // Starts behind the two SOI bytes and needs four more for a marker and its length.
    for (int at = 2; at + 4 <= size && p[at] == 0xff;)
    {
        const int marker = p[at + 1];
        // Big-endian, and it counts its own two bytes: a length of 17 means 15 bytes of body, and
        // the next marker 19 bytes on.
        const int length = p[at + 2] << 8 | p[at + 3];
        segments.push_back ({ marker, std::string (bytes + at + 4, static_cast<size_t> (std::max (0, length - 2))) });
        at += 2 + length;

        // Compressed picture data follows the SOS segment, not further segments with a length.
        if (marker == 0xda)
            break;
    }

    return segments;
}

TEST (ProductPicture, IsAProgressiveThreeComponent600By400JpegWithExif)
{
    EXPECT_EQ (BinaryData::ostr_2_jpgSize, 128263);

    const auto* p = reinterpret_cast<const uint8_t*> (BinaryData::ostr_2_jpg);
    ASSERT_EQ (p[0], 0xff);
    ASSERT_EQ (p[1], 0xd8);

    const auto segments = jpegHeader (BinaryData::ostr_2_jpg, BinaryData::ostr_2_jpgSize);
    const auto find = [&] (int marker)
    {
        return std::find_if (segments.begin(), segments.end(), [marker] (const JpegSegment& s) { return s.marker == marker; });
    };

    const auto exif = std::find_if (segments.begin(), segments.end(), [] (const JpegSegment& s)
    {
        // Other metadata can use marker 0xe1 too, so the signature decides. The explicit length 6
        // keeps the two zero bytes, which a plain C string would lose.
        return s.marker == 0xe1 && s.body.rfind (std::string ("Exif\0\0", 6), 0) == 0;
    });
    ASSERT_NE (exif, segments.end());
    // The TIFF header follows the six signature bytes: MM for big-endian or II for little-endian,
    // then the number 42, which is '*', in that byte order.
    const auto tiff = exif->body.substr (6, 4);
    EXPECT_TRUE (tiff == std::string ("MM\0*", 4) || tiff == std::string ("II*\0", 4));

    EXPECT_EQ (find (0xc0), segments.end()) << "baseline frame";
    // 0xc2 marks a progressive frame. Its body holds the sample precision, two bytes of height,
    // two of width and the component count; a height of 400 is stored as 01 90.
    const auto frame = find (0xc2);
    ASSERT_NE (frame, segments.end());
    const auto* sof = reinterpret_cast<const uint8_t*> (frame->body.data());
    EXPECT_EQ (sof[1] << 8 | sof[2], 400);
    EXPECT_EQ (sof[3] << 8 | sof[4], 600);
    EXPECT_EQ (sof[5], 3);
    // Shows that the walk ended at the start of the scan, not at a broken marker or the end of the
    // file.
    EXPECT_EQ (segments.back().marker, 0xda);
}

#if JUCE_MODULE_AVAILABLE_juce_graphics
TEST (ProductPicture, DecodesTo600By400)
{
    // The last argument makes the stream read the embedded bytes in place instead of copying them.
    juce::MemoryInputStream stream (BinaryData::ostr_2_jpg, static_cast<size_t> (BinaryData::ostr_2_jpgSize), false);
    juce::JPEGImageFormat jpeg;
    ASSERT_TRUE (jpeg.canUnderstand (stream));
    // canUnderstand has read from the stream, and decoding has to begin at the first byte.
    stream.setPosition (0);

    const auto image = jpeg.decodeImage (stream);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 600);
    EXPECT_EQ (image.getHeight(), 400);
}

//==============================================================================
// Typeface

TEST (Typeface, IsLatoRegular)
{
    EXPECT_EQ (BinaryData::LatoRegular_ttfSize, 607720);

    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::LatoRegular_ttf,
                                                                   static_cast<size_t> (BinaryData::LatoRegular_ttfSize));
    // Fatal, because the calls below go through the pointer.
    ASSERT_TRUE (typeface != nullptr);
    EXPECT_EQ (typeface->getName(), "Lato");
    EXPECT_EQ (typeface->getStyle(), "Regular");
}
#endif

} // namespace
