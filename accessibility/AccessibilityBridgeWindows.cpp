/*
 * Passes each announcement to JUCE with its priority; impl stays null, its empty class being
 * defined for unique_ptr's destructor.
 */
#include "AccessibilityBridge.h"

class AccessibilityBridge::Impl
{
};

AccessibilityBridge::AccessibilityBridge() = default;
AccessibilityBridge::~AccessibilityBridge() = default;

void AccessibilityBridge::announce (const juce::String& text, juce::AccessibilityHandler::AnnouncementPriority priority)
{
    juce::AccessibilityHandler::postAnnouncement (text, priority);
}
