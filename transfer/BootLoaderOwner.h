#pragma once

#include <juce_core/juce_core.h>

// What an engine's status means, beside the text it shows: the owner decides
// by this value, and only shows and reads out the text.
enum class EngineOutcome
{
    connected,              // a boot loader was opened and is being asked who it is
    unableToConnect,        // none could be opened within the time-out
    severalUnits,           // more than one unit in update mode: none was opened
    anotherUnit,            // a lone unit whose serial number is not part 1's: not opened
    unitNotSettled,         // a lone unit that cannot be told from another: not opened
    erasing,
    programming,
    wrongDevice,
    wrongBootLoader,
    noResponse,             // a command's attempts ran out
    imageNotValid,          // the image stopped the part: a line that is no record, or no line at all
    crcNotZero,             // the unit reports a bad CRC of what it received
    verificationPassed      // part 1's unit confirms what it received
};

// What an engine reports to the one who made it; the wizard implements it.
class BootLoaderOwner
{
public:
    virtual ~BootLoaderOwner() = default;

    // Message thread, from the engine's timer, each time the status changes.
    virtual void setStatusText (EngineOutcome outcome, const juce::String& text) = 0;

    // Worker thread, after each answered Program packet: 0.0 to 1.0.
    virtual void setProgress (double progress) = 0;

    // Message thread, as the last act of the engine's timer callback: the part is
    // over and the owner may destroy the engine inside this call.
    virtual void partFinished() = 0;
};
