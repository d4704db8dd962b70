// Programs the part-1 image into the virtual unit and prints what one packet
// costs: wall time with a zero-latency unit, wall time against the full-speed
// USB model divided by its modelled round trip, the worker's CPU time and how
// often it woke (-1 where the platform does not count it).
#include "BenchOwner.h"
#include "BinaryData.h"
#include "ThreadCpu.h"
#include "VirtualUnit.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace
{
    struct Result
    {
        double wallMs = 0;
        double workerCpuMs = 0;
        double wakeUpsPerSecond = -1;
    };

    Result programPart1 (const virtualunit::Config& config)
    {
        virtualunit::reset (config);
        BenchOwner owner;
        const auto threadsBefore = threadIds();
        BootLoader engine (&owner, 1);

        // The one thread the engine added is its worker.
        juce::StringArray workerIds;
        for (const auto& id : threadIds())
            if (! threadsBefore.contains (id))
                workerIds.add (id);

        // The engine asks the unit who it is as it tells the owner of the connection.
        auto* mm = juce::MessageManager::getInstance();
        while (owner.last.isEmpty())
            mm->runDispatchLoopUntil (1);

        const auto start = std::chrono::steady_clock::now();
        const auto switchesBefore = workerIds.size() == 1 ? threadSwitches (workerIds[0]) : -1;

        while (! owner.finished)
        {
            mm->runDispatchLoopUntil (5);
            if (owner.outcome != EngineOutcome::connected && owner.outcome != EngineOutcome::erasing
                && owner.outcome != EngineOutcome::programming && owner.outcome != EngineOutcome::verificationPassed)
            {
                std::fprintf (stderr, "transfer failed: %s\n", owner.last.toRawUTF8());
                std::exit (1);
            }
        }

        Result result { std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count(),
                        workerIds.size() == 1 ? threadCpuMs (workerIds[0]) : -1.0 };

        if (switchesBefore >= 0)
            result.wakeUpsPerSecond = static_cast<double> (threadSwitches (workerIds[0]) - switchesBefore) * 1000.0 / result.wallMs;

        const auto same = virtualunit::compareFlash (1, BinaryData::VT_OST2_A_044_hex, static_cast<size_t> (BinaryData::VT_OST2_A_044_hexSize));
        if (! same.equal)
        {
            std::fprintf (stderr, "flash differs: %s\n", same.difference.c_str());
            std::exit (1);
        }

        return result;
    }
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;

    constexpr double packets = 13429;
    // The model sends a report in the next 1 ms frame and its reply in the frame
    // after: two frames from one packet's write to the next one's.
    constexpr double usbRoundTripMs = 2.0;

    const auto zero = programPart1 ({});
    virtualunit::Config usb;
    usb.usbFrames = true;
    const auto modelled = programPart1 (usb);

    std::printf ("part-1 image, %.0f Program packets\n", packets);
    std::printf ("zero latency:    %8.0f ms in all, %.3f ms per packet (a Program round trip), worker CPU %.1f us per packet, %.0f wake-ups/s\n",
                 zero.wallMs, zero.wallMs / packets, 1000.0 * zero.workerCpuMs / packets, zero.wakeUpsPerSecond);
    std::printf ("full-speed USB:  %8.0f ms in all, %.3f x (packets x %.0f ms round trip), worker CPU %.1f us per packet, %.0f wake-ups/s\n",
                 modelled.wallMs, modelled.wallMs / (packets * usbRoundTripMs), usbRoundTripMs, 1000.0 * modelled.workerCpuMs / packets,
                 modelled.wakeUpsPerSecond);
    return 0;
}
