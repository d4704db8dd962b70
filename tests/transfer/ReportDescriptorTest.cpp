/*
 * Hands raw HID report descriptors to ReportDescriptor::outputReportLength and compares the
 * answer, in bytes, with the one in a table. The table holds a complete descriptor, short item
 * sequences that each turn on one rule, and broken ones for which the answer must be 0. A single
 * test walks the table, so a new rule needs only a new row.
 */
#include "ReportDescriptor.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

struct DescriptorCase
{
    const char* what;
    Bytes descriptor;
    int length;
};

// The boot loaders' own: vendor-defined, 64-byte input and output reports, no report ID.
const Bytes bootLoader {
    0x06, 0x00, 0xFF,   // Usage Page (vendor-defined 0xFF00)
    0x09, 0x01,         // Usage (1)
    0xA1, 0x01,         // Collection (Application)
    0x15, 0x00,         //   Logical Minimum (0)
    0x26, 0xFF, 0x00,   //   Logical Maximum (255)
    0x75, 0x08,         //   Report Size (8)
    0x95, 0x40,         //   Report Count (64)
    0x09, 0x01,         //   Usage (1)
    0x81, 0x02,         //   Input (Data, Variable, Absolute)
    0x95, 0x40,         //   Report Count (64)
    0x09, 0x01,         //   Usage (1)
    0x91, 0x02,         //   Output (Data, Variable, Absolute)
    0xC0                // End Collection
};

// length must not exceed bytes.size(). A cut to 2 leaves 0x06 0x00, an item that announces two
// data bytes and has one; a cut of the last two bytes leaves 0x91 without its data byte.
Bytes cut (const Bytes& bytes, size_t length)
{
    return Bytes (bytes.begin(), bytes.begin() + static_cast<long> (length));
}

// Must stay below bootLoader, which cut() reads while this table is being built. In the bits case
// 1 x 5 plus 3 x 1 makes 8 bits, so 1 byte, where rounding each item up by itself would give 2.
const std::vector<DescriptorCase> descriptorCases {
    { "the boot loaders' descriptor", bootLoader, 64 },
    { "outputs add up, in bits rounded up to bytes",
      { 0x75, 0x01, 0x95, 0x05, 0x91, 0x02, 0x75, 0x03, 0x95, 0x01, 0x91, 0x01 }, 1 },
    { "a count in two bytes", { 0x75, 0x08, 0x96, 0x00, 0x01, 0x91, 0x02 }, 256 },
    { "a size in four bytes", { 0x77, 0x10, 0x00, 0x00, 0x00, 0x95, 0x02, 0x91, 0x02 }, 4 },
    { "Push and Pop keep the globals",
      { 0x75, 0x08, 0x95, 0x40, 0xA4, 0x95, 0x02, 0x81, 0x02, 0xB4, 0x91, 0x02 }, 64 },
    { "a long item is stepped over", { 0xFE, 0x02, 0x10, 0x91, 0x02, 0x75, 0x08, 0x95, 0x08, 0x91, 0x02 }, 8 },
    { "only input reports", { 0x75, 0x08, 0x95, 0x40, 0x81, 0x02 }, 0 },
    { "outputs only under report IDs", { 0x85, 0x01, 0x75, 0x08, 0x95, 0x40, 0x91, 0x02 }, 0 },
    { "an empty descriptor (none could be read)", {}, 0 },
    { "ends inside an item's data", cut (bootLoader, 2), 0 },
    { "ends inside the Output item", cut (bootLoader, bootLoader.size() - 2), 0 },
    { "ends inside a long item's header", { 0x75, 0x08, 0x95, 0x01, 0x91, 0x02, 0xFE, 0x02 }, 0 },
    { "Pop without Push", { 0x75, 0x08, 0x95, 0x40, 0xB4, 0x91, 0x02 }, 0 },
    { "a report too long for hidraw", { 0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x91, 0x02 }, 0 },
};

TEST (ReportDescriptor, OutputReportLengthOfReportZero)
{
    for (const auto& c : descriptorCases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (ReportDescriptor::outputReportLength (c.descriptor.data(), c.descriptor.size()), c.length);
    }
}
}
