#include "HidDevice.h"

#include <hidapi/hidapi.h>

#include <algorithm>

HidDevice::~HidDevice()
{
    // Normally the worker has closed the device before it ended; this covers an owner that did not.
    if (handle != nullptr)
        hid_close (handle);
}

bool HidDevice::open (int32_t vendorId, int32_t productId)
{
    const auto vendor  = static_cast<unsigned short> (vendorId);
    const auto product = static_cast<unsigned short> (productId);

    auto* list = hid_enumerate (vendor, product);

    // Only the first matching entry is tried: two units at once are not supported.
    for (auto* info = list; info != nullptr; info = info->next)
    {
        if (info->vendor_id == vendor && info->product_id == product)
        {
            if (info->path != nullptr)
            {
                handle = hid_open_path (info->path);
                reportLength = handle != nullptr ? outputReportLength (info->path) : 0;
            }
            break;
        }
    }

    hid_free_enumeration (list);

    return handle != nullptr;
}

int HidDevice::read (uint8_t* buffer)
{
    // A wait on the device itself: poll on hidraw, the overlapped read's event on Windows.
    return handle != nullptr ? hid_read_timeout (handle, buffer, readSize, readWaitMs) : -1;
}

int HidDevice::write (const uint8_t* frame, int length)
{
    if (handle == nullptr)
        return -1;

    // The report ID byte comes first and is not part of the report's length.
    if (length > reportLength)
        return hid_write (handle, frame, static_cast<size_t> (length));

    padded.assign (static_cast<size_t> (reportLength) + 1, 0);
    std::copy (frame, frame + length, padded.begin());
    return hid_write (handle, padded.data(), padded.size());
}

bool HidDevice::close()
{
    if (handle != nullptr)
        hid_close (handle);

    handle = nullptr;
    hid_exit();
    return true;
}
