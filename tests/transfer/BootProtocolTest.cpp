/*
 * Checks the byte level of the boot loader protocol in both directions: the checksum, the framing
 * of outgoing commands and the decoding of replies split over several reads. The expected bytes
 * stand in tables, and small helpers turn them into calls to encodeFrame and decodeBytes. A
 * ReceiveState carries the decoder's progress from one read to the next, so a case feeds its reads
 * to one state in order and judges it after the last. The final test joins both directions on the
 * packets of the embedded images.
 */
#include "BootProtocol.h"
#include "HexFileReader.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

Bytes concat (std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());
    return all;
}

Bytes repeated (size_t count, uint8_t value)
{
    return Bytes (count, value);
}

Bytes stored (const ReceiveState& state)
{
    return Bytes (state.rxBuffer, state.rxBuffer + state.rxLength);
}

//==============================================================================
struct CrcCase
{
    Bytes data;
    uint16_t crc;
};

TEST (Crc16, IsXmodemWithItsCheckValues)
{
    // The nine digits are the standard check input of this CRC, and the single byte 0x01 yields
    // the polynomial 0x1021 itself. The last two rows hold the starting value at zero.
    const CrcCase cases[] = {
        { Bytes { '1', '2', '3', '4', '5', '6', '7', '8', '9' }, 0x31C3 },
        { Bytes { 0x01 },                                         0x1021 },
        { Bytes {},                                               0x0000 },
        { Bytes (250, 0x00),                                      0x0000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::PrintToString (c.data));
        EXPECT_EQ (crc16 (c.data.data(), static_cast<int> (c.data.size())), c.crc);
    }
}

//==============================================================================
struct FrameCase
{
    const char* name;
    Bytes packet;   // command code and payload
    Bytes frame;    // as handed to the HID layer, report ID first
};

// The packet is taken by value because two bytes are added behind the payload as room for the CRC,
// while count still covers the payload alone. If encodeFrame returns 0, the result is an empty
// frame.
Bytes encode (Bytes packet, int capacity = BootProtocol::frameBufferSize)
{
    const auto count = static_cast<int> (packet.size());
    packet.resize (packet.size() + 2);
    Bytes frame (static_cast<size_t> (capacity));
    frame.resize (encodeFrame (packet.data(), count, frame.data(), capacity));
    return frame;
}

