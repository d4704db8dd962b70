// Times what the engine's tests check only in order, on the steady clock and
// the real message loop: how soon Identify, armed on the message thread as the
// owner is told of the unit, goes out (within one turn of the worker), how
// closely its attempts keep their 200 ms, how soon "There was no response from
// device" follows the last of them, how soon a part's closing command and its
// end follow the last Program reply, how soon part 1 ends when its ReadCrc
// reply is lost, what a lost Program packet costs, and how long destroying the
// engine mid-programming takes. Prints the median, least and largest of each.
#include "BenchOwner.h"
#include "VirtualUnit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;

    // Three records: an address, one data record, the end.
    const std::string smallImage = ":020000041D00DD\r\n:0400000001020304F2\r\n:00000001ff\r\n";

    constexpr int runs = 5;

    void fail (const char* what)
    {
        std::fprintf (stderr, "%s\n", what);
        std::exit (1);
    }

    void runUntil (const std::function<bool()>& done)
    {
        const auto deadline = Clock::now() + std::chrono::minutes (2);

        while (! done())
        {
            if (Clock::now() > deadline)
                fail ("gave up waiting for the engine");

            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
    }

    Clock::time_point resetUnit (const virtualunit::Config& config)
    {
        virtualunit::reset (config);
        return Clock::now();
    }

    // An engine on a fresh unit, connected: it arms Identify as it tells the owner so.
    struct Run
    {
        Run (const virtualunit::Config& config, bool part1, const std::string* image)
            : owner (resetUnit (config))
        {
            const int part = part1 ? 1 : 2;
            engine = image != nullptr ? std::make_unique<BootLoader> (&owner, part, HexImage { image->data(), image->size() })
                                      : std::make_unique<BootLoader> (&owner, part);

            runUntil ([this] { return owner.outcome == EngineOutcome::connected && owner.last.isNotEmpty(); });
            armedAtMs = owner.lastAtMs;
        }

        BenchOwner owner;
        double armedAtMs = 0;
        std::unique_ptr<BootLoader> engine;
    };

    const virtualunit::Event& last (const std::vector<virtualunit::Event>& events, virtualunit::EventKind kind, BootCommand command)
    {
        const auto found = std::find_if (events.rbegin(), events.rend(), [&] (const auto& e)
                                         { return e.kind == kind && e.command == static_cast<int> (command); });
        if (found == events.rend())
            fail ("an event the run needs never came");

        return *found;
    }

    void print (const char* what, std::vector<double> ms)
    {
        std::sort (ms.begin(), ms.end());
        std::printf ("%-52s median %7.1f ms, least %7.1f, largest %7.1f (%zu)\n",
                     what, ms[ms.size() / 2], ms.front(), ms.back(), ms.size());
    }

    void identifyUnanswered()
    {
        std::vector<double> armed, intervals, reported;

        for (int i = 0; i < 3; ++i)
        {
            virtualunit::Config config;
            config.dropReplies.every = 1;
            Run run (config, true, nullptr);
            runUntil ([&] { return run.owner.outcome == EngineOutcome::noResponse; });

            std::vector<double> writes;
            for (const auto& e : virtualunit::events())
                if (e.kind == virtualunit::EventKind::Write && e.command == static_cast<int> (BootCommand::Identify))
                    writes.push_back (e.atMs);

            armed.push_back (writes.front() - run.armedAtMs);

            for (size_t w = 1; w < writes.size(); ++w)
                intervals.push_back (writes[w] - writes[w - 1]);

            reported.push_back (run.owner.lastAtMs - writes.back());
        }

        print ("Identify: from arming it to its first write", armed);
        print ("Identify: from one attempt to the next (200 ms)", intervals);
        print ("Identify: from the 30th attempt to \"no response\"", reported);
    }

    void closing()
    {
        std::vector<double> launch, readCrc, verified, lostCrc;

        for (int i = 0; i < runs; ++i)
        {
            {
                virtualunit::Config config;
                config.startBootLoader = 2;
                Run run (config, false, nullptr);
                runUntil ([&] { return run.owner.finished; });
                const auto events = virtualunit::events();
                launch.push_back (last (events, virtualunit::EventKind::Write, BootCommand::Launch).atMs
                                  - last (events, virtualunit::EventKind::Reply, BootCommand::Program).atMs);
            }
            {
                Run run ({}, true, &smallImage);
                runUntil ([&] { return run.owner.finished; });
                const auto events = virtualunit::events();
                readCrc.push_back (last (events, virtualunit::EventKind::Write, BootCommand::ReadCrc).atMs
                                   - last (events, virtualunit::EventKind::Reply, BootCommand::Program).atMs);
                verified.push_back (run.owner.finishedAtMs - last (events, virtualunit::EventKind::Reply, BootCommand::ReadCrc).atMs);
            }
            {
                virtualunit::Config config;
                config.restartBeforeCrcReply = true;
                Run run (config, true, &smallImage);
                runUntil ([&] { return run.owner.finished; });
                lostCrc.push_back (run.owner.finishedAtMs - last (virtualunit::events(), virtualunit::EventKind::Write, BootCommand::ReadCrc).atMs);
            }
        }

        print ("part 2: from the last Program reply to Launch", launch);
        print ("part 1: from the last Program reply to ReadCrc", readCrc);
        print ("part 1: from the ReadCrc reply to the part's end", verified);
        print ("part 1: from ReadCrc, its reply lost, to the end", lostCrc);
    }

    // What a retry costs: part 2 with one Program packet whose OUT report never
    // reaches the unit, against part 2 without. The packet waits its interval,
    // then the address record and the packet go again, and the next packet waits
    // for the reply the lost copy could still have had.
    void lostPacket()
    {
        std::vector<double> clean, lost;

        for (int i = 0; i < 3; ++i)
        {
            for (auto* times : { &clean, &lost })
            {
                virtualunit::Config config;
                config.startBootLoader = 2;

                if (times == &lost)
                    config.packetFaults.push_back ({ virtualunit::PacketFault::LostRequest, 2, 100 });

                Run run (config, false, nullptr);
                runUntil ([&] { return run.owner.finished; });
                times->push_back (run.owner.finishedAtMs - run.armedAtMs);
            }
        }

        print ("part 2, every packet answered", clean);
        print ("part 2, one packet's OUT report lost", lost);
    }

    void destruction()
    {
        std::vector<double> destroyed;

        for (int i = 0; i < runs; ++i)
        {
            virtualunit::Config config;
            config.startBootLoader = 2;
            Run run (config, false, nullptr);
            runUntil ([&] { return run.owner.progress > 0.2; });

            const auto before = Clock::now();
            run.engine.reset();
            destroyed.push_back (std::chrono::duration<double, std::milli> (Clock::now() - before).count());

            if (virtualunit::counters().closes != 1)
                fail ("the device was not closed");
        }

        print ("destroying the engine mid-programming", destroyed);
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    identifyUnanswered();
    closing();
    lostPacket();
    destruction();
    return 0;
}
