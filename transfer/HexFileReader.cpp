#include "HexFileReader.h"

namespace
{
    int hexValue (uint8_t c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
}

// Lines end as juce::InputStream::readNextLine ends them: at LF, at CR or CR LF,
// and at a zero byte. The bytes are taken as they are, never decoded as text, so
// that no byte outside ASCII can pass for a hex digit.
HexFileReader::Line HexFileReader::nextLine()
{
    const auto* data = static_cast<const uint8_t*> (stream->getData());
    const auto size = stream->getDataSize();
    auto pos = static_cast<size_t> (stream->getPosition());

    const Line line { data + pos, 0 };
    size_t length = 0;

    while (pos < size)
    {
        const auto c = data[pos++];

        if (c == 0 || c == '\n')
            break;

        if (c == '\r')
        {
            if (pos < size && data[pos] == '\n')
                ++pos;
            break;
        }

        ++length;
    }

    stream->setPosition (static_cast<juce::int64> (pos));
    return { line.bytes, length };
}

void HexFileReader::load (const void* data, size_t size)
{
    stream.reset();
    stream = std::make_unique<juce::MemoryInputStream> (data, size, false);

    lineCount = 0;
    while (! stream->isExhausted())
    {
        nextLine();
        ++lineCount;
    }
}

bool HexFileReader::rewind()
{
    if (stream == nullptr)
        return false;

    linesRead = 0;
    stream->setPosition (0);
    return true;
}

bool HexFileReader::atEnd() const
{
    return stream == nullptr || stream->isExhausted();
}

uint16_t HexFileReader::readRecord (uint8_t* destination, int capacity)
{
    if (atEnd())
        return 0;

    const auto line = nextLine();

    if (line.length == 0 || line.bytes[0] != ':')
        return 0;

    const auto byteCount = (line.length - 1) / 2;   // a single digit left over is ignored
    if (byteCount > static_cast<size_t> (capacity))
        return 0;

    for (size_t i = 0; i < byteCount; ++i)
    {
        const auto high = hexValue (line.bytes[1 + 2 * i]);
        const auto low  = hexValue (line.bytes[2 + 2 * i]);

        if (high < 0 || low < 0)
            return 0;

        destination[i] = static_cast<uint8_t> ((high << 4) | low);
    }

    ++linesRead;
    return static_cast<uint16_t> (byteCount);
}
