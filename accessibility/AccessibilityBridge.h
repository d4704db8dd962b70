#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Puts the program's windows on the desktop's accessibility bus, and says what
// the program announces, so that a screen reader follows the update.
// - Linux (AccessibilityBridgeLinux.cpp): JUCE has no backend there. Each accessibility
//   handler is mirrored as an ATK object (AtkMirror), which at-spi2's ATK bridge
//   puts on the bus; GLib's main context runs from the message loop (GLibPump).
//   Without a session bus, or with NO_AT_BRIDGE set, nothing starts and nothing waits.
// - Windows (AccessibilityBridgeWindows.cpp): JUCE's UI Automation backend does
//   all of it; announcements go to it.
class AccessibilityBridge final
{
public:
    AccessibilityBridge();
    ~AccessibilityBridge();

    void announce (const juce::String& text, juce::AccessibilityHandler::AnnouncementPriority);

private:
    class Impl;
    std::unique_ptr<Impl> impl;

    AccessibilityBridge (const AccessibilityBridge&) = delete;
    AccessibilityBridge& operator= (const AccessibilityBridge&) = delete;
};
