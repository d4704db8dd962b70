#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace virtualunit
{
    // The memory of one boot loader, filled from Intel HEX records in their byte
    // form (count, address high, address low, type, data, checksum). Data
    // records (type 00) land at the address they name plus the base set by the
    // last extended-linear-address record (type 04); end-of-file (01) writes
    // nothing. Both the simulated unit and the image it is compared with are
    // filled this way.
    class Flash final
    {
    public:
        // Returns false, writing nothing, for a record that is not well formed:
        // wrong length, bad checksum or a type other than 00, 01 and 04.
        bool applyRecord (const std::uint8_t* record, std::size_t length);

        void erase();

        const std::map<std::uint32_t, std::uint8_t>& bytes() const { return memory; }

        // Fills an empty flash from Intel HEX text; on failure error names the line.
        bool loadHexText (const char* text, std::size_t size, std::string& error);

        // The first difference from an expected flash, empty when they are equal.
        std::string firstDifference (const Flash& expected) const;

    private:
        std::map<std::uint32_t, std::uint8_t> memory;
        std::uint32_t base = 0;
    };
}
