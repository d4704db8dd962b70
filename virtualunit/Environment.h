#pragma once

#include "VirtualUnit.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace virtualunit
{
    // What the preloaded form takes from its VIRTUAL_UNIT_* environment variables.
    struct PreloadSettings
    {
        Config config;
        std::string plugFile;                   // the unit is on the bus only while this file exists
        std::string recordFile;                 // where the text record goes
        std::array<std::string, 2> imageFiles;  // the .hex images the two flashes are compared with
    };

    // Looks a variable up by name; null when it is not set.
    using Lookup = std::function<const char* (const char* name)>;

    // Reads every variable over the defaults. A value that does not parse is
    // left at its default and described in warnings.
    PreloadSettings readEnvironment (const Lookup& lookup, std::vector<std::string>& warnings);
}
