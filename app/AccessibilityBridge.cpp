#include "AccessibilityBridge.h"

#include "AtkMirror.h"
#include "GLibPump.h"

#include <atk-bridge.h>

class AccessibilityBridge::Impl
{
public:
    Impl()
    {
        if (std::getenv ("NO_AT_BRIDGE") != nullptr)
            return;

        // The bridge asks ATK for the root as it connects, so the mirror comes first.
        mirror = std::make_unique<AtkMirror>();

        if (atk_bridge_adaptor_init (nullptr, nullptr) != 0)
        {
            mirror.reset();
            return;
        }

        pump = std::make_unique<GLibPump>();
    }

    ~Impl()
    {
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
