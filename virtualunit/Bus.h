#pragma once

#include "Unit.h"

#include <hidapi.h>

#include <memory>
#include <mutex>
#include <vector>

namespace virtualunit
{
    // The simulated units on the bus, numbered from 1, one unit by default. Each
    // unit keeps its own lock; the bus's own lock guards only the list. A unit
    // is never destroyed, so that a handle on it may still be passed in after a
    // reset: the units that a reset leaves out stay, absent and unlisted.
    class Bus final
    {
    public:
        // Never destroyed, so that hidapi calls during process exit still work.
        static Bus& instance();

        // Sets up these units afresh; every old handle dies.
        void reset (const std::vector<Config>& configs);

        // The unit with this number, or null when the last reset set up none such.
        Unit* unit (int number);

        // The units set up, in order.
        std::vector<Unit*> units();

        // The unit a handle was opened on, or null when it is no open handle.
        Unit* owner (const hid_device* device);

        // The entries of every unit on the bus, unit 1 first.
        hid_device_info* enumerate (unsigned short vendor, unsigned short product);

        hid_device* open (const char* path);

        // hid_exit belongs to the process, not to a unit: unit 1 counts it.
        void countExit();

        // The sum over all units, so that a change on any of them shows.
        Unit::Revisions revisions();

    private:
        Bus();

        std::vector<Unit*> snapshot (bool leftOutToo);

        std::mutex lock;
        std::vector<std::unique_ptr<Unit>> all;     // grows, never shrinks
        std::size_t inUse = 1;                      // the first inUse of them are set up

        Bus (const Bus&) = delete;
        Bus& operator= (const Bus&) = delete;
    };
}
