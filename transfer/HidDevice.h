#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct hid_device_;

// The boot loader's HID device through hidapi. It hides the report ID, the
// padding and the read's wait: a frame handed to write starts with the report
// ID byte, and a read waits at most readWaitMs for input.
class HidDevice final
{
public:
    HidDevice() = default;
    ~HidDevice();

    // A device on the bus with the ids asked for.
    struct Listing
    {
        std::string path;
        std::wstring serialNumber;   // empty when the device reports none
    };

    // Every device with these ids, once each, in the order hidapi enumerates
    // them: where a device has several top-level collections hidapi lists it
    // once for each, under the same path.
    static std::vector<Listing> list (int32_t vendorId, int32_t productId);

    bool open (const std::string& path);

    // Up to readSize bytes into buffer, returning as soon as a report arrives:
    // the byte count, 0 when none came within readWaitMs, -1 on error.
    int read (uint8_t* buffer);

    // hid_write's result. A shorter frame goes out padded with zeros to the
    // output report's length, on every platform; where that length is unknown
    // it goes out as it is.
    int write (const uint8_t* frame, int length);

    // Closes the device if open and releases hidapi.
    bool close();

    // More than any report of the device (64 bytes), since hidapi drops what does
    // not fit the buffer, on hidraw as on Windows: a reply is never cut short.
    // It is above decodeBytes' limit as well, so that an oversized read arrives
    // whole and is dropped whole rather than decoded from its truncated start.
    static constexpr int readSize = 245;

    // A reply ends the wait at once; without one the millisecond bounds the
    // turn, so that the worker soon comes round to its timed retries and to a
    // request to stop.
    static constexpr int readWaitMs = 1;

private:
    // The output report's length (report ID not counted) when this platform
    // must pad writes itself; 0 when the platform pads, or the length is unknown.
    static int outputReportLength (const char* path);

    hid_device_* handle = nullptr;
    int reportLength = 0;
    std::vector<uint8_t> padded;

    HidDevice (const HidDevice&) = delete;
    HidDevice& operator= (const HidDevice&) = delete;
};
