#include "BootLoader.h"

#include "BinaryData.h"

#include <algorithm>
#include <iterator>

namespace
{
    constexpr int tickMs = 50;
    constexpr uint8_t expectedDeviceCode = 7;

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

    const char* const noResponseText = "There was no response from device";
    const char* const severalUnitsText = "Several units";
    const char* const anotherUnitText = "Another unit";
    const char* const unsettledUnitText = "Unit not settled";
    const char* const notHexText = "Not a valid hex file.";

    // Deadlines are compared modulo 2^32 so that the counter's wrap does not fire an attempt early.
    bool isPast (uint32_t deadline, uint32_t now)
    {
        return static_cast<int32_t> (now - deadline) > 0;
    }
}

BootLoader::BootLoader (BootLoaderOwner* ownerToUse, int32_t vendor, int32_t product, UnitChoice unitChoice, Clock clockToUse)
    : juce::Thread ("Veltrane bootloader"),
      owner (ownerToUse),
      device (std::make_unique<HidDevice>()),
      choice (std::move (unitChoice)),
      vendorId (vendor),
      productId (product),
      clock (clockToUse)
{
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

//==============================================================================
void BootLoader::loadImage (bool part1, const void* data, size_t size)
{
    const juce::ScopedLock sl (lock);
    part1Image = part1;
    part2Image = ! part1;
    reader.load (data, size);
}

bool BootLoader::loadPart1Image()
{
    loadImage (true, BinaryData::VT_OST2_A_044_hex, static_cast<size_t> (BinaryData::VT_OST2_A_044_hexSize));
    return true;
}

bool BootLoader::loadPart2Image()
{
    loadImage (false, BinaryData::VT_OST2_B_044_hex, static_cast<size_t> (BinaryData::VT_OST2_B_044_hexSize));
    return true;
}

void BootLoader::updateStatus (const juce::String& text)
{
    const juce::ScopedLock sl (lock);
    status = text;
    statusChanged = true;
}

//==============================================================================
// Puts the next two lines of the image after the command code. A line that is
// not a record stops programming with a message, wherever it stands: sending
// around it would leave a hole in the unit's memory.
bool BootLoader::buildProgramPayload (int& count)
{
    const bool rewound = rewindImage;

    if (rewindImage && ! reader.rewind())
    {
        updateStatus ("Error in resetting the file pointer");
        return false;
    }

    if (reader.atEnd())
    {
        if (rewound)
            updateStatus (notHexText);   // an image without a single line
        return false;
    }

    if (rewound)
        std::copy (std::begin (startAddressRecord), std::end (startAddressRecord), addressAfter);

    std::copy (addressAfter, addressAfter + addressRecordSize, addressBefore);

    // Records are limited so that even a fully escaped packet of two fits the frame
    // buffer: report ID, SOH and EOT, and code, records and CRC each doubled.
    constexpr int recordCapacity = ((BootProtocol::frameBufferSize - 3) / 2 - 3) / 2;

    for (int record = 0; record < 2 && (record == 0 || ! reader.atEnd()); ++record)
    {
        const auto length = reader.readRecord (packet + count, recordCapacity);

        if (length == 0)
        {
            updateStatus (notHexText);
            return false;
        }

        noteAddressRecord (packet + count, length);
        count += length;
    }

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
// answered, with the attempts it had left.
void BootLoader::reestablishAddress()
{
    std::copy (txBuffer, txBuffer + txLength, heldFrame);
    heldLength = txLength;
    heldTriesLeft = triesLeft;

    uint8_t addressPacket[1 + addressRecordSize + 2];
    addressPacket[0] = static_cast<uint8_t> (BootCommand::Program);
    std::copy (addressBefore, addressBefore + addressRecordSize, addressPacket + 1);

    txLength = encodeFrame (addressPacket, 1 + addressRecordSize, txBuffer, BootProtocol::frameBufferSize);
    triesLeft = tries;
    restoringAddress = true;
}

void BootLoader::resumeHeldPacket()
{
    std::copy (heldFrame, heldFrame + heldLength, txBuffer);
    txLength = heldLength;
    triesLeft = heldTriesLeft;
    restoringAddress = false;
    pairing.arm (static_cast<uint8_t> (BootCommand::Program), intervalMs);
}

bool BootLoader::sendCommand (BootCommand code, uint16_t attempts, uint16_t interval)
{
    const juce::ScopedLock sl (lock);

    command = static_cast<uint8_t> (code);
    packet[0] = command;
    int count = 1;

    switch (code)
    {
        case BootCommand::Identify:
        case BootCommand::Erase:
            break;

        case BootCommand::Program:
            if (! buildProgramPayload (count))
                return false;
            break;

        case BootCommand::ReadCrc:
            // Start address, length and expected CRC: the boot loader computes its own.
            std::fill (packet + 1, packet + 11, uint8_t { 0 });
            count += 10;
            break;

        case BootCommand::Launch:
            // The unit leaves the bus as it starts its application: one attempt, no reply.
            attempts = 1;
            interval = 10;
            break;

        default:
            return false;
    }

    txLength = encodeFrame (packet, count, txBuffer, BootProtocol::frameBufferSize);

    if (txLength == 0)
        return false;

    tries = attempts;
    triesLeft = attempts;   // armed last, with the frame complete
    intervalMs = interval;
    pairing.arm (command, interval);
    return true;
}

//==============================================================================
void BootLoader::handleReply()
{
    const juce::ScopedLock sl (lock);
    const auto* reply = receive.rxBuffer;

    switch (static_cast<BootCommand> (reply[0]))
    {
        case BootCommand::Identify:
            if (reply[1] != expectedDeviceCode)
            {
                updateStatus ("Wrong device.");
            }
            else if ((reply[2] == 1 && part1Image) || (reply[2] == 2 && part2Image))
            {
                updateStatus ("Erasing...");
                inhibitInterruptions = sendCommand (BootCommand::Erase, 3, 5000);
            }
            else
            {
                updateStatus ("Wrong boot loader.");
            }
            break;

        case BootCommand::Erase:
            updateStatus ("Programming...");
            inhibitInterruptions = sendCommand (BootCommand::Program, 3, 5000);
            break;

        case BootCommand::Program:
            if (restoringAddress)
            {
                resumeHeldPacket();
                break;
            }

            rewindImage = false;

            if (reader.lineCount > 0)
                owner->setProgress (static_cast<double> (reader.linesRead) / static_cast<double> (reader.lineCount));

            // Only a fully sent image ends the part; a bad line has stopped it with its message.
            if (reader.atEnd())
            {
                (part1Image ? verifyPending : launchPending) = true;
                anotherUnitCheckDue = part1Image;
            }
            else
                inhibitInterruptions = sendCommand (BootCommand::Program, tries, intervalMs);

            rewindImage = true;
            break;

        case BootCommand::ReadCrc:
        {
            const auto high = static_cast<int8_t> (reply[1]);
            const auto low  = static_cast<int8_t> (reply[2]);
            inhibitInterruptions = false;   // nothing more is written, whatever the unit reports
            updateStatus ("CRC: " + juce::String (static_cast<int> (high)) + "." + juce::String (static_cast<int> (low)));

            // Part 1 is over only when the unit confirms what it received.
            if (high == 0 && low == 0)
            {
                updateStatus ("Verification passed successfully");
                finished = part1Image && command == static_cast<uint8_t> (BootCommand::ReadCrc);
            }
            break;
        }

        case BootCommand::Launch:
        default:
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
                txState = 0;
                triesLeft = 0;
            }
        }

        if (answer)
        {
            noResponse = false;
            handleReply();
            lookForAnotherUnit();
        }
    }
    else if (noResponse)
    {
        noResponse = false;

        const juce::ScopedLock sl (lock);
        if (command == static_cast<uint8_t> (BootCommand::ReadCrc))
        {
            endPart1WithoutCrcReply();
        }
        else if (command >= static_cast<uint8_t> (BootCommand::Identify) && command < static_cast<uint8_t> (BootCommand::ReadCrc))
        {
            updateStatus (noResponseText);
            inhibitInterruptions = false;
        }
    }
}

