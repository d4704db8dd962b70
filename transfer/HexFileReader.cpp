#include "HexFileReader.h"

void HexFileReader::load (const void* data, size_t size)
{
    stream.reset();
    stream = std::make_unique<juce::MemoryInputStream> (data, size, false);

    lineCount = 0;
    while (! stream->isExhausted())
    {
        stream->readNextLine();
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

    line = stream->readNextLine();

    if (! line.startsWithChar (':'))
        return 0;

    const int byteCount = (line.length() - 1) / 2;   // a single digit left over is ignored
    if (byteCount > capacity)
        return 0;

    for (int i = 0; i < byteCount; ++i)
    {
        const auto high = juce::CharacterFunctions::getHexDigitValue (line[1 + 2 * i]);
        const auto low  = juce::CharacterFunctions::getHexDigitValue (line[2 + 2 * i]);

        if (high < 0 || low < 0)
            return 0;

        destination[i] = static_cast<uint8_t> ((high << 4) | low);
    }

    ++linesRead;
    return static_cast<uint16_t> (byteCount);
}
