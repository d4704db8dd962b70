#pragma once

#include <hidapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The boot loader's ids, and its command codes, as this host knows them.
constexpr unsigned short unitVendorId = 0x04D8, unitProductId = 0xF071;
constexpr std::uint8_t identify = 1, erase = 2, program = 3, readCrc = 4, launch = 5;

// A scripted host for the virtual unit's tests, written here rather than taken
// from the application's transfer code, so that the unit is checked against an
// independent reading of the wire protocol. It talks to whatever hidapi is
// linked: the static virtual unit, or real hidapi with the unit preloaded.
class TestHost final
{
public:
    using Bytes = std::vector<std::uint8_t>;

    ~TestHost();

    // Opens the first boot loader enumerated, in non-blocking mode.
    bool open();

    // Opens the first boot loader with this serial number, through hid_open.
    bool open (const wchar_t* serialNumber);
    void close();
    hid_device* handle() const { return device; }

    // Writes one command frame; returns what hid_write returned.
    int send (std::uint8_t code, const Bytes& payload = {});

    // Polls until a reply frame with a good CRC arrives; its packet without CRC.
    std::optional<Bytes> receive (int timeoutMs = 1000);

    // Sends a command and waits for its reply.
    std::optional<Bytes> exchange (std::uint8_t code, const Bytes& payload = {}, int timeoutMs = 1000);

    // Sends every line of an Intel HEX image, two records per Program packet,
    // each answered before the next; false at the first missing reply.
    bool programImage (const std::string& hexText);

    //==============================================================================
    static std::uint16_t crc (const Bytes& bytes);

    // The output report for a command, report ID first: 0, SOH, escaped packet and CRC, EOT.
    static Bytes frame (std::uint8_t code, const Bytes& payload = {});

    // The first reply packet in the bytes read: what lies between an SOH and the
    // EOT after it, unescaped, whose CRC holds.
    static std::optional<Bytes> decode (const Bytes& bytes);

    // The byte form of each record line of an Intel HEX text.
    static std::vector<Bytes> records (const std::string& hexText);

private:
    hid_device* device = nullptr;
    Bytes pending;
};
