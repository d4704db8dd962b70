#pragma once

#include "BootProtocol.h"

#include <cstdint>

// One command on its way to the boot loader: its frame, ready for the wire,
// and its attempts. Armed only with the frame complete.
struct CommandInFlight
{
    BootCommand code = BootCommand::Identify;
    uint8_t frame[BootProtocol::frameBufferSize] {};
    uint16_t length = 0;
    uint16_t attempts = 0;
    uint16_t attemptsLeft = 0;
    uint32_t intervalMs = 0;
    uint32_t nextAttemptMs = 0;     // when the next attempt is due, while waiting
    bool waiting = false;           // written at least once, its reply awaited
};
