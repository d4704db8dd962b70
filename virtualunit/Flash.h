#pragma once

#include <array>
#include <bitset>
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
    //
    // The memory is kept in pages of 4 KiB, each made on the first write into
    // it, with a mark for every byte written: the images fill a few hundred
    // kilobytes in long stretches of a 4 GiB address space, and a byte never
    // written must stay apart from a written one of any value.
    class Flash final
    {
    public:
        // Returns false, writing nothing, for a record that is not well formed:
        // wrong length, bad checksum or a type other than 00, 01 and 04.
        bool applyRecord (const std::uint8_t* record, std::size_t length);

        void erase();

        // Every written byte, address to byte. It is built on each call, for
        // tests and inspection of small flashes.
        std::map<std::uint32_t, std::uint8_t> bytes() const;

        // The number of bytes written.
        std::size_t size() const;

        // Fills an empty flash from Intel HEX text; on failure error names the line.
        bool loadHexText (const char* text, std::size_t size, std::string& error);

        // The first difference from an expected flash, empty when they are equal.
        std::string firstDifference (const Flash& expected) const;

    private:
        static constexpr std::uint32_t pageSize = 4096;

        struct Page
        {
            std::array<std::uint8_t, pageSize> data {};   // unwritten bytes stay 0, so equal pages compare equal
            std::bitset<pageSize> written;
        };

        void write (std::uint32_t address, std::uint8_t value);

        std::map<std::uint32_t, Page> pages;   // by address / pageSize
        std::uint32_t base = 0;
    };
}
