/*
 * Checks and unpacks the frames a host sends, and builds the frames that answer it. Decoding
 * removes the escapes first and checks the CRC on the plain bytes; encoding goes the other way,
 * adding the CRC before escaping, so CRC bytes are escaped like the rest. No state is kept between
 * calls.
 */
#include "Framing.h"

#include <cstdio>

namespace virtualunit::framing
{
    namespace
    {
        bool needsEscape (std::uint8_t b)
        {
            return b == soh || b == eot || b == dle;
        }

        std::string hexByte (std::uint8_t b)
        {
            char text[8];
            std::snprintf (text, sizeof (text), "0x%02X", b);
            return text;
        }
    }

    // Bit by bit, unlike the host's nibble table, so that a slip in either shows.
    std::uint16_t crcXmodem (const std::uint8_t* data, std::size_t length)
    {
        std::uint16_t crc = 0;

        for (std::size_t i = 0; i < length; ++i)
        {
            // Each byte enters at the top of the register. A single 0x01 gives 0x0100, seven
            // shifts make it 0x8000, and the eighth pushes the top bit out and leaves 0x1021.
            crc = static_cast<std::uint16_t> (crc ^ (data[i] << 8));

            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<std::uint16_t> ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }

        return crc;
    }

    DecodedReport decodeOutputReport (const std::uint8_t* report, std::size_t length)
    {
        DecodedReport result;

        // Returns a copy of result with valid still false and the packet emptied, so a caller
        // never sees a half-decoded packet.
        auto fail = [&result] (std::string fault)
        {
            result.fault = std::move (fault);
            result.packet.clear();
            return result;
        };

        if (length < 2 || report[0] != 0)
            return fail ("report ID is not 0");

        if (report[1] != soh)
            return fail ("report does not start with SOH");

        std::size_t end = 0;
        bool escaped = false;

        for (std::size_t i = 2; i < length && end == 0; ++i)
        {
            const auto b = report[i];

            if (escaped)
            {
                if (! needsEscape (b))
                    return fail ("DLE before " + hexByte (b) + ", which needs no escape");

                result.packet.push_back (b);
                escaped = false;
            }
            else if (b == dle)
                escaped = true;
            else if (b == soh)
                return fail ("unescaped SOH inside the frame");
            else if (b == eot)
                end = i;
            else
                result.packet.push_back (b);
        }

        // Index 0 can stand for "not found" because the scan starts at 2. A report that breaks off
        // after a DLE ends up here too.
        if (end == 0)
            return fail ("no EOT in the report");

        for (std::size_t i = end + 1; i < length; ++i)
            if (report[i] != 0)
                return fail ("byte " + hexByte (report[i]) + " after EOT");

        auto& packet = result.packet;

        if (packet.size() < 3)
            return fail ("frame too short for a code and a CRC");

        const auto count = packet.size() - 2;
        // Low byte first: 0x21 followed by 0x10 reads as 0x1021.
        const auto sent = static_cast<std::uint16_t> (packet[count] | (packet[count + 1] << 8));

        if (sent != crcXmodem (packet.data(), count))
            return fail ("CRC does not match");

        packet.resize (count);
        result.valid = true;
        return result;
    }

    // The packet { 0x01 } has CRC 0x1021 and becomes 01 10 01 21 10 10 04: the code and the CRC's
    // high byte each get a DLE. corruptCrc flips every CRC bit, so the value is sure to differ
    // while the framing stays correct. The result is not padded to reportSize.
    std::vector<std::uint8_t> encodeReply (const std::vector<std::uint8_t>& packet, bool corruptCrc)
    {
        auto crc = crcXmodem (packet.data(), packet.size());

        if (corruptCrc)
            crc = static_cast<std::uint16_t> (crc ^ 0xFFFF);

        auto sealed = packet;
        sealed.push_back (static_cast<std::uint8_t> (crc & 0xFF));   // low byte first
        sealed.push_back (static_cast<std::uint8_t> (crc >> 8));

        std::vector<std::uint8_t> frame { soh };

        for (auto b : sealed)
        {
            if (needsEscape (b))
                frame.push_back (dle);

            frame.push_back (b);
        }

        frame.push_back (eot);
        return frame;
    }
}
