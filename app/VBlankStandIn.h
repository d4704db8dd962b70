#pragma once

#include <memory>

namespace juce { class Timer; }

// JUCE on Windows hands a window's repaints to Windows when DXGI reports the
// display's vertical blank. Wine 8.0 reports none, so there a window would
// never repaint after its first paint: a timer at the display's pace stands in
// for the vertical blank. On Windows itself, and elsewhere, it does nothing.
class VBlankStandIn final
{
public:
    VBlankStandIn();
    ~VBlankStandIn();

private:
    std::unique_ptr<juce::Timer> timer;

    VBlankStandIn (const VBlankStandIn&) = delete;
    VBlankStandIn& operator= (const VBlankStandIn&) = delete;
};
