/*
 * Walks the descriptor item by item, keeping the current size, count and report ID in one struct
 * that Push saves and Pop restores. Each Output item met while the ID is 0 adds size times count
 * to a bit total, which is rounded up to bytes at the end.
 */
#include "ReportDescriptor.h"

#include <vector>

namespace
{
    // Item prefixes with their size bits masked off.
    constexpr uint8_t outputItem  = 0x90;
    constexpr uint8_t reportSize  = 0x74;
    constexpr uint8_t reportId    = 0x84;
    constexpr uint8_t reportCount = 0x94;
    constexpr uint8_t push        = 0xA4;
    constexpr uint8_t pop         = 0xB4;
    constexpr uint8_t longItem    = 0xFE;

    // hidraw takes no longer report: a larger figure comes from a broken descriptor.
    constexpr uint64_t maxReportLength = 4096;

    struct Globals
    {
        uint32_t size = 0;
        uint32_t count = 0;
        uint32_t id = 0;
    };

    uint32_t littleEndian (const uint8_t* data, size_t length)
    {
        uint32_t value = 0;

        for (size_t i = length; i > 0; --i)
            value = (value << 8) | data[i - 1];

        return value;
    }
}

// For the bytes 75 08 95 40 91 02 the size becomes 8, the count 64, and the Output item adds 512
// bits, so the result is 64.
int ReportDescriptor::outputReportLength (const uint8_t* descriptor, size_t size)
{
    Globals globals;
    std::vector<Globals> stack;
    uint64_t bits = 0;
    size_t at = 0;

    while (at < size)
    {
        const auto prefix = descriptor[at];

        if (prefix == longItem)
        {
            if (at + 2 >= size)
                return 0;

            // Three header bytes (prefix, data length, tag) come before the data, so a length of 5
            // moves on by 8.
            at += 3u + descriptor[at + 1];
            continue;
        }

        // A short item holds 0, 1, 2 or 4 data bytes.
        const size_t dataLength = (prefix & 3) == 3 ? 4 : (prefix & 3);

        if (at + 1 + dataLength > size)
            return 0;

        const auto value = littleEndian (descriptor + at + 1, dataLength);

        switch (prefix & 0xFC)
        {
            case reportSize:  globals.size = value; break;
            case reportCount: globals.count = value; break;
            case reportId:    globals.id = value; break;
            case push:        stack.push_back (globals); break;
            case pop:
                if (stack.empty())
                    return 0;

                globals = stack.back();
                stack.pop_back();
                break;
            case outputItem:
                // Widened before multiplying: the product of two 32-bit factors fits 64 bits, and
                // the limit below keeps the running total too small to make the sum wrap.
                if (globals.id == 0)
                    bits += uint64_t { globals.size } * globals.count;

                if (bits > 8 * maxReportLength)
                    return 0;
                break;
            default: break;
        }

        at += 1 + dataLength;
    }

    return static_cast<int> ((bits + 7) / 8);
}
