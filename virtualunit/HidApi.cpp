// hidapi's C interface on top of the simulated units. The functions that a
// host uses to find, open, read, write and close a boot loader reach its unit;
// the rest answer as hidapi does when the device cannot give what is asked.

#include "Bus.h"
#include "Preload.h"

#include <hidapi.h>

#include <cstdlib>
#include <cwchar>

// Set to 1 for the preloaded form, which configures itself from the environment.
#ifndef VIRTUALUNIT_PRELOAD
 #define VIRTUALUNIT_PRELOAD 0
#endif

namespace
{
    using virtualunit::Bus;
    using virtualunit::Unit;

    template <typename Call>
    auto onBus (Call&& call)
    {
        if constexpr (VIRTUALUNIT_PRELOAD != 0)
            virtualunit::preload::beforeCall();

        const auto result = call (Bus::instance());

        if constexpr (VIRTUALUNIT_PRELOAD != 0)
            virtualunit::preload::afterCall();

        return result;
    }

    // A handle's calls go to the unit it was opened on; one that is no open
    // handle fails, as on a unit that has gone.
    template <typename Call>
    int onOwner (hid_device* device, Call&& call)
    {
        return onBus ([&] (Bus& bus)
        {
            auto* unit = bus.owner (device);
            return unit != nullptr ? call (*unit) : -1;
        });
    }

    const hid_api_version version { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
}

extern "C"
{
    int HID_API_EXPORT HID_API_CALL hid_init (void)
    {
        return onBus ([] (Bus&) { return 0; });
    }

    int HID_API_EXPORT HID_API_CALL hid_exit (void)
    {
        return onBus ([] (Bus& bus) { bus.countExit(); return 0; });
    }

    struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate (unsigned short vendor_id, unsigned short product_id)
    {
        return onBus ([=] (Bus& bus) { return bus.enumerate (vendor_id, product_id); });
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
        return onBus ([=] (Bus& bus)
        {
            auto* list = bus.enumerate (vendor_id, product_id);
            auto* entry = list;

            while (entry != nullptr && serial_number != nullptr && std::wcscmp (serial_number, entry->serial_number) != 0)
                entry = entry->next;

            auto* device = entry != nullptr ? bus.open (entry->path) : nullptr;
            hid_free_enumeration (list);
            return device;
        });
    }

    HID_API_EXPORT hid_device* HID_API_CALL hid_open_path (const char* path)
    {
        return onBus ([=] (Bus& bus) { return bus.open (path); });
    }

    int HID_API_EXPORT HID_API_CALL hid_write (hid_device* dev, const unsigned char* data, size_t length)
    {
        return onOwner (dev, [=] (Unit& unit) { return unit.write (dev, data, length); });
    }

    int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
    {
        return onOwner (dev, [=] (Unit& unit) { return unit.readTimeout (dev, data, length, milliseconds); });
    }

    int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
    {
        return onOwner (dev, [=] (Unit& unit) { return unit.read (dev, data, length); });
    }

    int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device* dev, int nonblock)
    {
        return onOwner (dev, [=] (Unit& unit) { return unit.setNonblocking (dev, nonblock != 0); });
    }

    void HID_API_EXPORT HID_API_CALL hid_close (hid_device* dev)
    {
        onOwner (dev, [=] (Unit& unit) { unit.close (dev); return 0; });
    }

    // As hidapi does: at most maxlen characters, the terminating null included.
    int HID_API_EXPORT_CALL hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
    {
        if (string == nullptr || maxlen == 0)
            return -1;

        return onOwner (dev, [=] (Unit& unit)
        {
            const auto serial = unit.serialNumber (dev);
            std::size_t i = 0;

            for (; i + 1 < maxlen && i < serial.size(); ++i)
                string[i] = static_cast<wchar_t> (static_cast<unsigned char> (serial[i]));

            string[i] = L'\0';
            return 0;
        });
    }

    // The boot loader has no feature or input reports to fetch, and of the
    // strings in its enumeration entry a handle gives only the serial number.
    int HID_API_EXPORT HID_API_CALL hid_send_feature_report (hid_device*, const unsigned char*, size_t) { return -1; }
    int HID_API_EXPORT HID_API_CALL hid_get_feature_report (hid_device*, unsigned char*, size_t) { return -1; }
    int HID_API_EXPORT HID_API_CALL hid_get_input_report (hid_device*, unsigned char*, size_t) { return -1; }
    int HID_API_EXPORT_CALL hid_get_manufacturer_string (hid_device*, wchar_t*, size_t) { return -1; }
    int HID_API_EXPORT_CALL hid_get_product_string (hid_device*, wchar_t*, size_t) { return -1; }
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
