#include "BootProtocol.h"
#include "FuzzCheck.h"

#include <algorithm>
#include <vector>

// The first byte is the frame buffer's capacity, the rest the packet: command
// code and payload. The encoder must fill the buffer only within its capacity,
// refuse a frame that does not fit, and write one the decoder reads back.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // The packet buffer holds the code, the payload and the CRC.
    if (size == 0 || size - 1 + 2 > BootProtocol::frameBufferSize)
        return 0;

    const int capacity = data[0];
    const auto count = static_cast<int> (size - 1);

    std::vector<uint8_t> packet (data + 1, data + size);
    packet.resize (packet.size() + 2);

    constexpr uint8_t guard = 0xA5;
    constexpr int guardSize = 16;
    std::vector<uint8_t> frame (static_cast<size_t> (capacity + guardSize), guard);

    const int length = encodeFrame (packet.data(), count, frame.data(), capacity);

    FUZZ_CHECK (std::all_of (frame.begin() + capacity, frame.end(), [] (uint8_t b) { return b == guard; }));

    // Report ID, SOH, the packet with its CRC, a DLE before each control byte, EOT.
    const auto escapes = std::count_if (packet.begin(), packet.end(), [] (uint8_t b)
                                        { return b == BootProtocol::soh || b == BootProtocol::eot || b == BootProtocol::dle; });
    const auto needed = 3 + count + 2 + static_cast<int> (escapes);

    FUZZ_CHECK (length == (needed <= capacity ? needed : 0));

    // The device's frames have the same shape without the report ID; a frame
    // that fits one decodable read comes back as the packet, CRC included.
    if (length > 0 && length - 1 <= BootProtocol::maxDecodedRead)
    {
        ReceiveState state;
        decodeBytes (state, frame.data() + 1, length - 1);

        FUZZ_CHECK (state.frameComplete == (count > 0));
        FUZZ_CHECK (std::equal (packet.begin(), packet.end(), state.rxBuffer, state.rxBuffer + state.rxLength));
    }

    return 0;
}
