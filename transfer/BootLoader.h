#pragma once

#include "BootLoaderOwner.h"
#include "BootProtocol.h"
#include "CommandInFlight.h"
#include "HexFileReader.h"
#include "HidDevice.h"
#include "InterruptionInhibitor.h"
#include "ReplyPairing.h"
#include "TurnWait.h"

#include <juce_events/juce_events.h>

#include <optional>

// Which device the engine may open. It opens one only when it is the only
// device with the ids on the bus: with two units in update mode, which one
// a part would reach is up to the order of enumeration.
struct UnitChoice
{
    // The serial number of the unit that took part 1, if it reported one.
    juce::String serialNumber;

    // False when it must be settled which unit a lone device is: it is then
    // opened only if it reports serialNumber. The unit's two boot loaders sit
    // on two processors and may report different serial numbers, so another
    // one alone never refuses a device: only a second unit seen makes it ask.
    bool anyLoneDevice = true;
};

// An Intel HEX image for a part: the part's embedded one, or any text whose
// bytes outlive the engine.
struct HexImage
{
    const void* data = nullptr;
    size_t size = 0;

    static HexImage ofPart (int part);

    const char* text() const   { return static_cast<const char*> (data); }
};

// Carries one part of the update into one of the unit's two boot loaders: it
// opens the boot loader, asks who it is, erases it, programs the part's image
// two lines a packet, then sends ReadCrc (part 1) or Launch (part 2). A worker
// thread does all HID traffic and reacts to replies; a 50 ms timer on the
// message thread hands the status and the end of the part to the owner. One
// engine serves one part over one connection.
class BootLoader final : private juce::Timer,
                         private juce::Thread,
                         private juce::Thread::Listener
{
public:
    // Milliseconds from a steady clock, compared modulo 2^32.
    using Clock = uint32_t (*)();

    static constexpr int32_t unitVendorId  = 0x04D8;
    static constexpr int32_t unitProductId = 0xF071;

    // Starts looking for the part's boot loader (part 1 or 2) before it returns.
    BootLoader (BootLoaderOwner* owner, int part, UnitChoice choice = {}, Clock clock = steadyClockMs);
    BootLoader (BootLoaderOwner* owner, int part, HexImage image, UnitChoice choice = {}, Clock clock = steadyClockMs);
    ~BootLoader() override;

    // The opened device's serial number; empty when it reports none.
    juce::String getSerialNumber() const;

    // Whether another device with the ids was on the bus beside this one as
    // the last Program packet of part 1 was answered.
    bool sawAnotherUnit() const;

    static uint32_t steadyClockMs();

private:
    enum class Phase
    {
        connecting,
        identifying,
        erasing,
        programming,
        verifying,      // part 1's image is in; ReadCrc is due or on its way
        launching,      // part 2's image is in; Launch is due
        finished,
        failed
    };

    //==============================================================================
    // The worker
    void run() override;
    void exitSignalSent() override;
    bool connect();
    void pollReceive();
    void pollTransmit();
    void handleReply (const uint8_t* reply);
    void lookForAnotherUnit();
    void deviceFailed();
    void updateInhibitor();

    // One function per verb: each arms its command with its attempts.
    void identify();
    void erase();
    void programNextPacket();
    void readCrc();
    void launch();

    bool sendCommand (BootCommand code, const uint8_t* payload, int payloadLength);
    bool buildProgramPayload (uint8_t* payload, int& length);
    void noteAddressRecord (const uint8_t* record, uint16_t length);
    void reestablishAddress();
    void resumeHeldPacket();
    void endPart1WithoutCrcReply();
    void updateStatus (EngineOutcome outcome, const juce::String& text);
    void fail (EngineOutcome outcome, const juce::String& text);

    // The message thread
    void timerCallback() override;

    //==============================================================================
    BootLoaderOwner* owner;
    const int part;
    const UnitChoice choice;
    const Clock clock;
    HexFileReader reader;
    std::unique_ptr<HidDevice> device;

    // Guards everything both threads touch; never held during a HID call.
    juce::CriticalSection lock;

    Phase phase = Phase::connecting;
    CommandInFlight inFlight;
    ReplyPairing pairing;
    uint32_t connectDeadlineMs;

    // A Program packet waits here while the address record in force before it is on the wire.
    std::optional<CommandInFlight> heldPacket;

    // The extended-linear-address record in force before the Program packet in
    // flight, and the one in force after it; a retry sends the first again.
    static constexpr int addressRecordSize = 7;
    uint8_t addressBefore[addressRecordSize] {};
    uint8_t addressAfter[addressRecordSize] {};

    EngineOutcome outcome = EngineOutcome::connected;
    juce::String status;
    bool statusChanged = false;

    juce::String serialNumber;
    bool anotherUnitSeen = false;

    // The worker's alone
    ReceiveState receive;
    bool attemptsRanOut = false;
    std::string devicePath;
    bool anotherUnitCheckDue = false;       // the last Program packet of part 1 is answered
    TurnWait turnWait;
    InterruptionInhibitor inhibitor;        // asking logind can take a while, so never under the lock
    bool inhibiting = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BootLoader)
};
