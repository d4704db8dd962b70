#include "AccessibilityBridge.h"

#include "AtSpiListeners.h"
#include "AtkMirror.h"
#include "GLibPump.h"

#include <atk-bridge.h>

namespace
{
    // A session bus already there. Without one the bus library would start one of
    // its own (X11's autolaunch), and the accessibility bus and registry with it.
    bool hasSessionBus()
    {
        if (const auto* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
            return true;

        const auto* runtime = std::getenv ("XDG_RUNTIME_DIR");
        return runtime != nullptr && juce::File (juce::String (runtime) + "/bus").exists();
    }
}

class AccessibilityBridge::Impl
{
public:
    Impl()
    {
        if (std::getenv ("NO_AT_BRIDGE") != nullptr || ! hasSessionBus())
            return;

        // The bridge asks ATK for the root as it connects, so the mirror comes first.
        mirror = std::make_unique<AtkMirror>();

        if (atk_bridge_adaptor_init (nullptr, nullptr) != 0)
        {
            mirror.reset();
            return;
        }

        pump = std::make_unique<GLibPump>();

        // With nobody listening, comparing the tree on a timer would cost for nothing.
        listeners = std::make_unique<AtSpiListeners> ([this] (bool listening) { mirror->setListening (listening); });
    }

    ~Impl()
    {
        listeners.reset();

        if (pump != nullptr)
            atk_bridge_adaptor_cleanup();
    }

    void announce (const juce::String& text)
    {
        if (mirror != nullptr)
            mirror->announce (text);
    }

private:
    std::unique_ptr<AtkMirror> mirror;
    std::unique_ptr<GLibPump> pump;
    std::unique_ptr<AtSpiListeners> listeners;
};

AccessibilityBridge::AccessibilityBridge()
    : impl (std::make_unique<Impl>())
{
}

AccessibilityBridge::~AccessibilityBridge() = default;

// ATK 2.46 knows no priorities: every announcement is spoken as it comes.
void AccessibilityBridge::announce (const juce::String& text, juce::AccessibilityHandler::AnnouncementPriority)
{
    impl->announce (text);
}
