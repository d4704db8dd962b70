#include "BootLoader.h"

#include "BinaryData.h"

#include <algorithm>
#include <iterator>

namespace
{
    constexpr int tickMs = 50;
    constexpr uint32_t connectTimeoutMs = 2000;
    constexpr uint8_t expectedDeviceCode = 7;

    // Each verb's attempts, and how long each waits for its reply.
    struct Attempts
    {
        uint16_t count;
        uint16_t intervalMs;
    };

    Attempts attemptsOf (BootCommand code)
    {
        switch (code)
        {
            case BootCommand::Identify: return { 30, 200 };
            case BootCommand::Erase:    return { 3, 5000 };
            case BootCommand::Program:  return { 3, 5000 };
            case BootCommand::ReadCrc:  return { 30, 200 };
            // The unit leaves the bus as it starts its application: one attempt, no reply.
            case BootCommand::Launch:   return { 1, 10 };
        }

        return {};
    }

    // A frame goes to the boot loader in one output report: report ID and 64 bytes.
    constexpr int maxFrameLength = 1 + 64;

    // ReadCrc's start address, length and expected CRC: the boot loader computes its own.
    constexpr int readCrcPayloadLength = 10;

    // The upper address half that the boot loader starts from after Erase.
    const uint8_t startAddressRecord[] = { 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0xFA };
    constexpr uint8_t extendedLinearAddress = 0x04;

    // A test build sends a missed packet again as it was, to show that its
    // sweep of single faults finds what the address record prevents.
   #ifdef TOLLWICK_TEST_RETRY_WITHOUT_ADDRESS
    constexpr bool reestablishesAddress = false;
   #else
    constexpr bool reestablishesAddress = true;
   #endif

    const char* const notHexText = "Not a valid hex file.";

    // Deadlines are compared modulo 2^32 so that the counter's wrap does not fire an attempt early.
    bool isPast (uint32_t deadline, uint32_t now)
    {
        return static_cast<int32_t> (now - deadline) > 0;
    }
}

HexImage HexImage::ofPart (int part)
{
    if (part == 1)
        return { BinaryData::VT_OST2_A_044_hex, static_cast<size_t> (BinaryData::VT_OST2_A_044_hexSize) };

    return { BinaryData::VT_OST2_B_044_hex, static_cast<size_t> (BinaryData::VT_OST2_B_044_hexSize) };
}

BootLoader::BootLoader (BootLoaderOwner* ownerToUse, int partToUpdate, UnitChoice unitChoice, Clock clockToUse)
    : BootLoader (ownerToUse, partToUpdate, HexImage::ofPart (partToUpdate), std::move (unitChoice), clockToUse)
{
}

BootLoader::BootLoader (BootLoaderOwner* ownerToUse, int partToUpdate, HexImage image, UnitChoice unitChoice, Clock clockToUse)
    : juce::Thread ("Veltrane bootloader"),
      owner (ownerToUse),
      part (partToUpdate),
      choice (std::move (unitChoice)),
      clock (clockToUse),
      device (std::make_unique<HidDevice>()),
      connectDeadlineMs (clockToUse() + connectTimeoutMs)
{
    jassert (part == 1 || part == 2);
    reader.load (image.data, image.size);
    addListener (this);
    startThread();
    startTimer (tickMs);
}

BootLoader::~BootLoader()
{
    stopTimer();

    // The worker ends within one turn of its loop, or as soon as a write blocked
    // in the HID layer returns, which the kernel times out after a few seconds.
    // It is waited for, never killed: cancelling it would unwind through JUCE's
    // thread entry, which swallows the unwinding and so aborts the process.
    stopThread (-1);
    removeListener (this);
}

uint32_t BootLoader::steadyClockMs()
{
    return juce::Time::getMillisecondCounter();
}

juce::String BootLoader::getSerialNumber() const
{
    const juce::ScopedLock sl (lock);
    return serialNumber;
}

bool BootLoader::sawAnotherUnit() const
{
    const juce::ScopedLock sl (lock);
    return anotherUnitSeen;
}

void BootLoader::updateStatus (EngineOutcome newOutcome, const juce::String& text)
{
    outcome = newOutcome;
    status = text;
    statusChanged = true;
}

void BootLoader::fail (EngineOutcome newOutcome, const juce::String& text)
{
    phase = Phase::failed;
    updateStatus (newOutcome, text);
}

//==============================================================================
// The verbs, each called under the lock.
void BootLoader::identify()
{
    phase = Phase::identifying;
    sendCommand (BootCommand::Identify, nullptr, 0);
}

