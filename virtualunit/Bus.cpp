#include "Bus.h"

namespace virtualunit
{
    Bus& Bus::instance()
    {
        static Bus* bus = new Bus;
        return *bus;
    }

    Bus::Bus()
    {
        all.push_back (std::make_unique<Unit> (1));
    }

    void Bus::reset (const std::vector<Config>& configs)
    {
        std::lock_guard<std::mutex> guard (lock);

        while (all.size() < configs.size())
            all.push_back (std::make_unique<Unit> (static_cast<int> (all.size()) + 1));

        Config absent;
        absent.present = false;

        for (std::size_t i = 0; i < all.size(); ++i)
            all[i]->reset (i < configs.size() ? configs[i] : absent);

        inUse = configs.size();
    }

    Unit* Bus::unit (int number)
    {
        std::lock_guard<std::mutex> guard (lock);
        return number >= 1 && static_cast<std::size_t> (number) <= inUse ? all[static_cast<std::size_t> (number - 1)].get() : nullptr;
    }

    std::vector<Unit*> Bus::units()
    {
        return snapshot (false);
    }

    // Among all units, set up or not: a handle on a unit that a reset left out
    // is dead, but still to be closed.
    Unit* Bus::owner (const hid_device* device)
    {
        for (auto* u : snapshot (true))
            if (u->owns (device))
                return u;

        return nullptr;
    }

    hid_device_info* Bus::enumerate (unsigned short vendor, unsigned short product)
    {
        hid_device_info* first = nullptr;
        hid_device_info** next = &first;

        for (auto* u : units())
        {
            if ((*next = u->enumerate (vendor, product)) != nullptr)
                next = &(*next)->next;
        }

        return first;
    }

    hid_device* Bus::open (const char* path)
    {
        for (auto* u : units())
            if (auto* device = u->open (path))
                return device;

        return nullptr;
    }

    void Bus::countExit()
    {
        snapshot (true).front()->countExit();
    }

    // A reset shows too, on the units that it leaves out.
    Unit::Revisions Bus::revisions()
    {
        Unit::Revisions sum;

        for (auto* u : snapshot (true))
        {
            const auto r = u->revisions();
            sum.any += r.any;
            sum.major += r.major;
        }

        return sum;
    }

    // The units are called without the bus's lock, which guards only the list.
    std::vector<Unit*> Bus::snapshot (bool leftOutToo)
    {
        std::lock_guard<std::mutex> guard (lock);
        std::vector<Unit*> result;

        for (std::size_t i = 0; i < (leftOutToo ? all.size() : inUse); ++i)
            result.push_back (all[i].get());

        return result;
    }
}
