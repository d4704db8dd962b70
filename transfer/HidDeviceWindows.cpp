#include "HidDevice.h"

// On Windows hidapi pads every write with zeros to the output report's length
// itself, since the HID class driver takes no shorter one.
int HidDevice::outputReportLength (const char*)
{
    return 0;
}