void BootLoader::erase()
{
    phase = Phase::erasing;
    updateStatus (EngineOutcome::erasing, "Erasing...");
    sendCommand (BootCommand::Erase, nullptr, 0);
}

// Puts the next two lines of the image in a packet. A line that is not a
// record stops programming with a message, wherever it stands: sending around
// it would leave a hole in the unit's memory.
void BootLoader::programNextPacket()
{
    phase = Phase::programming;
    std::copy (addressAfter, addressAfter + addressRecordSize, addressBefore);

    uint8_t payload[BootProtocol::frameBufferSize];
    int length = 0;

    for (int record = 0; record < 2 && (record == 0 || ! reader.atEnd()); ++record)
    {
        // Room for a second record, the code and the CRC stays behind this one.
        const auto recordLength = reader.readRecord (payload + length, (static_cast<int> (sizeof (payload)) - 3) / 2);

        if (recordLength == 0)
            return fail (EngineOutcome::imageNotValid, notHexText);

        noteAddressRecord (payload + length, recordLength);
        length += recordLength;
    }

    // Records too long for one report cannot reach the boot loader whole.
    if (! sendCommand (BootCommand::Program, payload, length))
        fail (EngineOutcome::imageNotValid, notHexText);
}

void BootLoader::readCrc()
{
    const uint8_t payload[readCrcPayloadLength] {};
    sendCommand (BootCommand::ReadCrc, payload, readCrcPayloadLength);
}

void BootLoader::launch()
{
    sendCommand (BootCommand::Launch, nullptr, 0);
    phase = Phase::finished;
}

// Builds, encodes and arms a command with its verb's attempts; false when its
// frame would not fit one report. Called only when nothing is left to send of
// the command before, so its frame may be written over in place.
bool BootLoader::sendCommand (BootCommand code, const uint8_t* payload, int payloadLength)
{
    jassert (inFlight.attemptsLeft == 0);

    uint8_t packet[BootProtocol::frameBufferSize];
    packet[0] = static_cast<uint8_t> (code);
    std::copy (payload, payload + payloadLength, packet + 1);

    const auto length = encodeFrame (packet, 1 + payloadLength, inFlight.frame, maxFrameLength);

    if (length == 0)
        return false;

    const auto attempts = attemptsOf (code);
    inFlight.code = code;
    inFlight.length = length;
    inFlight.attempts = attempts.count;
    inFlight.intervalMs = attempts.intervalMs;
    inFlight.waiting = false;
    inFlight.attemptsLeft = attempts.count;   // armed last, with the frame complete
    pairing.arm (static_cast<uint8_t> (code), attempts.intervalMs);
    return true;
}

void BootLoader::noteAddressRecord (const uint8_t* record, uint16_t length)
{
    if (length == addressRecordSize && record[3] == extendedLinearAddress)
        std::copy (record, record + addressRecordSize, addressAfter);
}

// The boot loader acts on each record of a packet as it comes, so when a reply
// is missed it may have taken the packet already, and moved its upper address
// half if the packet carries an address record. Sent again as it was, the
// packet's data would land under the new half. So before a Program packet goes
// again, the address record that was in force before it goes alone, as a
// one-record packet with attempts of its own; the packet follows once that is
// answered, with the attempts it had left. Both are copies of one command to
// the pairing of replies: a reply cannot say which of them it answers.
void BootLoader::reestablishAddress()
{
    heldPacket = inFlight;

    uint8_t packet[1 + addressRecordSize + 2];
    packet[0] = static_cast<uint8_t> (BootCommand::Program);
    std::copy (addressBefore, addressBefore + addressRecordSize, packet + 1);

    inFlight.length = encodeFrame (packet, 1 + addressRecordSize, inFlight.frame, maxFrameLength);
    inFlight.attemptsLeft = inFlight.attempts;
}

void BootLoader::resumeHeldPacket()
{
    inFlight = *heldPacket;
    inFlight.waiting = false;
    heldPacket.reset();
    pairing.arm (static_cast<uint8_t> (BootCommand::Program), inFlight.intervalMs);
}

