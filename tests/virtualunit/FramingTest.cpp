/*
 * Pins the wire format in both directions: output reports from the host go through
 * decodeOutputReport, and replies to it come out of encodeReply. A frame is SOH (0x01), the
 * packet, its CRC low byte first and EOT (0x04), with DLE (0x10) before a packet or CRC byte that
 * equals one of those three. The decoder gives back the packet or, with valid false, a text naming
 * the fault. The tables hold short frames, which the helpers pad to a whole report.
 */
#include "Framing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace virtualunit;
using Bytes = std::vector<std::uint8_t>;

namespace
{
    // An output report as the unit sees it: report ID and 64 bytes, zero-padded.
    Bytes report (Bytes bytes)
    {
        // Works on a copy, so the table rows keep their length. The decoder must accept these
        // zeros after EOT, while another value there is a fault.
        bytes.resize (framing::reportSize + 1, 0);
        return bytes;
    }

    framing::DecodedReport decode (const Bytes& bytes)
    {
        const auto padded = report (bytes);
        return framing::decodeOutputReport (padded.data(), padded.size());
    }
}

TEST (VirtualUnitFraming, CrcIsXmodem)
{
    const std::string check = "123456789";
    EXPECT_EQ (framing::crcXmodem (reinterpret_cast<const std::uint8_t*> (check.data()), check.size()), 0x31C3);

    // Seven 0 bits leave the register at 0 and the final 1 brings in the polynomial once, so the
    // result is the polynomial 0x1021 itself.
    const std::uint8_t one = 0x01;
    EXPECT_EQ (framing::crcXmodem (&one, 1), 0x1021);
}

TEST (VirtualUnitFraming, HostFramesDecodeToTheirPackets)
{
    struct Case { const char* name; Bytes frame; Bytes packet; };

    // The CRC covers the unescaped packet: code 0x01 gives 0x1021, sent as 21 and then 10, which
    // itself needs a DLE. Erase gives 0x2042, sent as 42 20.
    const Case cases[] = {
        { "Identify, code and CRC high byte escaped", { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 }, { 0x01 } },
        { "Erase",                                    { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 },             { 0x02 } },
        { "Launch",                                   { 0x00, 0x01, 0x05, 0xA5, 0x50, 0x04 },             { 0x05 } },
        { "Program with the end-of-file record",
          { 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x01, 0xFF, 0x21, 0xE3, 0x04 },
          { 0x03, 0x00, 0x00, 0x00, 0x01, 0xFF } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto decoded = decode (c.frame);
        EXPECT_TRUE (decoded.valid) << decoded.fault;
        EXPECT_EQ (decoded.packet, c.packet);
    }
}

TEST (VirtualUnitFraming, MalformedReportsAreViolations)
{
    struct Case { const char* name; Bytes frame; const char* fault; };

    // Two rows fail less obviously. A bare 0x10 in the CRC escapes the 0x04 after it, so no EOT is
    // found. In the CRC of nothing, 00 00 is the right CRC for an empty packet, yet a frame
    // without a code is refused.
    const Case cases[] = {
        { "report ID 1",                  { 0x01, 0x01, 0x02, 0x42, 0x20, 0x04 },             "report ID is not 0" },
        { "no SOH",                       { 0x00, 0x02, 0x42, 0x20, 0x04 },                   "report does not start with SOH" },
        { "junk before SOH",              { 0x00, 0x55, 0x01, 0x02, 0x42, 0x20, 0x04 },       "report does not start with SOH" },
        { "escaped byte needing none",    { 0x00, 0x01, 0x10, 0x02, 0x42, 0x20, 0x04 },       "DLE before 0x02, which needs no escape" },
        { "unescaped 0x01 in the packet", { 0x00, 0x01, 0x01, 0x21, 0x10, 0x10, 0x04 },       "unescaped SOH inside the frame" },
        { "unescaped 0x10 in the CRC",    { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x04 },       "no EOT in the report" },
        { "no EOT",                       { 0x00, 0x01, 0x02, 0x42, 0x20 },                   "no EOT in the report" },
        { "bytes after EOT",              { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04, 0x00, 0x07 }, "byte 0x07 after EOT" },
        { "CRC high byte first",          { 0x00, 0x01, 0x02, 0x20, 0x42, 0x04 },             "CRC does not match" },
        { "CRC of nothing",               { 0x00, 0x01, 0x00, 0x00, 0x04 },                   "frame too short for a code and a CRC" },
        { "empty frame",                  { 0x00, 0x01, 0x04 },                               "frame too short for a code and a CRC" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto decoded = decode (c.frame);
        EXPECT_FALSE (decoded.valid);
        EXPECT_EQ (decoded.fault, c.fault);
    }
}

TEST (VirtualUnitFraming, EscapedControlBytesAreData)
{
    // Program carrying 0x01, 0x04 and 0x10 as data, each escaped.
    Bytes packet { 0x03, 0x01, 0x04, 0x10 };
    const auto crc = framing::crcXmodem (packet.data(), packet.size());
    Bytes frame { 0x00, 0x01, 0x03, 0x10, 0x01, 0x10, 0x04, 0x10, 0x10 };

    for (auto b : { static_cast<std::uint8_t> (crc & 0xFF), static_cast<std::uint8_t> (crc >> 8) })
    {
        // The CRC bytes are added after the hand-written escapes above, so they need the same
        // treatment should they fall on a control value.
        if (b == 0x01 || b == 0x04 || b == 0x10)
            frame.push_back (0x10);

        frame.push_back (b);
    }

    frame.push_back (0x04);

    const auto decoded = decode (frame);
    EXPECT_TRUE (decoded.valid) << decoded.fault;
    EXPECT_EQ (decoded.packet, packet);
}

TEST (VirtualUnitFraming, RepliesEncodeAsTheHostExpects)
{
    EXPECT_EQ (framing::encodeReply ({ 0x01, 0x07, 0x01 }), (Bytes { 0x01, 0x10, 0x01, 0x07, 0x10, 0x01, 0x86, 0xBE, 0x04 }));
    EXPECT_EQ (framing::encodeReply ({ 0x04, 0x00, 0x00 }), (Bytes { 0x01, 0x10, 0x04, 0x00, 0x00, 0xC0, 0xDC, 0x04 }));
    // With the flag set both CRC bytes are inverted, C0 DC becoming 3F 23, so the host gets a
    // frame whose CRC does not hold.
    EXPECT_EQ (framing::encodeReply ({ 0x04, 0x00, 0x00 }, true), (Bytes { 0x01, 0x10, 0x04, 0x00, 0x00, 0x3F, 0x23, 0x04 }));
}
