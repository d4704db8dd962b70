#include "VirtualUnit.h"

#include "Unit.h"

namespace virtualunit
{
    bool Selector::picks (int number) const
    {
        return (first > 0 && number <= first) || (every > 0 && number % every == 0);
    }

    void reset (const Config& config)               { Unit::instance().reset (config); }
    void setPresent (bool present)                  { Unit::instance().setPresent (present); }
    UnitState state()                               { return Unit::instance().state(); }
    std::map<std::uint32_t, std::uint8_t> flash (int bootLoader) { return Unit::instance().flash (bootLoader); }
    Counters counters()                             { return Unit::instance().counters(); }
    std::vector<Event> events()                     { return Unit::instance().events(); }

    FlashComparison compareFlash (int bootLoader, const char* hexText, std::size_t size)
    {
        Flash image;
        std::string error;

        if (! image.loadHexText (hexText, size, error))
            return { false, "the image is not valid: " + error };

        return Unit::instance().compare (bootLoader, image);
    }
}