TEST (EncodeFrame, WritesTheExactBytesOfEachCommand)
{
    // A frame is the report ID 0x00, the start byte 0x01, the packet, its CRC with the low byte
    // first, and the end byte 0x04. Between start and end, the values 0x01, 0x04 and 0x10 get a
    // 0x10 put before them. Erase has the CRC 0x2042, so its frame ends in 0x42, 0x20, 0x04 with
    // nothing to escape.
    const FrameCase cases[] = {
        // The code 0x01 and the CRC's high byte 0x10 are both escaped.
        { "Identify", { 0x01 }, { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 } },
        { "Erase",    { 0x02 }, { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 } },
        { "Launch",   { 0x05 }, { 0x00, 0x01, 0x05, 0xA5, 0x50, 0x04 } },
        { "Program with the end-of-file record",
          { 0x03, 0x00, 0x00, 0x00, 0x01, 0xFF },
          { 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x01, 0xFF, 0x21, 0xE3, 0x04 } },
        { "Program with two extended-linear-address records",
          { 0x03, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0xFA, 0x02, 0x00, 0x00, 0x04, 0x1F, 0xC0, 0x1B },
          { 0x00, 0x01, 0x03, 0x02, 0x00, 0x00, 0x10, 0x04, 0x00, 0x00, 0xFA,
            0x02, 0x00, 0x00, 0x10, 0x04, 0x1F, 0xC0, 0x1B, 0x1F, 0xE8, 0x04 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (encode (c.packet), c.frame);
    }
}

TEST (EncodeFrame, WritesNothingPastACapacityTooSmallForTheFrame)
{
    const Bytes identify { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 };
    constexpr uint8_t guard = 0xA5;

    // The frame needs 8 bytes, so capacities 0 to 7 must return 0 and only 8 succeeds. Bytes below
    // the capacity may be written even on failure, so the guard is looked for only from there on.
    for (int capacity = 0; capacity <= static_cast<int> (identify.size()); ++capacity)
    {
        SCOPED_TRACE ("capacity " + std::to_string (capacity));
        uint8_t packet[3] = { 0x01 };
        Bytes frame (identify.size() + 4, guard);

        const auto length = encodeFrame (packet, 1, frame.data(), capacity);

        EXPECT_EQ (length, capacity == static_cast<int> (identify.size()) ? identify.size() : 0u);
        EXPECT_TRUE (std::all_of (frame.begin() + capacity, frame.end(), [] (uint8_t b) { return b == guard; }));
    }
}

//==============================================================================
// One HID read as the engine hands it to the decoder: the bytes and the count
// that hidapi returned (negative for an error).
struct Read
{
    Bytes bytes;
    int count;
};

Read read (Bytes bytes)
{
    const auto count = static_cast<int> (bytes.size());
    return { std::move (bytes), count };
}

// The bytes stay beside the count of -1, so a decoder that ignored the count would store them and
// fail the case.
Read failedRead (Bytes bytes)
{
    return { std::move (bytes), -1 };
}

// A long stream of bytes as the device would deliver it: reads of 99 bytes at most.
std::vector<Read> reads (const Bytes& bytes)
{
    std::vector<Read> result;
    // The end of each slice is cut to the size of the stream: 255 bytes become reads of 99, 99 and
    // 57.
    for (size_t start = 0; start < bytes.size(); start += BootProtocol::maxDecodedRead)
        result.push_back (read (Bytes (bytes.begin() + static_cast<long> (start),
                                       bytes.begin() + static_cast<long> (std::min (bytes.size(), start + BootProtocol::maxDecodedRead)))));
    return result;
}

Bytes paddedTo (size_t size, Bytes bytes)
{
    bytes.resize (size, 0x00);
    return bytes;
}

struct DecodeCase
{
    const char* name;
    std::vector<Read> reads;
    bool frameComplete;
    Bytes stored;           // rxBuffer[0 .. rxLength) after the last read
    bool escapePending;
};

// GoogleTest finds this by argument lookup and prints the name instead of dumping the object's raw
// bytes.
void PrintTo (const DecodeCase& c, std::ostream* os)
{
    *os << c.name;
}

// These have to stand before decodeCases: constants built at run time are initialised in the order
// of the file, and the table copies from them.
const Bytes identifyReply { 0x01, 0x10, 0x01, 0x07, 0x10, 0x01, 0x86, 0xBE, 0x04 };
const Bytes eraseReply    { 0x01, 0x02, 0x42, 0x20, 0x04 };
const Bytes programReply  { 0x01, 0x03, 0x63, 0x30, 0x04 };

// The stored bytes are the frame without start, end and escape bytes but with the CRC:
// identifyReply leaves 0x01, 0x07, 0x01, 0x86, 0xBE, where 0xBE86 is the CRC of the first three.
// An end byte completes a frame only with at least three bytes stored, one more than the CRC.
// After 253 stored bytes the length is back at 0 before the next byte is dealt with, so 252 is the
// longest frame that can complete.
const DecodeCase decodeCases[] = {
    { "IdentifyReplyCarriesDeviceCodeAndBootLoaderNumber",
      { read (identifyReply) }, true, { 0x01, 0x07, 0x01, 0x86, 0xBE }, false },
    { "ReadCrcReplyCarriesTwoZeroBytes",
      { read ({ 0x01, 0x10, 0x04, 0x00, 0x00, 0xC0, 0xDC, 0x04 }) }, true, { 0x04, 0x00, 0x00, 0xC0, 0xDC }, false },
    { "EscapedSohEotAndDleAreStoredAsData",
      { read ({ 0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x10, 0x10, 0x01, 0x26, 0xB9, 0x04 }) },
      true, { 0x01, 0x04, 0x10, 0x01, 0x26, 0xB9 }, false },
    { "DleAtTheEndOfAReadStaysPending",
      { read ({ 0x01, 0x02, 0x10 }) }, false, { 0x02 }, true },
    { "DleAtTheEndOfOneReadEscapesTheFirstByteOfTheNext",
      { read ({ 0x01, 0x10 }), read ({ 0x01, 0x07, 0x10, 0x01, 0x86, 0xBE, 0x04 }) },
      true, { 0x01, 0x07, 0x01, 0x86, 0xBE }, false },
    { "StoringWrapsToIndexZeroAfter253Bytes",
      reads (concat ({ { 0x01 }, repeated (253, 0x55), { 0x66 } })), false, { 0x66 }, false },
    { "ReplyAfter253StoredBytesCompletesFromIndexZero",
      reads (concat ({ { 0x01 }, repeated (253, 0x55), Bytes (identifyReply.begin() + 1, identifyReply.end()) })),
      true, { 0x01, 0x07, 0x01, 0x86, 0xBE }, false },
    // A run of zero bytes is its own CRC, so these frames are valid up to the count.
    { "FrameOf252StoredBytesCompletes",
      reads (concat ({ { 0x01 }, repeated (252, 0x00), { 0x04 } })), true, repeated (252, 0x00), false },
    { "FrameOf253StoredBytesNeverCompletesBecauseEotWrapsTheCount",
      reads (concat ({ { 0x01 }, repeated (253, 0x00), { 0x04 } })), false, {}, false },
    { "EotAfterNoStoredByteDoesNothing",
      { read ({ 0x01, 0x04 }) }, false, {}, false },
    { "EotAfterOneStoredByteDoesNothing",
      { read ({ 0x01, 0x00, 0x04 }) }, false, { 0x00 }, false },
    { "EotAfterTwoBytesThatAreTheCrcOfNothingDoesNotComplete",
      { read ({ 0x01, 0x00, 0x00, 0x04 }) }, false, { 0x00, 0x00 }, false },
    { "TwoFramesInOneReadDecodeOnlyTheFirst",
      { read (concat ({ eraseReply, identifyReply })) }, true, { 0x02, 0x42, 0x20 }, false },
    { "ReadOf99BytesIsDecoded",
      { read (paddedTo (99, programReply)) }, true, { 0x03, 0x63, 0x30 }, false },
    { "ReadOf100BytesIsDroppedWhole",
      { read (paddedTo (100, programReply)) }, false, {}, false },
    { "ReadErrorIsDropped",
      { failedRead (programReply) }, false, {}, false },
    { "DroppedReadsLeaveAFrameInProgressIntact",
      { read ({ 0x01, 0x10, 0x01, 0x10 }), failedRead ({ 0x04 }), read ({}), read (paddedTo (100, { 0x04 })),
        read ({ 0x04, 0x10, 0x10, 0x10, 0x01, 0x26, 0xB9, 0x04 }) },
      true, { 0x01, 0x04, 0x10, 0x01, 0x26, 0xB9 }, false },
    { "JunkBeforeSohIsThrownAway",
      { read (concat ({ { 0x55, 0x66, 0x77 }, eraseReply })) }, true, { 0x02, 0x42, 0x20 }, false },
    { "BadCrcIsNotReportedAndItsBytesStayStored",
      { read ({ 0x01, 0x02, 0x42, 0x21, 0x04 }) }, false, { 0x02, 0x42, 0x21 }, false },
    { "BytesAfterABadCrcAreAppendedUntilTheNextSoh",
      { read ({ 0x01, 0x02, 0x42, 0x21, 0x04 }), read ({ 0x03, 0x63, 0x30, 0x04 }) },
      false, { 0x02, 0x42, 0x21, 0x03, 0x63, 0x30 }, false },
    { "GoodFrameAfterABadCrcCompletes",
      { read ({ 0x01, 0x02, 0x42, 0x21, 0x04 }), read (eraseReply) }, true, { 0x02, 0x42, 0x20 }, false },
};

class DecodeBytes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P (DecodeBytes, LeavesTheExpectedReceiveState)
{
    const auto& c = GetParam();
    ReceiveState state;

    // One state takes all reads in turn, because an escape byte or a half-received frame at the
    // end of a read has to carry over.
    for (const auto& r : c.reads)
        decodeBytes (state, r.bytes.data(), r.count);

    EXPECT_EQ (state.frameComplete, c.frameComplete);
    EXPECT_EQ (stored (state), c.stored);
    EXPECT_EQ (state.escapePending, c.escapePending);
}

// GoogleTest takes only letters, digits and underscores in these names, and none twice, so a new
// row needs a one-word name of its own.
INSTANTIATE_TEST_SUITE_P (Cases, DecodeBytes, ::testing::ValuesIn (decodeCases),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
struct ImageFrames
{
    const char* name;
    const char* data;
    int size;
    // Half the image's line count, as a packet takes two records: 26858 lines give 13429 packets.
    int packets;
    size_t longestFrame;    // report ID included: the output report must hold it
};

TEST (ProgramFrames, OfBothImagesFitOneReportAndDecodeBackToTheirPackets)
{
    const ImageFrames images[] = {
        { "part-1 image", BinaryData::VT_OST2_A_044_hex, BinaryData::VT_OST2_A_044_hexSize, 13429, 56 },
        { "part-2 image", BinaryData::VT_OST2_B_044_hex, BinaryData::VT_OST2_B_044_hexSize, 991, 55 },
    };

    for (const auto& image : images)
    {
        SCOPED_TRACE (image.name);
        HexFileReader reader;
        reader.load (image.data, static_cast<size_t> (image.size));
        ASSERT_TRUE (reader.rewind());

        int packets = 0;
        size_t longestFrame = 0;

        while (! reader.atEnd())
        {
            Bytes packet (BootProtocol::frameBufferSize);
            packet[0] = static_cast<uint8_t> (BootCommand::Program);
            size_t count = 1;

            // A packet gets two records, or one if the image ends in between. The 2 taken off the
            // capacity keeps room for the CRC at the end of the buffer.
            for (int line = 0; line < 2 && ! reader.atEnd(); ++line)
                count += reader.readRecord (packet.data() + count, static_cast<int> (packet.size() - count - 2));

            // encode takes the payload length from the vector's size, so the unused tail has to go
            // first.
            packet.resize (count);
            const auto frame = encode (packet);
            longestFrame = std::max (longestFrame, frame.size());
            ++packets;

            // The device's frames have the same shape without the report ID.
            ReceiveState state;
            decodeBytes (state, frame.data() + 1, static_cast<int> (frame.size() - 1));
            // One read is enough, as the longest frame has 55 bytes without its ID, below the 99
            // that a read may hold. The comparison after this stops at count because the CRC
            // follows the packet in rxBuffer.
            ASSERT_TRUE (state.frameComplete);
            ASSERT_EQ (Bytes (state.rxBuffer, state.rxBuffer + count), packet);
        }

        EXPECT_EQ (packets, image.packets);
        EXPECT_EQ (longestFrame, image.longestFrame);
    }
}
} // namespace
