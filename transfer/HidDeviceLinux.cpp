#include "HidDevice.h"
#include "ReportDescriptor.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// hidraw sends a write at its own length, and over USB a short OUT report leaves
// the rest of the boot loader's 64-byte buffer holding what an earlier, longer
// report put there. Windows pads every write with zeros to the output report's
// length, and that is what the boot loader expects, so here the length comes
// from the device's own report descriptor, which the kernel keeps in sysfs
// beside the node hidapi opened (/dev/hidrawN).
int HidDevice::outputReportLength (const char* path)
{
    const std::string node (path);
    const auto name = node.substr (node.find_last_of ('/') + 1);

    std::ifstream in ("/sys/class/hidraw/" + name + "/device/report_descriptor", std::ios::binary);
    const std::vector<uint8_t> descriptor { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };

    return ReportDescriptor::outputReportLength (descriptor.data(), descriptor.size());
}
