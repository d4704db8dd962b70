#pragma once

#include <cstdint>

struct hid_device_;

// The boot loader's HID device through hidapi. It hides the report ID, the
// padding and the read's wait: a frame handed to write starts with the report
// ID byte, and a read waits at most readWaitMs for input.
class HidDevice final
{
public:
    HidDevice() = default;
    ~HidDevice();

    // Opens the first enumerated device with these ids.
    bool open (int32_t vendorId, int32_t productId);

    // Up to readSize bytes into buffer, returning as soon as a report arrives:
    // the byte count, 0 when none came within readWaitMs, -1 on error.
    int read (uint8_t* buffer);

    // hid_write's result; a shorter frame is padded to the report length by hidapi.
    int write (const uint8_t* frame, int length);

    // Closes the device if open and releases hidapi.
    bool close();

    static constexpr int readSize = 245;
    static constexpr int readWaitMs = 1;

private:
    hid_device_* handle = nullptr;

    HidDevice (const HidDevice&) = delete;
    HidDevice& operator= (const HidDevice&) = delete;
};
