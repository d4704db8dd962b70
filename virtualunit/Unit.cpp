/*
 * Simulates one unit: two boot loaders, a flash for each, and the hidapi-style calls a host makes
 * on them. It has no thread of its own; calls take the lock, and those that depend on time first
 * let advance() carry out the departures and arrivals already due. A write passes through
 * receive() and handlePacket() to its command, which queues a reply with the moment it is ready,
 * and a read takes it from the handle's queue from that moment on. The generation number ties
 * paths and handles to one stay on the bus, so that leaving makes the older ones dead.
 */
#include "Unit.h"

#include "Framing.h"
#include "SleepUntil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace virtualunit
{
    namespace
    {
        using Milliseconds = std::chrono::milliseconds;

        namespace command
        {
            constexpr std::uint8_t identify = 1, erase = 2, program = 3, readCrc = 4, launch = 5;
        }

        // Boot loader 1 leaves this long after its ReadCrc reply when nobody reads it.
        constexpr Milliseconds unreadReplyGrace { 100 };

        constexpr std::size_t oversizedRead = 100;
        const std::vector<std::uint8_t> junk { 0x55, 0xAA, 0x33 };

        // The length leaves out the command byte. Program takes any payload that is not empty,
        // because program() checks the records itself. The default stands for identify, erase and
        // launch, since handlePacket() turns unknown codes away before asking.
        bool payloadFits (std::uint8_t code, std::size_t length)
        {
            switch (code)
            {
                case command::program: return length > 0;
                case command::readCrc: return length == 10;
                default:               return length == 0;
            }
        }

        // Only ever lengthens: bytes already longer than the size come back uncut.
        std::vector<std::uint8_t> padded (std::vector<std::uint8_t> bytes, std::size_t size)
        {
            if (bytes.size() < size)
                bytes.resize (size, 0);

            return bytes;
        }

        // The serial number is ASCII text; each byte becomes one wide character.
        wchar_t* wideCopy (const std::string& text)
        {
            std::wstring wide;

            // The step through unsigned char keeps a byte above 127 from being widened as a
            // negative number.
            for (const auto c : text)
                wide.push_back (static_cast<wchar_t> (static_cast<unsigned char> (c)));

            return wcsdup (wide.c_str());
        }
    }

    Unit::Unit (int numberOnBus)
        : unitNumber (numberOnBus)
    {
    }

    //==============================================================================
    void Unit::reset (const Config& newConfig)
    {
        std::lock_guard<std::mutex> guard (lock);
        config = newConfig;
        start = Clock::now();
        stage = config.startBootLoader == 2 ? UnitState::BootLoader2 : UnitState::BootLoader1;
        present = config.present;
        // Handles opened before the reset stay in the set until the host closes them, but from
        // here on they count as dead.
        ++generation;
        // A departure planned before the reset would otherwise be carried out by the next
        // advance().
        leaveAt.reset();

        for (auto& f : flashes)
            f.erase();

        recordsWellFormed = true;
        replyNumber = 0;
        programPackets = 0;
        commandsWritten = {};
        heldReply.clear();
        busyUntil = lastOutFrame = lastInFrame = Clock::time_point {};
        counts = {};
        log.clear();
        // The revisions are raised, not cleared like the counters, so that whoever compares them
        // with an earlier copy notices the reset.
        ++changes.any;
        ++changes.major;
        inputSignal.notify();
    }

    void Unit::setPresent (bool shouldBePresent)
    {
        std::lock_guard<std::mutex> guard (lock);
        const auto now = Clock::now();
        // Anything already due happens under the old presence, before the change is looked at.
        advance (now);

        if (shouldBePresent == present)
            return;

        if (shouldBePresent)
        {
            present = true;

            // Between the boot loaders, or once the application runs, plugging in just sets the
            // flag. In the first case advance() makes the arrival when it is due.
            if (onBus())
                arrive (now);
        }
        else
        {
            pullOut (now);
        }
    }

    UnitState Unit::state()
    {
        std::lock_guard<std::mutex> guard (lock);
        advance (Clock::now());

        // A launched unit reports its application whether it is present or not; the other stages
        // give way to absent.
        if (stage != UnitState::Application && ! present)
            return UnitState::Absent;

        return stage;
    }

    std::map<std::uint32_t, std::uint8_t> Unit::flash (int number)
    {
        std::lock_guard<std::mutex> guard (lock);

        if (number != 1 && number != 2)
            return {};

        return flashes[static_cast<std::size_t> (number - 1)].bytes();
    }

    std::size_t Unit::flashSize (int number)
    {
        std::lock_guard<std::mutex> guard (lock);
        // A number other than 1 or 2 gives 0, the same as a flash that holds nothing.
        return number == 1 || number == 2 ? flashes[static_cast<std::size_t> (number - 1)].size() : 0;
    }

    FlashComparison Unit::compare (int number, const Flash& image)
    {
        std::lock_guard<std::mutex> guard (lock);

        if (number != 1 && number != 2)
            return { false, "there is no boot loader " + std::to_string (number) };

        // An empty text means that no difference was found, so equality is read off the text
        // itself.
        auto difference = flashes[static_cast<std::size_t> (number - 1)].firstDifference (image);
        return { difference.empty(), difference };
    }

    Counters Unit::counters()
    {
        std::lock_guard<std::mutex> guard (lock);
        return counts;
    }

    std::vector<Event> Unit::events()
    {
        std::lock_guard<std::mutex> guard (lock);
        advance (Clock::now());
        return log;
    }

    Unit::Revisions Unit::revisions()
    {
        std::lock_guard<std::mutex> guard (lock);
        // Asking for the revisions is enough to make a due departure or arrival happen, so a
        // caller that polls them sees the change without any other call.
        advance (Clock::now());
        return changes;
    }

    //==============================================================================
    hid_device_info* Unit::enumerate (unsigned short vendor, unsigned short product)
    {
        std::lock_guard<std::mutex> guard (lock);
        advance (Clock::now());

        // A vendor or product of 0 matches any device, as in hidapi.
        if (! onBus() || (vendor != 0 && vendor != vendorId) || (product != 0 && product != productId))
            return nullptr;

        // Allocated as hidapi does, for hid_free_enumeration to free.
        auto* info = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));
        info->path = strdup (path().c_str());
        info->vendor_id = vendorId;
        info->product_id = productId;
        info->serial_number = wideCopy (serialNumberOf (bootLoader()));
        info->release_number = 0x0100;
        info->manufacturer_string = wcsdup (L"Veltrane");
        info->product_string = wcsdup (L"Ostralon 2.0 boot loader");
        info->usage_page = 0xFF00;
        info->usage = 0x0001;
        info->interface_number = 0;
        info->next = nullptr;
        info->bus_type = HID_API_BUS_USB;
        return info;
    }

    hid_device* Unit::open (const char* devicePath)
    {
        std::lock_guard<std::mutex> guard (lock);
        const auto now = Clock::now();
        advance (now);

        // The path carries the generation, so one that was enumerated before the unit last left
        // the bus no longer opens anything.
        if (devicePath == nullptr || ! onBus() || path() != devicePath)
            return nullptr;

        // A refused open is logged, but it raises neither the count of opens nor the revisions.
        if (config.openFails)
        {
            note (EventKind::Open, now, 0, "refused");
            return nullptr;
        }

        auto* device = new hid_device;
        device->busGeneration = generation;
        device->bootLoader = bootLoader();
        handles.insert (device);
        ++counts.opens;
        ++changes.major;
        note (EventKind::Open, now);
        return device;
    }

    bool Unit::owns (const hid_device* device)
    {
        std::lock_guard<std::mutex> guard (lock);
        // Looks for the pointer alone and does not read through it, so a handle of another unit,
        // or one already closed, may be asked about.
        return handles.count (const_cast<hid_device*> (device)) != 0;
    }

    // A handle keeps the serial number of the boot loader it was opened on.
    std::string Unit::serialNumber (const hid_device* device)
    {
        std::lock_guard<std::mutex> guard (lock);
        return handles.count (const_cast<hid_device*> (device)) != 0 ? serialNumberOf (device->bootLoader) : std::string {};
    }

    void Unit::close (hid_device* device)
    {
        std::lock_guard<std::mutex> guard (lock);
        const auto now = Clock::now();
        advance (now);

        // A second close of the same handle ends here, before anything is counted or deleted.
        if (handles.count (device) == 0)
            return;

        // Noted before the handle is erased, because live() needs to find it in the set.
        note (EventKind::Close, now, 0, live (device) ? std::string {} : "after the unit left the bus");
        handles.erase (device);
        delete device;
        ++counts.closes;
        ++changes.major;
    }

    int Unit::write (hid_device* device, const unsigned char* data, std::size_t length)
    {
        if (data == nullptr || length == 0)
            return -1;

        Clock::time_point deliverAt;

        {
            std::lock_guard<std::mutex> guard (lock);
            const auto now = Clock::now();
            advance (now);

            // A dead handle is turned away before the write is counted, so counts.writes also
            // numbers the writes for blockWrites.
            if (! live (device))
                return -1;

            ++counts.writes;
            // With frames on, the slot is reserved here, under the lock, so that two threads
            // cannot get the same one. For writes 5.3 ms and 5.4 ms after the start, the first
            // takes frame 6 and the second frame 7.
            deliverAt = now;

            if (config.blockWrites.picks (counts.writes))
                deliverAt += Milliseconds (config.blockWriteMs);

            // An interrupt OUT transfer goes in the next frame that has no report yet.
            if (config.usbFrames)
                deliverAt = lastOutFrame = std::max (nextFrameAfter (deliverAt), lastOutFrame + Milliseconds (1));
        }

        // Without the lock: the host may cancel this thread in the middle of the wait.
        sleepUntil (deliverAt);

        std::lock_guard<std::mutex> guard (lock);
        // The unit may have left, or the handle been closed, during the sleep, so both are checked
        // afresh.
        advance (Clock::now());

        if (! live (device))
            return -1;

        // Handled as of its delivery, however late this thread woke up.
        receive (data, length, deliverAt);
        // The full length is returned even when the unit rejects the report or a fault loses the
        // request; the host learns of that only from the missing reply.
        return static_cast<int> (length);
    }

    int Unit::read (hid_device* device, unsigned char* data, std::size_t length)
    {
        bool nonblocking = false;

        {
            // This scope gives the lock back before readTimeout(), which takes it again itself;
            // the mutex is not recursive.
            std::lock_guard<std::mutex> guard (lock);

            if (handles.count (device) == 0)
                return -1;

            nonblocking = device->nonblocking;
        }

        return readTimeout (device, data, length, nonblocking ? 0 : -1);
    }

    int Unit::readTimeout (hid_device* device, unsigned char* data, std::size_t length, int milliseconds)
    {
        if (data == nullptr)
            return -1;

        // A negative timeout means waiting without end. It is raised to 0 for the sum, and the
        // deadline is then not used.
        const auto deadline = Clock::now() + Milliseconds (std::max (milliseconds, 0));
        std::unique_lock<std::mutex> guard (lock);
        advance (Clock::now());

        // Counted once a call, outside the loop, however many times the wait below wakes up.
        if (live (device))
            ++counts.reads;

        for (;;)
        {
            const auto now = Clock::now();
            advance (now);

            // Tried before the timeout is looked at, so a call with a timeout of 0 still gets a
            // report that is ready. A result of 0 also shows that the handle is live, which the
            // look at its queue below relies on.
            const auto result = takeReport (device, data, length, now);

            if (result != 0 || milliseconds == 0 || (milliseconds > 0 && now >= deadline))
                return result;

            // A blocking read waits until something happens; the hour only bounds one wait.
            auto wakeAt = milliseconds > 0 ? deadline : now + std::chrono::hours (1);

            // A planned departure happens only when someone looks, so a waiting reader has to wake
            // for it.
            if (leaveAt)
                wakeAt = std::min (wakeAt, *leaveAt);

            // A report on its way is there at a moment known to the microsecond, as
            // a USB stack completes a transfer at its frame: that wait is a sleep,
            // without the lock, since nothing can bring the report sooner.
            if (! device->queue.empty() && device->queue.front().readyAt < wakeAt)
            {
                const auto readyAt = device->queue.front().readyAt;
                // The handle may die or be closed while the lock is free, so the loop starts over
                // and looks it up again before touching its queue.
                guard.unlock();
                sleepUntil (readyAt);
                guard.lock();
                continue;
            }

            inputSignal.waitUntil (guard, wakeAt);
        }
    }

    int Unit::setNonblocking (hid_device* device, bool nonblocking)
    {
        std::lock_guard<std::mutex> guard (lock);

        if (handles.count (device) == 0)
            return -1;

        // This steers read() alone; readTimeout() goes by the timeout it is given.
        device->nonblocking = nonblocking;
        return 0;
    }

    void Unit::countExit()
    {
        std::lock_guard<std::mutex> guard (lock);
        ++counts.exits;
    }

    //==============================================================================
    // Time moves on only when someone looks: what was due by now happens, with
    // the time it was due.
    void Unit::advance (Clock::time_point now)
    {
        // One late look can carry out both steps in order. With a departure due at 100 ms and a
        // re-enumeration of 500 ms, a look at 1000 ms logs the leave at 100 and the arrival at
        // 600.
        if (leaveAt && now >= *leaveAt)
            leaveForReenumeration (*leaveAt);

        if (stage == UnitState::Reenumerating && now >= arriveAt)
        {
            stage = UnitState::BootLoader2;

            // A unit pulled out in the meantime still moves on to boot loader 2, but its arrival
            // waits for setPresent().
            if (present)
                arrive (arriveAt);
        }
    }

    bool Unit::onBus() const
    {
        return present && (stage == UnitState::BootLoader1 || stage == UnitState::BootLoader2);
    }

    bool Unit::live (const hid_device* device) const
    {
        // The set is searched before the handle is read, so a pointer already deleted is not
        // followed.
        return onBus() && handles.count (const_cast<hid_device*> (device)) != 0 && device->busGeneration == generation;
    }

    int Unit::bootLoader() const
    {
        switch (stage)
        {
            case UnitState::BootLoader1: return 1;
            case UnitState::BootLoader2: return 2;
            // No boot loader runs in the other stages. Code that uses this number less one as an
            // index must therefore run while the unit is on the bus, as handlePacket() and what it
            // calls do.
            default:                     return 0;
        }
    }

    // A new path on every arrival, as the system gives a re-enumerated device,
    // and one of its own for each unit.
    std::string Unit::path() const
    {
        return "virtualunit:" + std::to_string (unitNumber) + ":" + std::to_string (generation);
    }

    // The two boot loaders are two USB devices, and may report different serial numbers.
    const std::string& Unit::serialNumberOf (int number) const
    {
        return number == 2 && ! config.bootLoader2SerialNumber.empty() ? config.bootLoader2SerialNumber : config.serialNumber;
    }

    void Unit::leaveBus (Clock::time_point at)
    {
        if (! onBus())
            return;

        // Logged while the stage is still the old one, since note() adds the number of the boot
        // loader that is leaving. Callers change the stage or the presence only after this method.
        note (EventKind::Leave, at);
        // This one step makes every open handle dead and the old path invalid.
        ++generation;
        heldReply.clear();
        ++changes.major;
        inputSignal.notify();
    }

    void Unit::arrive (Clock::time_point at)
    {
        // A boot loader starts with nothing received since an erase.
        recordsWellFormed = true;
        busyUntil = {};
        note (EventKind::Arrive, at);
        ++changes.major;
    }

    void Unit::pullOut (Clock::time_point at)
    {
        leaveBus (at);
        // Cleared last, because leaveBus() does nothing for a unit that is not present.
        present = false;
    }

    void Unit::leaveForReenumeration (Clock::time_point at)
    {
        // Reading the CRC reply can bring this about before the planned moment; without the reset,
        // the old plan would later throw boot loader 2 off the bus.
        leaveAt.reset();
        leaveBus (at);
        stage = UnitState::Reenumerating;
        arriveAt = at + Milliseconds (config.reenumerationMs);
    }

    //==============================================================================
    void Unit::receive (const unsigned char* data, std::size_t length, Clock::time_point now)
    {
        // The one byte more is the report number that hidapi puts in front. The check also keeps
        // the copy below inside its array.
        if (length > framing::reportSize + 1)
            return violation (now, "write of " + std::to_string (length) + " bytes, longer than a report");

        // A shorter write goes out padded with zeros.
        std::array<std::uint8_t, framing::reportSize + 1> report {};
        std::copy (data, data + length, report.begin());

        const auto decoded = framing::decodeOutputReport (report.data(), report.size());

        if (! decoded.valid)
            return violation (now, decoded.fault);

        // Comes after the validity check, so a malformed report does not set a held reply free.
        releaseHeldReply (now);
        handlePacket (decoded.packet, now);
    }

    void Unit::handlePacket (const std::vector<std::uint8_t>& packet, Clock::time_point now)
    {
        // Needs a packet that is not empty; receive() passes on only what was decoded as valid.
        const auto code = packet[0];

        if (code < command::identify || code > command::launch)
            return violation (now, "unknown command " + std::to_string (code));

        if (! payloadFits (code, packet.size() - 1))
            return violation (now, "command " + std::to_string (code) + " with a payload of "
                                       + std::to_string (packet.size() - 1) + " bytes");

        // Packets are numbered from 1 for each boot loader and command, with lost requests
        // included. A fault set for boot loader 2, command 3, packet 4 thus hits the fourth
        // well-formed Program packet written to that boot loader.
        const auto* chosen = packetFault (code, ++commandsWritten[static_cast<std::size_t> (bootLoader() - 1)][code]);
        std::optional<PacketFault> fault;
        int delayMs = 0;

        if (chosen != nullptr)
        {
            ++counts.packetFaults;
            fault = chosen->fault;
            delayMs = chosen->fault == PacketFault::DelayedReply ? chosen->delayMs : 0;
        }

        // The unit acts as if nothing had come: the packet is logged, but no command is carried
        // out and no reply queued.
        if (fault == PacketFault::LostRequest)
            return note (EventKind::Write, now, code, "lost request");

        ++counts.commandWrites[code];
        note (EventKind::Write, now, code);
        ++changes.any;

        // Program packets come in great numbers, so they raise just the revision that
        // RecordFile::update() holds to its interval.
        if (code != command::program)
            ++changes.major;

        const auto number = bootLoader();

        switch (code)
        {
            case command::identify:
            {
                const auto reported = config.reportedBootLoader != 0 ? config.reportedBootLoader : number;
                queueReply ({ command::identify, static_cast<std::uint8_t> (config.deviceCode),
                              static_cast<std::uint8_t> (reported), 0x01, 0x00 },
                            finishAfter (now, delayMs), false, fault);
                break;
            }

            case command::erase:
                // The flash is empty at once; the configured erase time delays only the reply.
                flashes[static_cast<std::size_t> (number - 1)].erase();
                recordsWellFormed = true;
                queueReply ({ command::erase }, finishAfter (now, config.eraseMs + delayMs), false, fault);
                break;

            case command::program:
                program (packet, now, fault, delayMs);
                break;

            case command::readCrc:
                readCrc (now, fault, delayMs);
                break;

            default:
                // Launch: the new firmware starts at once and the boot loader is gone.
                leaveBus (now);
                // Set after leaveBus(), which would otherwise find the unit off the bus already
                // and skip the leave. Launch gets no reply.
                stage = UnitState::Application;
                break;
        }
    }

    void Unit::program (const std::vector<std::uint8_t>& packet, Clock::time_point now, std::optional<PacketFault> fault, int delayMs)
    {
        auto& memory = flashes[static_cast<std::size_t> (bootLoader() - 1)];
        std::size_t at = 1;
        int records = 0;

        // One or two records back to back, each as long as its own count says.
        while (at < packet.size() && records < 2)
        {
            // A count of 16 makes a record of 21 bytes. Two of them in a packet of 43 bytes move
            // the position from 1 to 22 to 43, the packet's end.
            const auto length = packet[at] + std::size_t { 5 };

            if (at + length > packet.size())
                break;

            // A record that cannot be applied does not change the reply to this packet; it shows
            // up later, in the answer to ReadCrc.
            if (! memory.applyRecord (packet.data() + at, length))
                recordsWellFormed = false;

            at += length;
            ++records;
        }

        // Catches a record cut short as well as bytes left over after the second one.
        if (records == 0 || at != packet.size())
            recordsWellFormed = false;

        // Counted over both boot loaders since the reset. The count is 1 at the first packet, so a
        // setting of 0 does not match. The packet's records are in the flash by now, but its reply
        // is not sent.
        if (++programPackets == config.leaveAfterPrograms)
            return pullOut (now);

        queueReply ({ command::program }, finishAfter (now, records * config.programMsPerRecord + delayMs), false, fault);
    }

    void Unit::readCrc (Clock::time_point now, std::optional<PacketFault> fault, int delayMs)
    {
        // The restart can win the race with the reply: the host then sees the
        // device vanish and never reads the answer.
        if (config.restartBeforeCrcReply && stage == UnitState::BootLoader1)
            return leaveForReenumeration (now);

        // The verdict rests on the records received since the last erase or arrival, not on a
        // checksum worked out here.
        const bool good = recordsWellFormed && ! config.reportBadCrc;
        const std::vector<std::uint8_t> reply = good ? std::vector<std::uint8_t> { command::readCrc, 0x00, 0x00 }
                                                     : std::vector<std::uint8_t> { command::readCrc, 0xFF, 0x12 };

        const bool handsOver = stage == UnitState::BootLoader1;
        // The moment comes back even when a fault swallows the reply, so boot loader 1 leaves in
        // any case. A reply ready at 40 ms sets the departure for 140 ms, and a host that reads it
        // at 41 ms brings it forward to then.
        const auto readyAt = queueReply (reply, finishAfter (now, delayMs), handsOver, fault);

        // Boot loader 1 hands over to boot loader 2 once its answer is out.
        if (handsOver)
            leaveAt = readyAt + unreadReplyGrace;
    }

    // The unit works on one command at a time: a command written while it is
    // busy is taken up once it is done with the one before.
    Clock::time_point Unit::finishAfter (Clock::time_point now, int milliseconds)
    {
        // An erase of 500 ms taken up at 0 keeps the unit busy until 500; a command of 5 ms
        // written at 100 is then done at 505, not at 105.
        busyUntil = std::max (now, busyUntil) + Milliseconds (milliseconds);
        return busyUntil;
    }

    const PacketFaultAt* Unit::packetFault (int code, int number) const
    {
        // The first entry that matches wins, so a second one for the same packet has no effect.
        for (const auto& f : config.packetFaults)
            if (f.bootLoader == bootLoader() && f.command == code && f.packet == number)
                return &f;

        return nullptr;
    }

    Clock::time_point Unit::queueReply (const std::vector<std::uint8_t>& packet, Clock::time_point producedAt,
                                        bool endsBootLoader1, std::optional<PacketFault> fault)
    {
        // Replies that are lost or dropped use up a number too, so the faults picked by number
        // count replies produced, not replies received.
        const auto number = ++replyNumber;
        std::string faults;

        // An interrupt IN transfer goes in the next frame that has no report yet.
        auto readyAt = producedAt;

        if (config.usbFrames)
            readyAt = std::max (nextFrameAfter (producedAt), lastInFrame + Milliseconds (1));

        auto reports = replyReports (packet, number, readyAt, fault, faults);
        note (EventKind::Reply, readyAt, packet[0], faults);

        // A reply that is not sent takes up no frame and is not counted as queued, though it has
        // been logged with its faults.
        if (reports.empty())
            return readyAt;

        // The mark sits on the last report, so that a reply in several reports is read to its end
        // before boot loader 1 leaves.
        reports.back().endsBootLoader1 = endsBootLoader1;
        lastInFrame = reports.back().readyAt;
        ++counts.repliesQueued;

        if (fault == PacketFault::LateReply)
            heldReply = std::move (reports);
        else
            deliver (reports);

        return readyAt;
    }

    // Every open handle gets its own copy, as hidraw gives them.
    void Unit::deliver (const std::vector<InputReport>& reports)
    {
        // Handles from an earlier stay are still in the set until they are closed, and get
        // nothing.
        for (auto* device : handles)
            if (live (device))
                device->queue.insert (device->queue.end(), reports.begin(), reports.end());

        inputSignal.notify();
    }

    // A held reply goes out ahead of whatever the host's new write brings.
    void Unit::releaseHeldReply (Clock::time_point now)
    {
        if (heldReply.empty())
            return;

        // A held report cannot be ready before the write that set it free.
        for (auto& report : heldReply)
            report.readyAt = std::max (report.readyAt, now);

        deliver (heldReply);
        heldReply.clear();
    }

    // The input reports that carry one reply, with the faults picked for its number.
    std::vector<InputReport> Unit::replyReports (const std::vector<std::uint8_t>& packet, int number, Clock::time_point readyAt,
                                                 std::optional<PacketFault> fault, std::string& faults) const
    {
        auto addFault = [&faults] (const char* name) { faults += (faults.empty() ? "" : ", ") + std::string (name); };

        const bool corrupt = config.corruptCrc.picks (number) || fault == PacketFault::CorruptCrc;
        auto frame = framing::encodeReply (packet, corrupt);

        if (corrupt)
            addFault ("corrupt CRC");

        if (fault == PacketFault::LostReply)
        {
            addFault ("lost reply");
            return {};
        }

        if (fault == PacketFault::LateReply)
            addFault ("late");

        // Only the name is added here; the delay is already part of the ready time.
        if (fault == PacketFault::DelayedReply)
            addFault ("delayed");

        if (config.junkBeforeSoh.picks (number))
        {
            frame.insert (frame.begin(), junk.begin(), junk.end());
            addFault ("junk before SOH");
        }

        if (config.dropReplies.picks (number))
        {
            addFault ("dropped");
            return {};
        }

        std::vector<InputReport> reports;

        if (config.splitReplies.picks (number))
        {
            // The cap leaves at least one byte for the second part. A frame of 9 bytes split at 20
            // becomes 8 and 1; with no position set it becomes 4 and 5. Junk put in front counts
            // as part of the frame.
            const auto split = config.splitAt > 0 ? std::min (static_cast<std::size_t> (config.splitAt), frame.size() - 1)
                                                  : frame.size() / 2;
            const auto at = frame.begin() + static_cast<std::ptrdiff_t> (split);
            // The first part goes out at its bare length; only the rest is padded below.
            reports.push_back ({ readyAt, { frame.begin(), at } });
            frame.erase (frame.begin(), at);

            if (config.usbFrames)
                readyAt += Milliseconds (1);

            addFault ("split");
        }

        const auto oversized = config.oversizedReads.picks (number);
        // The longer report stays whole in the queue; takeReport() copies no more of it than the
        // host's buffer holds.
        reports.push_back ({ readyAt, padded (frame, oversized ? oversizedRead : framing::reportSize) });

        if (oversized)
            addFault ("oversized read");

        if (config.readErrors.picks (number))
        {
            reports.front().failOnce = true;
            addFault ("read error");
        }

        if (fault == PacketFault::DoubleReply)
        {
            // Copied first, since a vector cannot insert a range of its own elements. The second
            // set keeps the same ready times and the same read error.
            const auto once = reports;
            reports.insert (reports.end(), once.begin(), once.end());
            addFault ("twice");
        }

        return reports;
    }

    Clock::time_point Unit::nextFrameAfter (Clock::time_point t) const
    {
        // The division drops the fraction and the one added makes the result strictly later: 5.3
        // ms gives frame 6, and so does exactly 5 ms.
        const auto frames = std::chrono::duration_cast<Milliseconds> (t - start).count() + 1;
        return start + Milliseconds (frames);
    }

    int Unit::takeReport (hid_device* device, unsigned char* data, std::size_t length, Clock::time_point now)
    {
        if (! live (device))
            return -1;

        auto& queue = device->queue;

        // Only the front report is looked at, so reports come out in the order they were queued.
        if (queue.empty() || queue.front().readyAt > now)
            return 0;

        auto& report = queue.front();

        if (report.failOnce)
        {
            // The report stays in the queue, and the next read gets it.
            report.failOnce = false;
            return -1;
        }

        // What does not fit the host's buffer is lost, because the whole report leaves the queue
        // below.
        const auto count = std::min (length, report.bytes.size());
        std::copy (report.bytes.begin(), report.bytes.begin() + static_cast<std::ptrdiff_t> (count), data);

        // Saved now, since pop_front() destroys the report it is read from.
        const auto endsBootLoader1 = report.endsBootLoader1;
        queue.pop_front();
        ++counts.readsWithData;

        if (endsBootLoader1)
            leaveForReenumeration (now);

        return static_cast<int> (count);
    }

    void Unit::violation (Clock::time_point at, const std::string& fault)
    {
        ++counts.violations;
        // The command is given as -1, because the report held none that could be carried out.
        note (EventKind::Write, at, -1, fault);
        ++changes.any;
        ++changes.major;
    }

    void Unit::note (EventKind kind, Clock::time_point at, int command, std::string detail)
    {
        // Times in the log are milliseconds since the last reset, with their fractions.
        const std::chrono::duration<double, std::milli> since = at - start;
        log.push_back ({ kind, since.count(), command, bootLoader(), std::move (detail) });
    }
}
