#pragma once

#include <cstddef>
#include <cstdint>

// What the host needs from a HID report descriptor: the length of the output
// report that carries no report ID.
namespace ReportDescriptor
{
    // The bytes of report 0's output report (Report Size × Report Count of every
    // Output item before any Report ID, rounded up to whole bytes); 0 when the
    // descriptor declares none, uses report IDs for all its outputs, or ends
    // in the middle of an item.
    int outputReportLength (const uint8_t* descriptor, size_t size);
}
