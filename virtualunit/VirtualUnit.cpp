/*
 * Passes the control calls on to the bus, which resets the whole set of units, or to the one unit
 * it finds under the given number. The unit is looked up anew in each call and no pointer is kept
 * between calls, so a number without a unit must be caught here as null.
 */
#include "VirtualUnit.h"

#include "Bus.h"

namespace virtualunit
{
    bool Selector::picks (int number) const
    {
        // The test on every also keeps the modulo from dividing by zero. With first 2 and every 5,
        // numbers 1, 2, 5 and 10 are picked, but 3 is not.
        return (first > 0 && number <= first) || (every > 0 && number % every == 0);
    }

    void reset (const Config& config)                { Bus::instance().reset ({ config }); }
    void reset (const std::vector<Config>& units)    { Bus::instance().reset (units); }

    void setPresent (bool present, int unit)
    {
        if (auto* u = Bus::instance().unit (unit))
            u->setPresent (present);
    }

    UnitState state (int unit)
    {
        auto* u = Bus::instance().unit (unit);
        return u != nullptr ? u->state() : UnitState::Absent;
    }

    std::map<std::uint32_t, std::uint8_t> flash (int bootLoader, int unit)
    {
        auto* u = Bus::instance().unit (unit);
        return u != nullptr ? u->flash (bootLoader) : std::map<std::uint32_t, std::uint8_t> {};
    }

    Counters counters (int unit)
    {
        auto* u = Bus::instance().unit (unit);
        return u != nullptr ? u->counters() : Counters {};
    }

    std::vector<Event> events (int unit)
    {
        auto* u = Bus::instance().unit (unit);
        return u != nullptr ? u->events() : std::vector<Event> {};
    }

    FlashComparison compareFlash (int bootLoader, const char* hexText, std::size_t size, int unit)
    {
        auto* u = Bus::instance().unit (unit);

        if (u == nullptr)
            return { false, "there is no unit " + std::to_string (unit) };

        Flash image;
        std::string error;

        // A text that fails to parse counts as a difference, with the parser's error in it, and
        // the flash is not looked at.
        if (! image.loadHexText (hexText, size, error))
            return { false, "the image is not valid: " + error };

        return u->compare (bootLoader, image);
    }
}
