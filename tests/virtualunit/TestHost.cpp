/*
 * Plays the host's side of the wire protocol over hidapi. An open gives a non-blocking handle;
 * send frames a command and writes it, and receive polls reports into pending until decode finds a
 * whole frame there. exchange joins the two, and programImage uses it to send an image in pairs of
 * records. One handle is held at a time, and close() drops it together with the bytes received so
 * far.
 */
#include "TestHost.h"

#include <cctype>
#include <chrono>
#include <thread>

namespace
{
    constexpr std::uint8_t soh = 0x01, eot = 0x04, dle = 0x10;
}

TestHost::~TestHost()
{
    close();
}

bool TestHost::open()
{
    close();
    auto* list = hid_enumerate (unitVendorId, unitProductId);

    // The path belongs to the list, so it has to be used before the list is freed.
    if (list != nullptr && list->path != nullptr)
        device = hid_open_path (list->path);

    hid_free_enumeration (list);

    if (device == nullptr)
        return false;

    // Without this hid_read would block, and receive() could not keep its deadline.
    hid_set_nonblocking (device, 1);
    return true;
}

bool TestHost::open (const wchar_t* serialNumber)
{
    close();
    device = hid_open (unitVendorId, unitProductId, serialNumber);

    if (device == nullptr)
        return false;

    hid_set_nonblocking (device, 1);
    return true;
}

void TestHost::close()
{
    if (device != nullptr)
        hid_close (device);

    // Set to null because the destructor and both opens call close() again. Bytes of an unfinished
    // reply go too, or they would run into the first reply on the next handle.
    device = nullptr;
    pending.clear();
}

int TestHost::send (std::uint8_t code, const Bytes& payload)
{
    const auto report = frame (code, payload);
    return hid_write (device, report.data(), report.size());
}

std::optional<TestHost::Bytes> TestHost::receive (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    // Reads at least once, even with a timeout of 0. An error from hid_read counts as nothing
    // received, so a dead handle waits out the whole timeout.
    do
    {
        std::uint8_t buffer[245] {};
        const auto count = hid_read (device, buffer, sizeof (buffer));

        if (count > 0)
        {
            // A reply may be split over several reports, so decode sees everything gathered since
            // the last whole reply. What is pending at a timeout stays for the next call.
            pending.insert (pending.end(), buffer, buffer + count);

            if (auto packet = decode (pending))
            {
                pending.clear();
                return packet;
            }
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }
    while (std::chrono::steady_clock::now() < deadline);

    return std::nullopt;
}

std::optional<TestHost::Bytes> TestHost::exchange (std::uint8_t code, const Bytes& payload, int timeoutMs)
{
    send (code, payload);
    return receive (timeoutMs);
}

bool TestHost::programImage (const std::string& hexText)
{
    const auto lines = records (hexText);

    for (std::size_t i = 0; i < lines.size(); i += 2)
    {
        auto payload = lines[i];

        if (i + 1 < lines.size())
            payload.insert (payload.end(), lines[i + 1].begin(), lines[i + 1].end());

        const auto reply = exchange (program, payload);

        if (! reply || reply->at (0) != program)
            return false;
    }

    return true;
}

//==============================================================================
std::uint16_t TestHost::crc (const Bytes& bytes)
{
    // CRC-16/XMODEM, spelled out once more: shift in each bit from the top.
    std::uint32_t value = 0;

    for (auto b : bytes)
    {
        for (int bit = 7; bit >= 0; --bit)
        {
            // Tells whether the bit leaving the register differs from the one coming in. For 0x02
            // the seventh bit brings in 0x1021 and the eighth shifts it to 0x2042, the CRC of
            // Erase.
            const bool top = ((value >> 15) & 1) != ((static_cast<std::uint32_t> (b) >> bit) & 1);
            value = (value << 1) & 0xFFFF;

            if (top)
                value ^= 0x1021;
        }
    }

    return static_cast<std::uint16_t> (value);
}

TestHost::Bytes TestHost::frame (std::uint8_t code, const Bytes& payload)
{
    Bytes packet { code };
    packet.insert (packet.end(), payload.begin(), payload.end());
    // Taken before escaping. Code 1 gives 0x1021, so the packet 01 21 10 goes out as 00 01 10 01
    // 21 10 10 04.
    const auto sum = crc (packet);
    packet.push_back (static_cast<std::uint8_t> (sum & 0xFF));
    packet.push_back (static_cast<std::uint8_t> (sum >> 8));

    Bytes report { 0x00, soh };

    for (auto b : packet)
    {
        if (b == soh || b == eot || b == dle)
            report.push_back (dle);

        report.push_back (b);
    }

    report.push_back (eot);
    return report;
}

std::optional<TestHost::Bytes> TestHost::decode (const Bytes& bytes)
{
    Bytes packet;
    bool started = false, escaped = false;

    for (auto b : bytes)
    {
        // Comes first, so that an escaped control byte is taken as data and does not start or end
        // a frame.
        if (escaped)
        {
            packet.push_back (b);
            escaped = false;
        }
        else if (b == soh)
        {
            packet.clear();
            started = true;
        }
        else if (b == dle)
            escaped = true;
        else if (b == eot && started)
        {
            if (packet.size() >= 3)
            {
                const Bytes body (packet.begin(), packet.end() - 2);
                const auto sent = static_cast<std::uint16_t> (packet[packet.size() - 2] | packet.back() << 8);

                if (sent == crc (body))
                    return body;
            }

            started = false;    // a frame with a bad CRC is passed over
        }
        else
            packet.push_back (b);
    }

    return std::nullopt;
}

std::vector<TestHost::Bytes> TestHost::records (const std::string& hexText)
{
    std::vector<Bytes> result;
    std::size_t start = 0;

    while ((start = hexText.find (':', start)) != std::string::npos)
    {
        Bytes bytes;
        auto at = start + 1;

        // Ends at the first character that is not a hex digit, such as the line end; ":00000001FF"
        // gives 00 00 00 01 FF, checksum included.
        while (at + 1 < hexText.size() && std::isxdigit (static_cast<unsigned char> (hexText[at])) != 0)
        {
            bytes.push_back (static_cast<std::uint8_t> (std::stoi (hexText.substr (at, 2), nullptr, 16)));
            at += 2;
        }

        result.push_back (bytes);
        start = at;
    }

    return result;
}
