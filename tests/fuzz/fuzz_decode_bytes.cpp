#include "BootProtocol.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
bool sameState (const ReceiveState& a, const ReceiveState& b)
{
    return a.frameComplete == b.frameComplete && a.rxLength == b.rxLength && a.escapePending == b.escapePending
        && std::memcmp (a.rxBuffer, b.rxBuffer, sizeof (a.rxBuffer)) == 0;
}

uint16_t storedCrc (const ReceiveState& state)
{
    return static_cast<uint16_t> (state.rxBuffer[state.rxLength - 2] | (state.rxBuffer[state.rxLength - 1] << 8));
}
} // namespace

// The input is a sequence of reads: one byte gives the read's count and the
// bytes after it its data. A count byte of 0xFF stands for a read error.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ReceiveState state;
    size_t position = 0;

    while (position < size)
    {
        const auto countByte = data[position++];
        const auto available = std::min<size_t> (countByte, size - position);
        const auto count = countByte == 0xFF ? -1 : static_cast<int> (available);

        // A buffer of the read's own size, so that reading past the count is caught.
        const std::vector<uint8_t> read (data + position, data + position + available);
        position += available;

        const auto before = state;
        decodeBytes (state, read.data(), count);

        FUZZ_CHECK (state.rxLength <= BootProtocol::rxStoreLimit);

        if (count <= 0 || count > BootProtocol::maxDecodedRead)
            FUZZ_CHECK (sameState (state, before));

        if (state.frameComplete)
        {
            FUZZ_CHECK (state.rxLength > 2);
            FUZZ_CHECK (crc16 (state.rxBuffer, state.rxLength - 2) == storedCrc (state));

            // The engine handles the frame before its next read.
            state.frameComplete = false;
        }
    }

    return 0;
}