//==============================================================================
void BootLoader::handleReply (const uint8_t* reply)
{
    const juce::ScopedLock sl (lock);

    switch (static_cast<BootCommand> (reply[0]))
    {
        case BootCommand::Identify:
            if (reply[1] != expectedDeviceCode)
                fail (EngineOutcome::wrongDevice, "Wrong device.");
            else if (reply[2] == part)
                erase();
            else
                fail (EngineOutcome::wrongBootLoader, "Wrong boot loader.");
            break;

        case BootCommand::Erase:
            updateStatus (EngineOutcome::programming, "Programming...");

            if (! reader.rewind())
                fail (EngineOutcome::imageNotValid, "Error in resetting the file pointer");
            else if (reader.atEnd())
                fail (EngineOutcome::imageNotValid, notHexText);   // an image without a single line
            else
            {
                std::copy (std::begin (startAddressRecord), std::end (startAddressRecord), addressAfter);
                programNextPacket();
            }
            break;

        case BootCommand::Program:
            if (heldPacket)
            {
                resumeHeldPacket();
                break;
            }

            if (reader.lineCount > 0)
                owner->setProgress (static_cast<double> (reader.linesRead) / static_cast<double> (reader.lineCount));

            // Only a fully sent image ends the part; a bad line has stopped it with its message.
            if (reader.atEnd())
            {
                phase = part == 1 ? Phase::verifying : Phase::launching;
                anotherUnitCheckDue = part == 1;
            }
            else
                programNextPacket();
            break;

        case BootCommand::ReadCrc:
        {
            const auto high = static_cast<int8_t> (reply[1]);
            const auto low  = static_cast<int8_t> (reply[2]);

            // Part 1 is over only when the unit confirms what it received.
            if (high == 0 && low == 0)
            {
                phase = Phase::finished;
                updateStatus (EngineOutcome::verificationPassed, "Verification passed successfully");
            }
            else
                fail (EngineOutcome::crcNotZero, "CRC: " + juce::String (static_cast<int> (high)) + "." + juce::String (static_cast<int> (low)));
            break;
        }

        case BootCommand::Launch:
            break;
    }
}

//==============================================================================
void BootLoader::pollReceive()
{
    uint8_t buffer[HidDevice::readSize];
    const int count = device->read (buffer);

    // A device that has gone fails the read at once: the turn rests instead, so the worker never spins.
    if (count < 0)
    {
        deviceFailed();
        turnWait.wait();
    }
    else if (count > 0)
    {
        decodeBytes (receive, buffer, count);
    }

    if (receive.frameComplete)
    {
        receive.frameComplete = false;
        bool answer = false;

        {
            const juce::ScopedLock sl (lock);
            answer = pairing.sort (receive.rxBuffer[0]) == ReplyPairing::Reply::answer;

            if (answer)
            {
                inFlight.waiting = false;
                inFlight.attemptsLeft = 0;
            }
        }

        if (answer)
        {
            attemptsRanOut = false;
            handleReply (receive.rxBuffer);
            lookForAnotherUnit();
        }
    }
    else if (attemptsRanOut)
    {
        attemptsRanOut = false;
        const juce::ScopedLock sl (lock);

        switch (inFlight.code)
        {
            case BootCommand::Identify:
            case BootCommand::Erase:
            case BootCommand::Program:  fail (EngineOutcome::noResponse, "There was no response from device"); break;
            case BootCommand::ReadCrc:  endPart1WithoutCrcReply(); break;
            case BootCommand::Launch:   break;
        }
    }
}

// Boot loader 1 restarts as boot loader 2 once it has taken ReadCrc, and its
// reply can be lost in that race: hidraw reports the vanished device before it
// hands out a report still queued. Every Program packet was answered, so the
// part ends, and part 2's Identify finds out which boot loader is there. Only
// a reply that names a bad CRC keeps part 1 from ending.
void BootLoader::endPart1WithoutCrcReply()
{
    inFlight.attemptsLeft = 0;
    inFlight.waiting = false;
    phase = Phase::finished;
}

// A read or write that fails means the device has gone. That is expected
// only after ReadCrc; anywhere else the attempts run out and say so.
void BootLoader::deviceFailed()
{
    const juce::ScopedLock sl (lock);

    if (inFlight.code == BootCommand::ReadCrc && inFlight.waiting)
        endPart1WithoutCrcReply();
}

void BootLoader::pollTransmit()
{
    uint8_t frame[BootProtocol::frameBufferSize];
    int length = 0;

    {
        const juce::ScopedLock sl (lock);
        const auto now = clock();

        if (! inFlight.waiting && inFlight.attemptsLeft > 0 && ! pairing.awaitingEarlierCopies (now))
        {
            length = inFlight.length;
            --inFlight.attemptsLeft;
            inFlight.waiting = true;
            inFlight.nextAttemptMs = now + inFlight.intervalMs;
        }
        else if (inFlight.waiting)
        {
            // The last attempt is not waited for: a late reply is still acted on.
            if (inFlight.attemptsLeft == 0)
            {
                attemptsRanOut = true;
                inFlight.waiting = false;
            }
            else if (isPast (inFlight.nextAttemptMs, now))
            {
                if (reestablishesAddress && inFlight.code == BootCommand::Program && ! heldPacket)
                    reestablishAddress();

                inFlight.nextAttemptMs = now + inFlight.intervalMs;
                length = inFlight.length;
                --inFlight.attemptsLeft;
            }
        }

        if (length > 0)
            pairing.copySent (now);

        std::copy (inFlight.frame, inFlight.frame + length, frame);
    }

    // The write may block inside the HID layer, so it happens outside the lock.
    if (length > 0 && device->write (frame, length) < 0)
        deviceFailed();
}

