// hidapi's C interface on top of the simulated unit. The functions that a host
// uses to find, open, read, write and close the boot loader reach the unit;
// the rest answer as hidapi does when the device cannot give what is asked.

#include "Preload.h"
#include "Unit.h"

#include <hidapi.h>

#include <cstdlib>
#include <cwchar>

// Set to 1 for the preloaded form, which configures itself from the environment.
#ifndef VIRTUALUNIT_PRELOAD
 #define VIRTUALUNIT_PRELOAD 0
#endif

namespace
{
    using virtualunit::Unit;

    template <typename Call>
    auto onUnit (Call&& call)
    {
        if constexpr (VIRTUALUNIT_PRELOAD != 0)
            virtualunit::preload::beforeCall();

        const auto result = call (Unit::instance());

        if constexpr (VIRTUALUNIT_PRELOAD != 0)
            virtualunit::preload::afterCall();

        return result;
    }

    const hid_api_version version { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
}

extern "C"
{
    int HID_API_EXPORT HID_API_CALL hid_init (void)
    {
        return onUnit ([] (Unit&) { return 0; });
    }

    int HID_API_EXPORT HID_API_CALL hid_exit (void)
    {
        return onUnit ([] (Unit& unit) { unit.countExit(); return 0; });
    }

    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate (unsigned short vendor_id, unsigned short product_id)
    {
        return onUnit ([=] (Unit& unit) { return unit.enumerate (vendor_id, product_id); });
    }

    void HID_API_EXPORT HID_API_CALL hid_free_enumeration (struct hid_device_info* devs)
    {
        while (devs != nullptr)
        {
            auto* next = devs->next;
            std::free (devs->path);
            std::free (devs->serial_number);
            std::free (devs->manufacturer_string);
            std::free (devs->product_string);
            std::free (devs);
            devs = next;
        }
    }

    HID_API_EXPORT hid_device* HID_API_CALL hid_open (unsigned short vendor_id, unsigned short product_id, const wchar_t* serial_number)
    {
        return onUnit ([=] (Unit& unit)
        {
            auto* list = unit.enumerate (vendor_id, product_id);
            hid_device* device = nullptr;

            if (list != nullptr && (serial_number == nullptr || std::wcscmp (serial_number, list->serial_number) == 0))
                device = unit.open (list->path);

            hid_free_enumeration (list);
            return device;
        });
    }

    HID_API_EXPORT hid_device* HID_API_CALL hid_open_path (const char* path)
    {
        return onUnit ([=] (Unit& unit) { return unit.open (path); });
    }

    int HID_API_EXPORT HID_API_CALL hid_write (hid_device* dev, const unsigned char* data, size_t length)
    {
        return onUnit ([=] (Unit& unit) { return unit.write (dev, data, length); });
    }

    int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
    {
        return onUnit ([=] (Unit& unit) { return unit.readTimeout (dev, data, length, milliseconds); });
    }

    int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
    {
        return onUnit ([=] (Unit& unit) { return unit.read (dev, data, length); });
    }

    int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device* dev, int nonblock)
    {
        return onUnit ([=] (Unit& unit) { return unit.setNonblocking (dev, nonblock != 0); });
    }

    void HID_API_EXPORT HID_API_CALL hid_close (hid_device* dev)
    {
        onUnit ([=] (Unit& unit) { unit.close (dev); return 0; });
    }

    // The boot loader has no feature or input reports to fetch and no strings
    // beyond those in its enumeration entry.
    int HID_API_EXPORT HID_API_CALL hid_send_feature_report (hid_device*, const unsigned char*, size_t) { return -1; }
    int HID_API_EXPORT HID_API_CALL hid_get_feature_report (hid_device*, unsigned char*, size_t) { return -1; }
    int HID_API_EXPORT HID_API_CALL hid_get_input_report (hid_device*, unsigned char*, size_t) { return -1; }
    int HID_API_EXPORT_CALL hid_get_manufacturer_string (hid_device*, wchar_t*, size_t) { return -1; }
    int HID_API_EXPORT_CALL hid_get_product_string (hid_device*, wchar_t*, size_t) { return -1; }
    int HID_API_EXPORT_CALL hid_get_serial_number_string (hid_device*, wchar_t*, size_t) { return -1; }
    int HID_API_EXPORT_CALL hid_get_indexed_string (hid_device*, int, wchar_t*, size_t) { return -1; }
    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info (hid_device*) { return nullptr; }

    HID_API_EXPORT const wchar_t* HID_API_CALL hid_error (hid_device*)
    {
        return L"not available from the virtual unit";
    }

    HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version (void)
    {
        return &version;
    }

    HID_API_EXPORT const char* HID_API_CALL hid_version_str (void)
    {
        return HID_API_VERSION_STR;
    }
}
