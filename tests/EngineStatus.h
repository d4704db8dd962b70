/*
 * Pairs the outcomes an engine can report with status texts, so that a test can play the engine's
 * part by handing one of the constants to a BootLoaderOwner.
 */
#pragma once

#include "BootLoaderOwner.h"

// A status as an engine hands it to its owner: for the tests that stand in for
// an engine before a wizard.
struct EngineStatus
{
    EngineOutcome outcome;
    // Not owned: the constants below point at string literals, which live as long as the program;
    // any other text must outlive the status that holds it.
    const char* text;

    void tellTo (BootLoaderOwner& owner) const   { owner.setStatusText (outcome, text); }
};

namespace engineStatus
{
    constexpr EngineStatus connected       { EngineOutcome::connected, "Checking device..." };
    constexpr EngineStatus unableToConnect { EngineOutcome::unableToConnect, "Unable to connect" };
    constexpr EngineStatus erasing         { EngineOutcome::erasing, "Erasing..." };
    constexpr EngineStatus programming     { EngineOutcome::programming, "Programming..." };
    constexpr EngineStatus wrongDevice     { EngineOutcome::wrongDevice, "Wrong device." };
    constexpr EngineStatus wrongBootLoader { EngineOutcome::wrongBootLoader, "Wrong boot loader." };
    constexpr EngineStatus noResponse      { EngineOutcome::noResponse, "There was no response from device" };
    // The names part here: the constant says what is wrong with the file, while the outcome it
    // carries is imageNotValid.
    constexpr EngineStatus notHex          { EngineOutcome::imageNotValid, "Not a valid hex file." };
    constexpr EngineStatus badCrc          { EngineOutcome::crcNotZero, "CRC: -1.18" };
    constexpr EngineStatus verified        { EngineOutcome::verificationPassed, "Verification passed successfully" };
}
