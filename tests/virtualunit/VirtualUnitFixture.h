#pragma once

#include "TestHost.h"
#include "VirtualUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

// Two small images: the first with control bytes among its data and an even
// number of lines, the second with an odd number, so that its last Program
// packet carries one record.
inline const std::string testImage1 = ":020000040000FA\n"
                                      ":10000000000102030405060708090A0B0C0D0E0F78\n"
                                      ":04001000010410EEE9\n"
                                      ":020000041FC01B\n"
                                      ":020BF000AABB9E\n"
                                      ":00000001FF\n";

inline const std::string testImage2 = ":020000041D00DD\n"
                                      ":08200000102030405060708098\n"
                                      ":00000001FF\n";

// Starts every test with a fresh unit that re-enumerates quickly.
class VirtualUnitTest : public ::testing::Test
{
protected:
    static constexpr int quickReenumerationMs = 20;

    void SetUp() override { restart(); }

    void restart (virtualunit::Config config = quick())
    {
        host.close();
        virtualunit::reset (config);
    }

    static virtualunit::Config quick()
    {
        virtualunit::Config config;
        config.reenumerationMs = quickReenumerationMs;
        return config;
    }

    // Polls until the boot loader can be opened again; a generous deadline,
    // never spent by a test that passes.
    bool reopen()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (1);

        while (! host.open())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return true;
    }

    // Runs boot loader 1's part: identify, erase, program, ReadCrc.
    void runPart1()
    {
        ASSERT_TRUE (host.open());
        ASSERT_TRUE (host.exchange (identify));
        ASSERT_TRUE (host.exchange (erase));
        ASSERT_TRUE (host.programImage (testImage1));
        ASSERT_TRUE (host.exchange (readCrc, TestHost::Bytes (10, 0)));
    }

    static std::vector<virtualunit::Event> eventsOf (virtualunit::EventKind kind)
    {
        std::vector<virtualunit::Event> found;

        for (const auto& e : virtualunit::events())
            if (e.kind == kind)
                found.push_back (e);

        return found;
    }

    TestHost host;
};
