#pragma once

#include <atk/atk.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The ATK object that stands on the desktop's accessibility bus for one of
// Tollwick's accessibility handlers, for the application at the root, or for
// the notification that carries announcements. It answers every call from the
// handler as it is at that moment; what the bus was last told is kept here, so
// that the mirror can tell what has changed since.
struct AtkNode
{
    enum class Kind { application, handler, notification };

    Kind kind = Kind::handler;
    juce::Component::SafePointer<juce::Component> component;   // a handler's component
    AtkObject* parent = nullptr;
    std::vector<AtkObject*> children;   // each held by the mirror
    juce::String text;                  // the application's name, or the announcement

    struct Told
    {
        juce::String name, description;
        double value = 0.0;
        uint64_t states = 0;
    };

    Told told;
    juce::String readName, readDescription;   // the strings last handed to ATK, which keeps no copy
};

namespace AtkAccessible
{
    // A new object, with one reference for the caller. A handler's object gets
    // the ATK interfaces its handler has: actions, a value, text; a window's also AtkWindow.
    AtkObject* create (AtkNode::Kind, juce::Component*);

    AtkNode& nodeOf (AtkObject*);
    juce::AccessibilityHandler* handlerOf (AtkObject*);

    // What the bus reads of the object now: its name, its description, its
    // value (for a handler with a value) and its states as a bit set of AtkStateType.
    juce::String nameOf (AtkObject*);
    juce::String descriptionOf (AtkObject*);
    double valueOf (AtkObject*);
    uint64_t statesOf (AtkObject*);

    constexpr uint64_t bit (AtkStateType type) { return uint64_t { 1 } << type; }

    // While one lives, each window's minimised and focused states are read from the
    // X server once, not once for every object in it: a pass over the tree asks for
    // them many times, and each answer costs a round trip.
    class WindowStatesOnce final
    {
    public:
        WindowStatesOnce();
        ~WindowStatesOnce();

        WindowStatesOnce (const WindowStatesOnce&) = delete;
        WindowStatesOnce& operator= (const WindowStatesOnce&) = delete;
    };

    // The handler's component, and with it the object, is gone.
    void markDefunct (AtkObject*);

    // Called as the bus reads an object's children, which the mirror keeps.
    void setChildrenReadHook (void (*)());
}
