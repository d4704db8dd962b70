#pragma once

#include "BootLoaderOwner.h"
#include "BootProtocol.h"
#include "HexFileReader.h"
#include "HidDevice.h"
#include "InterruptionInhibitor.h"
#include "ReplyPairing.h"
#include "TurnWait.h"

#include <juce_events/juce_events.h>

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

// Carries one part of the update into one of the unit's two boot loaders:
// identify, erase, program the image two lines a packet, then ReadCrc (part 1)
// or Launch (part 2). A worker thread does all HID traffic and reacts to
// replies; a 50 ms timer on the message thread hands status texts and the end
// of the part to the owner. One engine serves one part over one connection.
class BootLoader final : public juce::Timer,
                         public juce::Thread,
                         private juce::Thread::Listener
{
public:
    // Milliseconds from a steady clock, compared modulo 2^32.
    using Clock = uint32_t (*)();

    static constexpr int32_t unitVendorId  = 0x04D8;
    static constexpr int32_t unitProductId = 0xF071;

    // Starts the worker and the timer before it returns.
    BootLoader (BootLoaderOwner* owner, int32_t vendorId, int32_t productId, UnitChoice choice = {}, Clock clock = steadyClockMs);
    ~BootLoader() override;

    bool loadPart1Image();
    bool loadPart2Image();

    // What the two above do with the embedded images, for any image text; the
    // bytes must outlive the engine.
    void loadImage (bool part1, const void* data, size_t size);

    // Builds, encodes and arms a command; false when no frame was armed.
    bool sendCommand (BootCommand code, uint16_t attempts, uint16_t interval);

    void updateStatus (const juce::String& text);

    // The opened device's serial number; empty when it reports none.
    juce::String getSerialNumber() const;

    // Whether another device with the ids was on the bus beside this one as
    // the last Program packet of part 1 was answered.
    bool sawAnotherUnit() const;

    static uint32_t steadyClockMs();

private:
    //==============================================================================
    void timerCallback() override;
    void run() override;
    void exitSignalSent() override;

    bool connect();
    void lookForAnotherUnit();

    void pollReceive();
    void pollTransmit();
    void handleReply();
    bool buildProgramPayload (int& count);
    void noteAddressRecord (const uint8_t* record, uint16_t length);
    void reestablishAddress();
    void resumeHeldPacket();
    bool awaitingCrcReply() const;
    void endPart1WithoutCrcReply();
    void deviceFailed();
    void updateInhibitor();

    //==============================================================================
    // The command in flight and its attempts.
    uint16_t txLength = 0;
    uint8_t command = 0;
    uint16_t tries = 0;
    uint16_t triesLeft = 0;
    uint16_t intervalMs = 0;
    uint8_t txBuffer[BootProtocol::frameBufferSize] {};
    int32_t txState = 0;            // 0: the first attempt is due; 1: written, waiting
    bool noResponse = false;
    ReplyPairing pairing;

    ReceiveState receive;

    bool rewindImage = true;
    HexFileReader reader;
    BootLoaderOwner* owner;
    std::unique_ptr<HidDevice> device;
    UnitChoice choice;
    std::string devicePath;                 // the worker's alone
    bool anotherUnitCheckDue = false;       // the worker's alone: the last Program packet of part 1 is answered
    juce::String serialNumber;
    bool anotherUnitSeen = false;

    juce::String status;
    bool statusChanged = false;
    bool connected = false;
    int32_t vendorId;
    int32_t productId;
    int32_t connectTicksLeft = 40;
    bool part1Image = false;
    bool part2Image = false;
    bool finished = false;
    bool verifyPending = false;
    bool launchPending = false;
    bool inhibitInterruptions = false;      // from the moment Erase is armed until the part ends or fails

    uint8_t packet[BootProtocol::frameBufferSize] {};
    uint32_t nextAttemptMs = 0;

    // The extended-linear-address record in force before the Program packet in
    // flight, and the one in force after it; a retry sends the first again.
    static constexpr int addressRecordSize = 7;
    uint8_t addressBefore[addressRecordSize] {};
    uint8_t addressAfter[addressRecordSize] {};

    // While that record is on the wire, the packet waits with the attempts it has left.
    bool restoringAddress = false;
    uint8_t heldFrame[BootProtocol::frameBufferSize] {};
    uint16_t heldLength = 0;
    uint16_t heldTriesLeft = 0;
    Clock clock;

    TurnWait turnWait;

    // The worker's alone: asking logind can take a while, so it is never done under the lock.
    InterruptionInhibitor inhibitor;
    bool inhibiting = false;

    // Guards everything both threads touch; never held during a HID call.
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BootLoader)
};
