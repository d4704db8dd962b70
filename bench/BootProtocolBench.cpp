#include "BootProtocol.h"

#include <benchmark/benchmark.h>

// The longest Program packet of the part-1 image: two records of 16 data bytes
// whose many 0x01, 0x04 and 0x10 bytes make it the most escaped frame.
static void encodeProgramFrame (benchmark::State& state)
{
    uint8_t packet[BootProtocol::frameBufferSize] = {
        0x03,
        0x10, 0xA8, 0xEC, 0x00, 0x01, 0x04, 0xE6, 0xFB, 0x92, 0x17, 0x26,
        0xEC, 0x7D, 0x68, 0x10, 0x9C, 0xE0, 0x01, 0xD0, 0x74, 0x05,
        0x10, 0xA8, 0xFC, 0x00, 0x60, 0xF9, 0x1D, 0xF3, 0x03, 0x10, 0xDB,
        0x74, 0x04, 0x2F, 0xD1, 0x44, 0x17, 0x63, 0xB5, 0x98, 0x72 };
    uint8_t frame[BootProtocol::frameBufferSize];

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (encodeFrame (packet, 43, frame, BootProtocol::frameBufferSize));
        benchmark::ClobberMemory();
    }
}

// The Identify reply as one HID read; the engine clears frameComplete after
// handling a frame and the next SOH clears the stored bytes.
static void decodeReply (benchmark::State& state)
{
    const uint8_t reply[] = { 0x01, 0x10, 0x01, 0x07, 0x10, 0x01, 0x86, 0xBE, 0x04 };
    ReceiveState receive;

    for (auto _ : state)
    {
        receive.frameComplete = false;
        decodeBytes (receive, reply, sizeof (reply));
        benchmark::DoNotOptimize (receive.frameComplete);
    }
}

BENCHMARK (encodeProgramFrame);
BENCHMARK (decodeReply);