// Opens the device if it is the only one on the bus and the choice allows it.
// A refusal is told at once and stands in place of "Unable to connect".
bool BootLoader::connect()
{
    const auto found = HidDevice::list (unitVendorId, unitProductId);

    if (found.empty())
        return false;

    const juce::String serial (found.front().serialNumber.c_str());
    const bool sameUnit = choice.serialNumber.isNotEmpty() && serial == choice.serialNumber;

    if (found.size() > 1 || (! choice.anyLoneDevice && ! sameUnit))
    {
        const juce::ScopedLock sl (lock);

        if (found.size() > 1)
            fail (EngineOutcome::severalUnits, "Several units");
        else if (choice.serialNumber.isNotEmpty() && serial.isNotEmpty())
            fail (EngineOutcome::anotherUnit, "Another unit");
        else
            fail (EngineOutcome::unitNotSettled, "Unit not settled");

        return false;
    }

    if (! device->open (found.front().path))
        return false;

    devicePath = found.front().path;

    const juce::ScopedLock sl (lock);
    serialNumber = serial;
    phase = Phase::identifying;
    updateStatus (EngineOutcome::connected, "Checking device...");
    return true;
}

// While part 1's unit is still on its path, any other path is another unit.
void BootLoader::lookForAnotherUnit()
{
    if (! anotherUnitCheckDue)
        return;

    anotherUnitCheckDue = false;

    const auto found = HidDevice::list (unitVendorId, unitProductId);
    const bool another = std::any_of (found.begin(), found.end(), [this] (const HidDevice::Listing& l) { return l.path != devicePath; });

    const juce::ScopedLock sl (lock);
    anotherUnitSeen = another;
}

void BootLoader::run()
{
    if (! connect())
        return;

    // Each turn waits for the device in its receive pass, at most 1 ms, and goes
    // on as soon as a reply arrives, so the next packet follows it at once.
    while (! threadShouldExit())
    {
        pollReceive();
        updateInhibitor();
        pollTransmit();
    }

    device->close();
}

// The worker leaves a rest after a failed read as soon as it is told to stop.
void BootLoader::exitSignalSent()
{
    turnWait.wake();
}

// Holds off what would cut the part short from the moment Erase is armed until
// the part ends or fails. A failed attempt is not repeated, so a missing
// logind costs one try per part.
void BootLoader::updateInhibitor()
{
    bool wanted = false;
    {
        const juce::ScopedLock sl (lock);
        wanted = phase == Phase::erasing || phase == Phase::programming || phase == Phase::verifying || phase == Phase::launching;
    }

    if (wanted == inhibiting)
        return;

    inhibiting = wanted;

    if (wanted)
        inhibitor.acquire();
    else
        inhibitor.release();
}

//==============================================================================
void BootLoader::timerCallback()
{
    juce::String text;
    auto told = EngineOutcome::connected;
    bool hasText = false;
    bool finishNow = false;

    {
        const juce::ScopedLock sl (lock);
        const auto now = clock();

        if (phase == Phase::connecting && isPast (connectDeadlineMs, now))
            fail (EngineOutcome::unableToConnect, "Unable to connect");

        hasText = statusChanged;
        text = status;
        told = outcome;
        statusChanged = false;
        finishNow = phase == Phase::finished;

        // The unit is asked who it is as the owner learns that it is there.
        if (hasText && told == EngineOutcome::connected)
            identify();

        // The closing command goes on the tick after the last packet's reply, once
        // the replies still due to that packet's copies are in: the boot loader has
        // always been given that pause, and how little of it it needs is not known.
        // Launch ends the part on the tick after, when the worker has sent it.
        const bool closingDue = (phase == Phase::verifying || phase == Phase::launching) && inFlight.code == BootCommand::Program;

        if (closingDue && ! pairing.awaitingEarlierCopies (now))
        {
            if (phase == Phase::verifying)
                readCrc();
            else
                launch();
        }
    }

    if (hasText)
        owner->setStatusText (told, text);

    if (finishNow)
    {
        stopTimer();
        owner->partFinished();   // the owner may destroy this engine
    }
}