bool BootLoader::awaitingCrcReply() const
{
    return command == static_cast<uint8_t> (BootCommand::ReadCrc) && txState == 1;
}

// Boot loader 1 restarts as boot loader 2 once it has taken ReadCrc, and its
// reply can be lost in that race: hidraw reports the vanished device before it
// hands out a report still queued. Every Program packet was answered, so the
// part ends, and part 2's Identify finds out which boot loader is there. Only
// a reply that names a bad CRC keeps part 1 from ending.
void BootLoader::endPart1WithoutCrcReply()
{
    triesLeft = 0;
    txState = 0;
    inhibitInterruptions = false;
    finished = true;
}

// A read or write that fails means the device has gone. That is expected
// only after ReadCrc; anywhere else the attempts run out and say so.
void BootLoader::deviceFailed()
{
    const juce::ScopedLock sl (lock);

    if (awaitingCrcReply())
        endPart1WithoutCrcReply();
}

void BootLoader::pollTransmit()
{
    uint8_t frame[BootProtocol::frameBufferSize];
    int length = 0;

    {
        const juce::ScopedLock sl (lock);
        const auto now = clock();

        if (txState == 0 && triesLeft > 0 && ! pairing.awaitingEarlierCopies (now))
        {
            length = txLength;
            --triesLeft;
            txState = 1;
            nextAttemptMs = now + intervalMs;
        }
        else if (txState == 1)
        {
            // The last attempt is not waited for: a late reply is still acted on.
            if (triesLeft == 0)
            {
                noResponse = true;
                txState = 0;
            }
            else if (isPast (nextAttemptMs, now))
            {
                if (reestablishesAddress && command == static_cast<uint8_t> (BootCommand::Program) && ! restoringAddress)
                    reestablishAddress();

                nextAttemptMs = now + intervalMs;
                length = txLength;
                --triesLeft;
            }
        }

        if (length > 0)
            pairing.copySent (now);

        std::copy (txBuffer, txBuffer + length, frame);
    }

    // The write may block inside the HID layer, so it happens outside the lock.
    if (length > 0 && device->write (frame, length) < 0)
        deviceFailed();
}

