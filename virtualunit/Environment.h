#pragma once

#include "VirtualUnit.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace virtualunit
{
    // What the environment says about one unit.
    struct UnitSettings
    {
        Config config;
        std::string plugFile;                   // the unit is on the bus only while this file exists
    };

    // What the preloaded form takes from its VIRTUAL_UNIT_* environment
    // variables. Unit 1 is set by VIRTUAL_UNIT_<NAME>; with VIRTUAL_UNIT_UNITS=2
    // there is a second unit, set by VIRTUAL_UNIT_2_<NAME>. The record and the
    // images are shared.
    struct PreloadSettings
    {
        Config config;                          // unit 1's
        std::string plugFile;                   // unit 1's
        std::optional<UnitSettings> unit2;
        std::string recordFile;                 // where the text record goes
        std::array<std::string, 2> imageFiles;  // the .hex images the two flashes of each unit are compared with

        // Unit 1, then unit 2 when there is one.
        std::vector<UnitSettings> units() const;
    };

    // Looks a variable up by name; null when it is not set.
    using Lookup = std::function<const char* (const char* name)>;

    // Reads every variable over the defaults. A value that does not parse is
    // left at its default and described in warnings.
    PreloadSettings readEnvironment (const Lookup& lookup, std::vector<std::string>& warnings);
}
