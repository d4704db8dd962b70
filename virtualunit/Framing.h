#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The boot loader's side of the frame format, written apart from the host's so
// that each side checks the other. A packet is a command code, its payload and
// a CRC, low byte first; on the wire it sits between SOH and EOT, and every
// 0x01, 0x04 and 0x10 in it is preceded by DLE.
namespace virtualunit::framing
{
    constexpr std::uint8_t soh = 0x01;
    constexpr std::uint8_t eot = 0x04;
    constexpr std::uint8_t dle = 0x10;

    constexpr std::size_t reportSize = 64;   // input and output reports, report ID not counted

    // CRC-16/XMODEM: polynomial 0x1021, initial 0x0000, no reflection, no final XOR.
    std::uint16_t crcXmodem (const std::uint8_t* data, std::size_t length);

    struct DecodedReport
    {
        bool valid = false;
        std::vector<std::uint8_t> packet;    // code and payload, CRC removed
        std::string fault;                   // the first violation, when not valid
    };

    // Checks one output report strictly: report ID 0, SOH, escapes only before
    // 0x01, 0x04 and 0x10, EOT, only zeros after it, a good CRC.
    DecodedReport decodeOutputReport (const std::uint8_t* report, std::size_t length);

    // The reply frame for a packet (code and reply bytes): SOH, escaped packet
    // and CRC, EOT. With corruptCrc the CRC sent is wrong.
    std::vector<std::uint8_t> encodeReply (const std::vector<std::uint8_t>& packet, bool corruptCrc = false);
}
