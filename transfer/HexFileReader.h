#pragma once

#include <juce_core/juce_core.h>

// Reads an embedded Intel HEX image one line at a time and turns each line into
// the bytes its hex digits spell. It does not interpret the records: the boot
// loader receives every line verbatim and checks them itself.
class HexFileReader final
{
public:
    HexFileReader() = default;

    // Opens a stream on the bytes in place (they must outlive the reader) and
    // counts the image's lines.
    void load (const void* data, size_t size);

    // Back to the first line; false when no image is loaded.
    bool rewind();

    // True when no byte is left, also when no image is loaded.
    bool atEnd() const;

    // Consumes the next line and writes its record bytes to destination.
    // Returns 0 at the end of the image and for a line that is not a record: one
    // without a leading colon, with a byte that is not a hex digit, or with more
    // bytes than capacity.
    uint16_t readRecord (uint8_t* destination, int capacity);

    int32_t lineCount = 0;
    int32_t linesRead = 0;

private:
    struct Line
    {
        const uint8_t* bytes;
        size_t length;      // without its terminator
    };

    Line nextLine();

    std::unique_ptr<juce::MemoryInputStream> stream;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HexFileReader)
};
