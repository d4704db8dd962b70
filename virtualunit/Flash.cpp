/*
 * Turns Intel HEX text or single binary records into a sparse memory image and compares two such
 * images. Text is cut into lines and each line into bytes, which then pass the same record check
 * as binary records, so both routes end in one write function. Order matters: an address record
 * sets the base for the data records after it, until the next address record or an erase. The
 * written marks, not the byte values, decide what counts as content when listing, counting or
 * comparing.
 */
#include "Flash.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace virtualunit
{
    namespace
    {
        int hexDigit (char c)
        {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        }

        // A colon and two digits per byte make an odd length; that check also keeps line[i + 1]
        // inside the string. On a bad digit, bytes still holds the pairs read before it, so use it
        // only when true is returned.
        bool lineBytes (const std::string& line, std::vector<std::uint8_t>& bytes)
        {
            if (line.size() < 3 || line[0] != ':' || line.size() % 2 == 0)
                return false;

            for (std::size_t i = 1; i < line.size(); i += 2)
            {
                const auto high = hexDigit (line[i]);
                const auto low = hexDigit (line[i + 1]);

                if (high < 0 || low < 0)
                    return false;

                bytes.push_back (static_cast<std::uint8_t> (high * 16 + low));
            }

            return true;
        }

        std::string describe (std::uint32_t address, const char* what)
        {
            char text[96];
            std::snprintf (text, sizeof (text), "address 0x%08X: %s", address, what);
            return text;
        }
    }

    bool Flash::applyRecord (const std::uint8_t* record, std::size_t length)
    {
        // The length is tested before record[0] is read. The 5 covers the count, two address
        // bytes, type and checksum, so the code below can index the data by count.
        if (length < 5 || length != record[0] + 5u)
            return false;

        std::uint8_t sum = 0;

        // The checksum brings the sum of all bytes to 0 modulo 256: 02 00 00 04 08 00 F2 adds up
        // to 0x100, which the cast cuts to 0.
        for (std::size_t i = 0; i < length; ++i)
            sum = static_cast<std::uint8_t> (sum + record[i]);

        if (sum != 0)
            return false;

        const auto count = record[0];
        const auto offset = static_cast<std::uint32_t> (record[1] << 8 | record[2]);

        switch (record[3])
        {
            case 0x00:
                // Addresses run on past a 64 KiB boundary: with base 0x08000000 and offset 0xFFFF,
                // the second byte goes to 0x08010000.
                for (std::uint32_t i = 0; i < count; ++i)
                    write (base + offset + i, record[4 + i]);
                return true;

            case 0x01:
                return count == 0;

            case 0x04:
                if (count != 2)
                    return false;
                base = static_cast<std::uint32_t> (record[4] << 8 | record[5]) << 16;
                return true;

            default:
                return false;
        }
    }

    void Flash::write (std::uint32_t address, std::uint8_t value)
    {
        // Programming only clears bits: a byte written again keeps the AND of
        // both values until the next erase.
        auto& page = pages[address / pageSize];
        const auto at = address % pageSize;
        // The first write has to store the value as it is, because data starts at 0 and an AND
        // with that would lose it. Writing 0xF0 and then 0x3C leaves 0x30.
        page.data[at] = page.written[at] ? static_cast<std::uint8_t> (page.data[at] & value) : value;
        page.written.set (at);
    }

    void Flash::erase()
    {
        pages.clear();
        base = 0;
    }

    std::map<std::uint32_t, std::uint8_t> Flash::bytes() const
    {
        std::map<std::uint32_t, std::uint8_t> result;

        for (const auto& [number, page] : pages)
            for (std::uint32_t i = 0; i < pageSize; ++i)
                if (page.written[i])
                    result.emplace (number * pageSize + i, page.data[i]);

        return result;
    }

    std::size_t Flash::size() const
    {
        std::size_t count = 0;

        for (const auto& entry : pages)
            count += entry.second.written.count();

        return count;
    }

    bool Flash::loadHexText (const char* text, std::size_t size, std::string& error)
    {
        std::size_t start = 0;
        int lineNumber = 0;

        while (start < size)
        {
            auto end = start;

            while (end < size && text[end] != '\n')
                ++end;

            std::string line (text + start, end - start);
            // After a last line without a newline this is size + 1, which ends the loop as well.
            start = end + 1;
            ++lineNumber;

            if (! line.empty() && line.back() == '\r')
                line.pop_back();

            if (line.empty())
                continue;

            std::vector<std::uint8_t> bytes;

            // Records applied before a bad one stay in the flash, so a failed load can leave it
            // partly filled.
            if (! lineBytes (line, bytes) || ! applyRecord (bytes.data(), bytes.size()))
            {
                error = "line " + std::to_string (lineNumber) + " is not a well-formed record";
                return false;
            }
        }

        return true;
    }

    std::string Flash::firstDifference (const Flash& expected) const
    {
        auto have = pages.begin();
        auto want = expected.pages.begin();

        // Both page lists in address order; a page that only one side has
        // stands against an unwritten page on the other.
        while (have != pages.end() || want != expected.pages.end())
        {
            // The lowest page number not yet compared; the end tests come first so that no end
            // iterator is read. With pages 2 and 5 here and only 5 expected, the first round takes
            // 2 with imagePage null, and only the side that has the page moves on.
            const auto number = want == expected.pages.end() ? have->first
                              : have == pages.end()          ? want->first
                                                             : std::min (have->first, want->first);
            const Page* flashPage = have != pages.end() && have->first == number ? &(have++)->second : nullptr;
            const Page* imagePage = want != expected.pages.end() && want->first == number ? &(want++)->second : nullptr;

            if (flashPage != nullptr && imagePage != nullptr
                && flashPage->written == imagePage->written && flashPage->data == imagePage->data)
                continue;

            for (std::uint32_t i = 0; i < pageSize; ++i)
            {
                const auto address = number * pageSize + i;
                const auto written = flashPage != nullptr && flashPage->written[i];
                const auto inImage = imagePage != nullptr && imagePage->written[i];

                if (written && ! inImage)
                    return describe (address, "written, but not in the image");

                if (inImage && ! written)
                    return describe (address, "in the image, but not written");

                // The two returns above leave only bytes that both sides have or both lack, so
                // written also means that imagePage is not null.
                if (written && flashPage->data[i] != imagePage->data[i])
                {
                    char text[64];
                    std::snprintf (text, sizeof (text), "holds 0x%02X, the image has 0x%02X", flashPage->data[i], imagePage->data[i]);
                    return describe (address, text);
                }
            }
        }

        return {};
    }
}
