// Preloaded ahead of the virtual unit in the end-to-end tests, so that a test
// outside the process can see the device opened and closed: each successful
// hid_open_path, each hid_close and each hid_exit adds a line to the file named
// by HID_PROBE_FILE, and the call goes on to the next library that defines it.
#include <hidapi/hidapi.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace
{
    void note (const char* line)
    {
        const char* path = std::getenv ("HID_PROBE_FILE");

        if (path == nullptr)
            return;

        const int fd = ::open (path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

        if (fd < 0)
            return;

        if (::write (fd, line, std::strlen (line)) < 0) {}
        ::close (fd);
    }

    template <typename Function>
    Function next (const char* name)
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }
}

extern "C"
{
    hid_device* HID_API_EXPORT hid_open_path (const char* path)
    {
        auto* device = next<hid_device* (*) (const char*)> ("hid_open_path") (path);

        if (device != nullptr)
            note ("open\n");

        return device;
    }

    void HID_API_EXPORT hid_close (hid_device* device)
    {
        next<void (*) (hid_device*)> ("hid_close") (device);
        note ("close\n");
    }

    int HID_API_EXPORT hid_exit (void)
    {
        const int result = next<int (*)()> ("hid_exit") ();
        note ("exit\n");
        return result;
    }
}
