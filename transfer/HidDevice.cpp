#include "HidDevice.h"

#include <hidapi/hidapi.h>

#include <algorithm>

HidDevice::~HidDevice()
{
    // Normally the worker has closed the device before it ended; this covers an owner that did not.
    if (handle != nullptr)
        hid_close (handle);
}

std::vector<HidDevice::Listing> HidDevice::list (int32_t vendorId, int32_t productId)
{
    const auto vendor  = static_cast<unsigned short> (vendorId);
    const auto product = static_cast<unsigned short> (productId);

    std::vector<Listing> found;
    auto* list = hid_enumerate (vendor, product);

    for (auto* info = list; info != nullptr; info = info->next)
    {
        if (info->vendor_id != vendor || info->product_id != product || info->path == nullptr)
            continue;

        const std::string path (info->path);

        if (std::none_of (found.begin(), found.end(), [&path] (const Listing& l) { return l.path == path; }))
            found.push_back ({ path, info->serial_number != nullptr ? std::wstring (info->serial_number) : std::wstring() });
    }

    hid_free_enumeration (list);
    return found;
}

bool HidDevice::open (const std::string& path)
{
    handle = hid_open_path (path.c_str());
    reportLength = handle != nullptr ? outputReportLength (path.c_str()) : 0;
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
