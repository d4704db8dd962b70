#include "Flash.h"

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
        if (length < 5 || length != record[0] + 5u)
            return false;

        std::uint8_t sum = 0;

        for (std::size_t i = 0; i < length; ++i)
            sum = static_cast<std::uint8_t> (sum + record[i]);

        if (sum != 0)
            return false;

        const auto count = record[0];
        const auto offset = static_cast<std::uint32_t> (record[1] << 8 | record[2]);

        switch (record[3])
        {
            case 0x00:
                for (std::uint32_t i = 0; i < count; ++i)
                    memory[base + offset + i] = record[4 + i];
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

    void Flash::erase()
    {
        memory.clear();
        base = 0;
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
            start = end + 1;
            ++lineNumber;

            if (! line.empty() && line.back() == '\r')
                line.pop_back();

            if (line.empty())
                continue;

            std::vector<std::uint8_t> bytes;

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
        auto have = memory.begin();
        auto want = expected.memory.begin();

        for (; have != memory.end() && want != expected.memory.end(); ++have, ++want)
        {
            if (have->first < want->first)
                return describe (have->first, "written, but not in the image");

            if (want->first < have->first)
                return describe (want->first, "in the image, but not written");

            if (have->second != want->second)
            {
                char text[64];
                std::snprintf (text, sizeof (text), "holds 0x%02X, the image has 0x%02X", have->second, want->second);
                return describe (have->first, text);
            }
        }

        if (have != memory.end())
            return describe (have->first, "written, but not in the image");

        if (want != expected.memory.end())
            return describe (want->first, "in the image, but not written");

        return {};
    }
}
