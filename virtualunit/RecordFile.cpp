/*
 * Turns the state of the units on the bus into key=value text and keeps a file in step with it.
 * update() compares the bus's revision counts with those of the last write to decide whether to
 * rewrite, while write() rewrites regardless. Both take the revisions before the text is built,
 * and writeLocked() remembers them together with the time. A change that lands while the text is
 * being built therefore still differs from what is remembered, and a later update() picks it up.
 */
#include "RecordFile.h"

#include <filesystem>
#include <fstream>

namespace virtualunit
{
    namespace
    {
        constexpr std::chrono::milliseconds programRewriteInterval { 250 };

        const char* stateName (UnitState state)
        {
            switch (state)
            {
                case UnitState::BootLoader1:   return "bootloader1";
                case UnitState::Reenumerating: return "reenumerating";
                case UnitState::BootLoader2:   return "bootloader2";
                case UnitState::Application:   return "application";
                case UnitState::Absent:        return "absent";
            }

            return "";
        }
    }

    RecordFile::RecordFile (std::string recordPath, std::array<std::optional<Flash>, 2> flashImages)
        : path (std::move (recordPath)), images (std::move (flashImages))
    {
    }

    std::string RecordFile::text() const
    {
        const auto units = Bus::instance().units();
        std::string result;

        // The first unit's keys stay bare; index 1 gives the prefix "unit2_".
        for (std::size_t i = 0; i < units.size(); ++i)
            result += unitText (*units[i], i == 0 ? std::string {} : "unit" + std::to_string (i + 1) + "_");

        return result;
    }

    std::string RecordFile::unitText (Unit& unit, const std::string& prefix) const
    {
        std::string result;

        for (int number = 1; number <= 2; ++number)
        {
            const auto& image = images[static_cast<std::size_t> (number - 1)];
            const char* status = "unknown";

            // Emptiness is tested first, so a flash with nothing in it reads "empty" whether or
            // not there is an image to compare with.
            if (unit.flashSize (number) == 0)
                status = "empty";
            else if (image)
                status = unit.compare (number, *image).equal ? "match" : "mismatch";

            result += prefix + "flash" + std::to_string (number) + "=" + status + "\n";
        }

        const auto counts = unit.counters();
        result += prefix + "violations=" + std::to_string (counts.violations) + "\n";
        result += prefix + "writes=" + std::to_string (counts.writes) + "\n";
        result += prefix + "opens=" + std::to_string (counts.opens) + "\n";
        result += prefix + "closes=" + std::to_string (counts.closes) + "\n";
        result += prefix + "state=" + stateName (unit.state()) + "\n";
        return result;
    }

    void RecordFile::update()
    {
        const auto revisions = Bus::instance().revisions();
        std::lock_guard<std::mutex> guard (lock);

        const bool major = revisions.major != written.major;
        // A change that comes 100 ms after the last write is passed over here, but written.any
        // stays behind, so the first update() at 250 ms or later writes it.
        const bool programmed = revisions.any != written.any
                                && std::chrono::steady_clock::now() - writtenAt >= programRewriteInterval;

        if (major || programmed)
            writeLocked (revisions);
    }

    void RecordFile::write()
    {
        const auto revisions = Bus::instance().revisions();
        std::lock_guard<std::mutex> guard (lock);
        writeLocked (revisions);
    }

    // Written aside and renamed, so that a reader never sees half a record.
    // std::filesystem's rename replaces an existing record on Windows as well,
    // where the C library's refuses to.
    void RecordFile::writeLocked (Unit::Revisions revisions)
    {
        const auto temporary = path + ".tmp";

        {
            std::ofstream out (temporary, std::ios::trunc);
            out << text();
        }

        // A failed rename is not reported; the revisions below are remembered all the same, so the
        // next try waits for a new change or a call of write().
        std::error_code ignored;
        std::filesystem::rename (temporary, path, ignored);
        written = revisions;
        writtenAt = std::chrono::steady_clock::now();
    }
}
