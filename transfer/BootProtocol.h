#pragma once

#include <cstdint>

// The boot loader's framed packet protocol. A packet is a command code, its
// payload and a CRC-16 of both, low byte first; on the wire it is wrapped in
// SOH ... EOT with DLE escaping, and the host prefixes the HID report ID 0.

enum class BootCommand : uint8_t
{
    Identify = 1,
    Erase    = 2,
    Program  = 3,
    ReadCrc  = 4,
    Launch   = 5
};

namespace BootProtocol
{
    // ASCII's start of heading, end of transmission and data link escape.
    constexpr uint8_t soh = 0x01;
    constexpr uint8_t eot = 0x04;
    constexpr uint8_t dle = 0x10;

    // The packet and encoded frame buffers. The device's own bound is smaller:
    // a frame goes out in one output report, 64 bytes on the unit's boot
    // loaders, and the longest the images make is 56 bytes with the report ID.
    // The engine sizes a record by this buffer, so that a packet of two fits
    // even with every byte escaped.
    constexpr int frameBufferSize = 1000;

    // Decoded reply bytes, CRC included. A reply the engine reads is its first
    // three bytes and the CRC, so no reply comes near either size. Bytes that
    // run on without an SOH (noise, a frame whose CRC failed) make storing wrap
    // to index 0 once 253 are held, which keeps every store inside the buffer:
    // its last two bytes are never written.
    constexpr int rxBufferSize    = 255;
    constexpr int rxStoreLimit    = 253;

    // Longer reads are dropped whole. A reply comes in one 64-byte input report,
    // so a longer read is not one of the device's replies.
    constexpr int maxDecodedRead  = 99;
}

// CRC-16/XMODEM: polynomial 0x1021, initial 0x0000, no reflection, no final XOR.
uint16_t crc16 (const uint8_t* data, int length);

// Seals packet[0 .. count) with its CRC, stored at packet[count] (low byte) and
// packet[count + 1], and writes the escaped frame, report ID first, to frame.
// Returns the frame length, or 0 when the frame would not fit frameCapacity
// (the packet buffer must hold count + 2 bytes).
uint16_t encodeFrame (uint8_t* packet, int count, uint8_t* frame, int frameCapacity);

// The receive decoder's state; it persists from one read to the next.
struct ReceiveState
{
    bool frameComplete = false;     // a frame with a good CRC awaits handling
    uint16_t rxLength = 0;
    uint8_t rxBuffer[BootProtocol::rxBufferSize] {};
    bool escapePending = false;     // the previous byte was an unescaped DLE
};

// Feeds the bytes of one HID read into the decoder. A count of 0, an error (< 0)
// and a read of 100 bytes or more are ignored; once a frame completes, the rest
// of the read is dropped.
void decodeBytes (ReceiveState& state, const uint8_t* data, int count);