// Opens the device if it is the only one on the bus and the choice allows it.
// A refusal is told at once and stands in place of "Unable to connect".
bool BootLoader::connect()
{
    const auto found = HidDevice::list (vendorId, productId);

    if (found.empty())
        return false;

    const juce::String serial (found.front().serialNumber.c_str());
    const bool sameUnit = choice.serialNumber.isNotEmpty() && serial == choice.serialNumber;
    const char* refusal = nullptr;

    if (found.size() > 1)
        refusal = severalUnitsText;
    else if (! choice.anyLoneDevice && ! sameUnit)
        refusal = choice.serialNumber.isNotEmpty() && serial.isNotEmpty() ? anotherUnitText : unsettledUnitText;

    if (refusal != nullptr)
    {
        const juce::ScopedLock sl (lock);
        connectTicksLeft = 0;
        updateStatus (refusal);
        return false;
    }

    if (! device->open (found.front().path))
        return false;

    devicePath = found.front().path;

    const juce::ScopedLock sl (lock);
    serialNumber = serial;
    connected = true;
    updateStatus ("Device connected");
    return true;
}

// While part 1's unit is still on its path, any other path is another unit.
void BootLoader::lookForAnotherUnit()
{
    if (! anotherUnitCheckDue)
        return;

    anotherUnitCheckDue = false;

    const auto found = HidDevice::list (vendorId, productId);
    const bool another = std::any_of (found.begin(), found.end(), [this] (const HidDevice::Listing& l) { return l.path != devicePath; });

    const juce::ScopedLock sl (lock);
    anotherUnitSeen = another;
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

    const juce::ScopedLock sl (lock);
    connected = false;
}

// The worker leaves a rest after a failed read as soon as it is told to stop.
void BootLoader::exitSignalSent()
{
    turnWait.wake();
}

// Takes or lets go of the inhibitor when the engine's wish changes. A failed
// attempt is not repeated, so a missing logind costs one try per part.
void BootLoader::updateInhibitor()
{
    bool wanted = false;
    {
        const juce::ScopedLock sl (lock);
        wanted = inhibitInterruptions;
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
    bool hasText = false;
    bool finishNow = false;

    {
        const juce::ScopedLock sl (lock);

        if (connectTicksLeft > 0 && --connectTicksLeft == 0 && ! connected)
            updateStatus ("Unable to connect");

        hasText = statusChanged;
        if (hasText)
            text = status;
        statusChanged = false;

        finishNow = finished;
        finished = false;
    }

    if (hasText)
        owner->setStatusText (text);

    if (finishNow)
    {
        owner->partFinished();
        return;   // the owner may have destroyed this engine
    }

    const juce::ScopedLock sl (lock);

    // The closing command waits, as any other, for the replies still due to the last packet's copies.
    if (pairing.awaitingEarlierCopies (clock()))
        return;

    if (verifyPending)
    {
        sendCommand (BootCommand::ReadCrc, 30, 200);
        verifyPending = false;
    }

    if (launchPending)
    {
        sendCommand (BootCommand::Launch, 30, 200);
        launchPending = false;
        finished = true;
        inhibitInterruptions = false;
    }
}
