#pragma once

#include "Bus.h"
#include "Flash.h"

#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

namespace virtualunit
{
    // A small text record of the units for a driver outside the process, one
    // key=value a line:
    //   flash1=match|mismatch|empty|unknown   (unknown: no image to compare with)
    //   flash2=...
    //   violations=N
    //   writes=N
    //   opens=N
    //   closes=N
    //   state=bootloader1|reenumerating|bootloader2|application|absent
    // That is unit 1's; each further unit adds the same lines with its number
    // before the keys (unit2_flash1=...), its flashes compared with the same images.
    class RecordFile final
    {
    public:
        RecordFile (std::string path, std::array<std::optional<Flash>, 2> images);

        // The record as it stands now.
        std::string text() const;

        // Rewrites the file when something notable happened since the last
        // write; Program packets alone rewrite it at most four times a second,
        // since each rewrite compares whole flashes.
        void update();

        // Rewrites the file now.
        void write();

    private:
        // One unit's lines, each key after the prefix.
        std::string unitText (Unit& unit, const std::string& prefix) const;
        void writeLocked (Unit::Revisions revisions);

        const std::string path;
        const std::array<std::optional<Flash>, 2> images;
        std::mutex lock;
        Unit::Revisions written;
        std::chrono::steady_clock::time_point writtenAt;
    };
}
