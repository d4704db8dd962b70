// Prints what the virtual unit's flash costs in memory during a rehearsed
// update: a unit with both images programmed holds four flashes, its two boot
// loaders' and the two images its record compares them with.
#include "BinaryData.h"
#include "Flash.h"

#include <malloc.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>

int main()
{
    const std::array<std::pair<const char*, int>, 2> images { { { BinaryData::VT_OST2_A_044_hex, BinaryData::VT_OST2_A_044_hexSize },
                                                                { BinaryData::VT_OST2_B_044_hex, BinaryData::VT_OST2_B_044_hexSize } } };
    // Read before the array exists, so that the later subtraction leaves only what the flashes
    // allocated. Whatever a Flash holds inside the object itself lies on the stack and is not
    // counted.
    const auto heapBefore = mallinfo2().uordblks;
    const auto started = std::chrono::steady_clock::now();

    std::array<virtualunit::Flash, 4> flashes;
    std::string error;

    for (std::size_t i = 0; i < flashes.size(); ++i)
    {
        // The index alternates between the images: flashes 0 and 2 get the first, flashes 1 and 3
        // the second. The comparison below relies on this layout.
        const auto& [text, size] = images[i % 2];

        if (! flashes[i].loadHexText (text, static_cast<std::size_t> (size), error))
        {
            std::fprintf (stderr, "image %zu: %s\n", i % 2 + 1, error.c_str());
            return 1;
        }
    }

    const auto filled = std::chrono::steady_clock::now();
    const auto heap = mallinfo2().uordblks - heapBefore;

    for (std::size_t i = 0; i < 2; ++i)
    {
        // Pairs flash 0 with 2 and 1 with 3, which were filled from the same text, so an empty
        // string, meaning no difference, is the only acceptable answer. Equal contents also make
        // this the full-length comparison.
        const auto difference = flashes[i].firstDifference (flashes[i + 2]);

        if (! difference.empty())
        {
            std::fprintf (stderr, "flash %zu: %s\n", i + 1, difference.c_str());
            return 1;
        }
    }

    const auto compared = std::chrono::steady_clock::now();
    const auto ms = [] (auto duration) { return std::chrono::duration<double, std::milli> (duration).count(); };

    std::printf ("heap of the four flashes: %.2f MiB\n", static_cast<double> (heap) / (1024.0 * 1024.0));
    std::printf ("filling them from the images: %.1f ms\n", ms (filled - started));
    std::printf ("comparing both boot loaders with their images: %.1f ms\n", ms (compared - filled));
    return 0;
}
