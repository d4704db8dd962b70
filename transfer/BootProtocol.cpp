/*
 * Frames outgoing packets and picks replies out of incoming bytes, with one checksum routine
 * serving both directions. Encoding keeps nothing between calls, while decoding holds its place in
 * the caller's ReceiveState, so a reply may be split across reads. Once a frame completes,
 * decoding stands still until the caller clears frameComplete, as nothing here does.
 */
#include "BootProtocol.h"

uint16_t crc16 (const uint8_t* data, int length)
{
    // Nibble table: entry i is the CRC of the 4-bit value i.
    static constexpr uint16_t table[16] = { 0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50A5, 0x60C6, 0x70E7,
                                            0x8108, 0x9129, 0xA14A, 0xB16B, 0xC18C, 0xD1AD, 0xE1CE, 0xF1EF };
    uint16_t crc = 0;

    for (int i = 0; i < length; ++i)
    {
        const auto b = data[i];
        // High nibble first: the CRC's top four bits, XORed with the data nibble, pick the entry.
        // The single byte 0x01 gives 0x1021.
        crc = static_cast<uint16_t> ((crc << 4) ^ table[(crc >> 12) ^ (b >> 4)]);
        crc = static_cast<uint16_t> ((crc << 4) ^ table[(crc >> 12) ^ (b & 0x0F)]);
    }

    return crc;
}

static bool needsEscape (uint8_t b)
{
    return b == BootProtocol::soh || b == BootProtocol::eot || b == BootProtocol::dle;
}

uint16_t encodeFrame (uint8_t* packet, int count, uint8_t* frame, int frameCapacity)
{
    const auto crc = crc16 (packet, count);
    packet[count]     = static_cast<uint8_t> (crc & 0xFF);
    packet[count + 1] = static_cast<uint8_t> (crc >> 8);

    int length = 0;
    auto put = [&] (uint8_t b)
    {
        if (length >= frameCapacity)
            return false;

        frame[length++] = b;
        return true;
    };

    // Written unescaped and outside the CRC. An Identify packet, 01 with CRC 0x1021, leaves as 00
    // 01 10 01 21 10 10 04.
    if (! (put (0x00) && put (BootProtocol::soh)))
        return 0;

    // The CRC bytes are escaped too.
    for (int i = 0; i < count + 2; ++i)
        if ((needsEscape (packet[i]) && ! put (BootProtocol::dle)) || ! put (packet[i]))
            return 0;

    return put (BootProtocol::eot) ? static_cast<uint16_t> (length) : 0;
}

static void store (ReceiveState& s, uint8_t b)
{
    s.rxBuffer[s.rxLength++] = b;
    s.escapePending = false;
}

static void endFrame (ReceiveState& s)
{
    // Two stored bytes are a CRC of nothing; a reply needs at least its code.
    if (s.rxLength <= 2)
        return;

    const int dataLength = s.rxLength - 2;
    const auto received = static_cast<uint16_t> (s.rxBuffer[dataLength] | (s.rxBuffer[dataLength + 1] << 8));

    // After a mismatch the bytes stay stored until the next SOH drops them.
    if (crc16 (s.rxBuffer, dataLength) == received)
        s.frameComplete = true;
}

void decodeBytes (ReceiveState& s, const uint8_t* data, int count)
{
    if (count <= 0 || count > BootProtocol::maxDecodedRead)
        return;

    for (int i = 0; i < count && ! s.frameComplete; ++i)
    {
        const auto b = data[i];

        if (s.rxLength >= BootProtocol::rxStoreLimit)
            s.rxLength = 0;

        // Tested before the delimiters, so that an escaped 0x04 is stored as data instead of
        // ending the frame.
        if (s.escapePending)
            store (s, b);
        else if (b == BootProtocol::soh)
            s.rxLength = 0;
        else if (b == BootProtocol::eot)
            endFrame (s);
        else if (b == BootProtocol::dle)
            s.escapePending = true;
        else
            store (s, b);
    }
}
