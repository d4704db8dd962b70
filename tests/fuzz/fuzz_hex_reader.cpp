#include "FuzzCheck.h"
#include "HexFileReader.h"

#include <algorithm>
#include <vector>

// The first byte sets the record buffer's capacity, around the 21 bytes of the
// longest record the embedded images hold; the rest is the image text.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const int capacity = data[0] % 32;

    HexFileReader reader;
    reader.load (data + 1, size - 1);
    FUZZ_CHECK (reader.rewind());

    constexpr uint8_t guard = 0xA5;
    constexpr int guardSize = 16;
    std::vector<uint8_t> buffer (static_cast<size_t> (capacity + guardSize), guard);

    int calls = 0;
    while (! reader.atEnd())
    {
        const int written = reader.readRecord (buffer.data(), capacity);
        ++calls;

        FUZZ_CHECK (written <= capacity);
        FUZZ_CHECK (std::all_of (buffer.begin() + capacity, buffer.end(), [] (uint8_t b) { return b == guard; }));
        FUZZ_CHECK (reader.linesRead <= calls);
    }

    // Each call consumes one line, the lines load counted.
    FUZZ_CHECK (calls == reader.lineCount);
    FUZZ_CHECK (reader.linesRead <= reader.lineCount);
    return 0;
}
