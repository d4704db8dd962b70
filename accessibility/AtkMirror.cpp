#include "AtkMirror.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace
{
    constexpr int keyPressEvent = KeyPress;
    constexpr int keyReleaseEvent = KeyRelease;
}

// Xlib's event names would hide JUCE's class of the same name.
#undef KeyPress
#undef KeyRelease

namespace
{
    using AtkAccessible::bit;
    using AtkAccessible::nodeOf;

    AtkMirror* current = nullptr;
    guint (*atkAddGlobalListener) (GSignalEmissionHook, const gchar*) = nullptr;
    std::map<guint, std::pair<AtkKeySnoopFunc, gpointer>> keyListeners;
    guint lastKeyListener = 0;

    constexpr int syncPeriodMs = 50;             // changes reach the bus well within 100 ms
    constexpr size_t notificationsKept = 8;      // a screen reader may still be reading the latest few

    // States told with their own events, or not at all.
    constexpr uint64_t focusStates = bit (ATK_STATE_FOCUSED);

    bool contains (const std::vector<AtkObject*>& list, AtkObject* object)
    {
        return std::find (list.begin(), list.end(), object) != list.end();
    }

    // A component that only lays others out says nothing: it is left off the bus.
    bool isLayoutOnly (const juce::AccessibilityHandler& h)
    {
        using Type = juce::AccessibilityActionType;
        const auto& actions = h.getActions();

        return (h.getRole() == juce::AccessibilityRole::group || h.getRole() == juce::AccessibilityRole::unspecified)
               && h.getTitle().isEmpty() && h.getDescription().isEmpty()
               && h.getValueInterface() == nullptr && h.getTextInterface() == nullptr
               && ! actions.contains (Type::press) && ! actions.contains (Type::toggle) && ! actions.contains (Type::showMenu);
    }

    void emitChildrenChanged (AtkObject* parent, const char* detail, size_t index, AtkObject* child)
    {
        g_signal_emit_by_name (parent, (juce::String ("children-changed::") + detail).toRawUTF8(), (guint) index, child);
    }

    //==============================================================================
    // JUCE's key codes on Linux: X's keysym for characters, and the low byte of
    // X's keysym with this bit for the keys of the 0xff00 page.
    constexpr int extendedKeyModifier = 0x10000000;

    unsigned long keysymOf (int keyCode)
    {
        if ((keyCode & extendedKeyModifier) != 0)
            return 0xff00 | (unsigned long) (keyCode & 0xff);

        if (keyCode == '\t' || keyCode == '\r' || keyCode == 0x1b || keyCode == '\b')
            return 0xff00 | (unsigned long) keyCode;

        // Latin-1 keysyms are the characters themselves; other characters are 0x01000000 on.
        return keyCode < 0x100 ? (unsigned long) keyCode : 0x01000000 | (unsigned long) keyCode;
    }

    guint modifierStateOf (juce::ModifierKeys modifiers)
    {
        return (modifiers.isShiftDown() ? ShiftMask : 0u)
             | (modifiers.isCtrlDown() ? ControlMask : 0u)
             | (modifiers.isAltDown() ? Mod1Mask : 0u);
    }

    // JUCE hands on the keypad's keys as their twins on the main keyboard.
    unsigned long mainKeyboardTwinOf (unsigned long keysym)
    {
        if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
            return XK_0 + (keysym - XK_KP_0);

        switch (keysym)
        {
            case XK_KP_Add:       return XK_plus;
            case XK_KP_Subtract:  return XK_hyphen;
            case XK_KP_Divide:    return XK_slash;
            case XK_KP_Multiply:  return XK_asterisk;
            case XK_KP_Enter:     return XK_Return;
            case XK_KP_Insert:    return XK_Insert;
            case XK_KP_Delete:    return XK_Delete;
            case XK_KP_Left:      return XK_Left;
            case XK_KP_Right:     return XK_Right;
            case XK_KP_Up:        return XK_Up;
            case XK_KP_Down:      return XK_Down;
            case XK_KP_Home:      return XK_Home;
            case XK_KP_End:       return XK_End;
            case XK_KP_Page_Up:   return XK_Page_Up;
            case XK_KP_Page_Down: return XK_Page_Down;
            default:              return keysym;
        }
    }

    //==============================================================================
    AtkObject* getRoot()   { return AtkMirror::rootOfCurrent(); }
    const gchar* getToolkitName()   { return "JUCE"; }

    const gchar* getToolkitVersion()
    {
        return JUCE_STRINGIFY (JUCE_MAJOR_VERSION) "." JUCE_STRINGIFY (JUCE_MINOR_VERSION) "." JUCE_STRINGIFY (JUCE_BUILDNUMBER);
    }

    // ATK reads its toolkit from the base class of AtkUtil.
    void standInForToolkit()
    {
        static auto* util = static_cast<AtkUtilClass*> (g_type_class_ref (ATK_TYPE_UTIL));
        util->get_root = getRoot;
        util->get_toolkit_name = getToolkitName;
        util->get_toolkit_version = getToolkitVersion;
        util->add_key_event_listener = AtkMirror::addKeyListener;
        util->remove_key_event_listener = AtkMirror::removeKeyListener;

        if (util->add_global_event_listener != AtkMirror::addGlobalListener)
        {
            atkAddGlobalListener = util->add_global_event_listener;
            util->add_global_event_listener = AtkMirror::addGlobalListener;
        }
    }
}

//==============================================================================
AtkMirror::AtkMirror()
    : root (AtkAccessible::create (AtkNode::Kind::application, nullptr)),
      display (XOpenDisplay (nullptr))
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        nodeOf (root).text = app->getApplicationName();

    jassert (current == nullptr);
    current = this;
    standInForToolkit();
    AtkAccessible::setChildrenReadHook (childrenRead);

    if (display != nullptr)
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (display), [this] (int) { readModifierKeys(); });

    juce::Desktop::getInstance().addFocusChangeListener (this);
    synchronise();
    startTimer (syncPeriodMs);
}

AtkMirror::~AtkMirror()
{
    stopTimer();
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    AtkAccessible::setChildrenReadHook (nullptr);
    current = nullptr;

    if (display != nullptr)
        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (display));

    for (auto& [c, object] : objects)
    {
        if (auto* alive = nodeOf (object).component.getComponent())
            alive->removeKeyListener (this);

        AtkAccessible::markDefunct (object);
        g_object_unref (object);
    }

    for (auto* notification : notifications)
        g_object_unref (notification);

    nodeOf (root).children.clear();
    g_object_unref (root);

    if (display != nullptr)
        XCloseDisplay (display);
}

AtkObject* AtkMirror::rootOfCurrent()
{
    return current != nullptr ? current->root : nullptr;
}

//==============================================================================
void AtkMirror::synchronise()
{
    const juce::ScopedValueSetter<bool> inside (synchronising, true);
    lastSynchronised = juce::Time::getMillisecondCounter();
    retellMissed();

    const AtkAccessible::WindowStatesOnce windowStates;
    dropVanished();
    synchroniseChildren (root, windows());

    for (auto* window : std::vector<AtkObject*> (nodeOf (root).children))
        synchroniseTree (window);

    synchroniseFocus();
}

std::vector<AtkObject*> AtkMirror::windows()
{
    std::vector<AtkObject*> found;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->isVisible())
            if (auto* h = c->getAccessibilityHandler(); h != nullptr && ! h->isIgnored())
            {
                found.push_back (objectFor (*c));
                hearKeysOf (*c);
            }

    return found;
}

AtkObject* AtkMirror::objectFor (juce::Component& c)
{
    if (const auto found = objects.find (&c); found != objects.end())
        return found->second;

    auto* object = AtkAccessible::create (AtkNode::Kind::handler, &c);
    nodeOf (object).told = { AtkAccessible::nameOf (object), AtkAccessible::descriptionOf (object),
                             AtkAccessible::valueOf (object), AtkAccessible::statesOf (object) & ~focusStates };
    objects.emplace (&c, object);

    c.addKeyListener (this);
    listenedTo.insert (&c);
    return object;
}

void AtkMirror::synchroniseTree (AtkObject* object)
{
    synchroniseProperties (object);

    std::vector<AtkObject*> now;

    if (auto* h = AtkAccessible::handlerOf (object))
        for (auto* child : h->getChildren())
            if (! isLayoutOnly (*child))
                now.push_back (objectFor (child->getComponent()));

    for (auto* notification : notifications)
        if (nodeOf (notification).parent == object)
            now.push_back (notification);

    synchroniseChildren (object, now);

    for (auto* child : now)
        if (nodeOf (child).kind == AtkNode::Kind::handler)
            synchroniseTree (child);
}

void AtkMirror::synchroniseProperties (AtkObject* object)
{
    auto& told = nodeOf (object).told;

    if (const auto name = AtkAccessible::nameOf (object); name != told.name)
    {
        told.name = name;
        g_object_notify (G_OBJECT (object), "accessible-name");
    }

    if (const auto description = AtkAccessible::descriptionOf (object); description != told.description)
    {
        told.description = description;
        g_object_notify (G_OBJECT (object), "accessible-description");
    }

    if (const auto value = AtkAccessible::valueOf (object); value != told.value)
    {
        told.value = value;
        g_object_notify (G_OBJECT (object), "accessible-value");
    }

    const auto states = AtkAccessible::statesOf (object) & ~focusStates;
    const auto changed = states ^ (told.states & ~focusStates);
    told.states = states | (told.states & focusStates);

    for (int type = 0; type < ATK_STATE_LAST_DEFINED; ++type)
        if ((changed & bit ((AtkStateType) type)) != 0)
            atk_object_notify_state_change (object, (AtkState) type, (states & bit ((AtkStateType) type)) != 0);

    // A screen reader follows the window in use by these.
    if (ATK_IS_WINDOW (object) && (changed & bit (ATK_STATE_ACTIVE)) != 0)
        g_signal_emit_by_name (object, (states & bit (ATK_STATE_ACTIVE)) != 0 ? "activate" : "deactivate");
}

void AtkMirror::synchroniseChildren (AtkObject* parent, const std::vector<AtkObject*>& now)
{
    auto& children = nodeOf (parent).children;

    for (auto i = children.size(); i-- > 0;)
    {
        auto* child = children[i];

        if (contains (now, child))
            continue;

        children.erase (children.begin() + (std::ptrdiff_t) i);

        if (nodeOf (child).parent == parent)
            nodeOf (child).parent = nullptr;

        emitChildrenChanged (parent, "remove", i, child);

        if (parent == root)
            g_signal_emit_by_name (child, "destroy");
    }

    for (size_t i = 0; i < now.size(); ++i)
    {
        auto* child = now[i];

        if (contains (children, child))
            continue;

        children.insert (children.begin() + (std::ptrdiff_t) juce::jmin (i, children.size()), child);
        nodeOf (child).parent = parent;
        emitChildrenChanged (parent, "add", i, child);

        if (parent == root)
        {
            g_signal_emit_by_name (child, "create");

            // A window may be in use from its first moment.
            if ((nodeOf (child).told.states & bit (ATK_STATE_ACTIVE)) != 0)
                g_signal_emit_by_name (child, "activate");
        }
    }

    children = now;
}

void AtkMirror::synchroniseFocus()
{
    AtkObject* now = nullptr;

    for (auto* window : nodeOf (root).children)
        if (auto* h = AtkAccessible::handlerOf (window))
            if (auto* focus = h->getChildFocus())
                if (const auto found = objects.find (&focus->getComponent()); found != objects.end())
                    now = found->second;

    if (now == focused)
        return;

    if (focused != nullptr)
    {
        nodeOf (focused).told.states &= ~focusStates;
        atk_object_notify_state_change (focused, ATK_STATE_FOCUSED, FALSE);
    }

    focused = now;

    if (focused != nullptr)
    {
        nodeOf (focused).told.states |= focusStates;
        atk_object_notify_state_change (focused, ATK_STATE_FOCUSED, TRUE);
    }
}

void AtkMirror::retellMissed()
{
    for (auto* window : std::exchange (missed.windows, {}))
        if (contains (nodeOf (root).children, window) && (nodeOf (window).told.states & bit (ATK_STATE_ACTIVE)) != 0)
            g_signal_emit_by_name (window, "activate");

    if (auto* focus = std::exchange (missed.focus, nullptr); focus != nullptr && focus == focused)
        atk_object_notify_state_change (focused, ATK_STATE_FOCUSED, TRUE);
}

void AtkMirror::dropVanished()
{
    for (auto entry = objects.begin(); entry != objects.end();)
    {
        if (nodeOf (entry->second).component != nullptr)
        {
            ++entry;
            continue;
        }

        listenedTo.erase (entry->first);
        drop (entry->second);
        entry = objects.erase (entry);
    }
}

// Takes the object off the bus for good and gives up the mirror's reference.
void AtkMirror::drop (AtkObject* object)
{
    if (auto* parent = nodeOf (object).parent)
    {
        auto& siblings = nodeOf (parent).children;
        const auto index = (size_t) (std::find (siblings.begin(), siblings.end(), object) - siblings.begin());
        siblings.erase (siblings.begin() + (std::ptrdiff_t) index);
        emitChildrenChanged (parent, "remove", index, object);

        if (parent == root)
            g_signal_emit_by_name (object, "destroy");
    }

    if (object == focused)
        focused = nullptr;

    // Its children may outlive it: they must not point to it, nor it to them.
    for (auto* child : nodeOf (object).children)
        if (nodeOf (child).parent == object)
            nodeOf (child).parent = nullptr;

    nodeOf (object).children.clear();

    AtkAccessible::markDefunct (object);
    nodeOf (object).told.states = bit (ATK_STATE_DEFUNCT);
    atk_object_notify_state_change (object, ATK_STATE_DEFUNCT, TRUE);
    g_object_unref (object);
}

//==============================================================================
void AtkMirror::announce (const juce::String& text)
{
    if (listening)
        synchronise();   // what the page says now reaches the bus before the announcement

    const auto& shown = nodeOf (root).children;

    if (shown.empty())
        return;

    auto* window = shown.front();

    for (auto* w : shown)
        if ((AtkAccessible::statesOf (w) & bit (ATK_STATE_ACTIVE)) != 0)
            window = w;

    for (auto* earlier : notifications)
    {
        if ((nodeOf (earlier).told.states & bit (ATK_STATE_SHOWING)) != 0)
        {
            nodeOf (earlier).told.states &= ~bit (ATK_STATE_SHOWING);
            atk_object_notify_state_change (earlier, ATK_STATE_SHOWING, FALSE);
        }
    }

    if (notifications.size() == notificationsKept)
    {
        drop (notifications.front());
        notifications.erase (notifications.begin());
    }

    // Each announcement is an object of its own, so that a screen reader still
    // reading the one before reads that one's text.
    auto* notification = AtkAccessible::create (AtkNode::Kind::notification, nullptr);
    auto& n = nodeOf (notification);
    n.text = text;
    n.told.name = text;
    n.told.states = bit (ATK_STATE_ENABLED) | bit (ATK_STATE_VISIBLE);
    notifications.push_back (notification);

    auto& siblings = nodeOf (window).children;
    siblings.push_back (notification);
    n.parent = window;
    emitChildrenChanged (window, "add", siblings.size() - 1, notification);

    n.told.states |= bit (ATK_STATE_SHOWING);
    atk_object_notify_state_change (notification, ATK_STATE_SHOWING, TRUE);
    g_signal_emit_by_name (window, "announcement", text.toRawUTF8());
}

//==============================================================================
void AtkMirror::setListening (bool isListening)
{
    if (isListening == listening)
        return;

    listening = isListening;

    if (listening)
    {
        synchronise();
        startTimer (syncPeriodMs);
    }
    else
    {
        stopTimer();
    }
}

void AtkMirror::timerCallback()
{
    synchronise();
}

// A reader that asks again and again (walking the tree) has it compared once a period.
void AtkMirror::childrenRead()
{
    if (current != nullptr && ! current->listening && ! current->synchronising
        && juce::Time::getMillisecondCounter() - current->lastSynchronised >= (juce::uint32) syncPeriodMs)
        current->synchronise();
}

void AtkMirror::globalFocusChanged (juce::Component*)
{
    if (listening)
        synchronise();
}

//==============================================================================
// The bridge to the bus listens only once the registry has answered it, which
// can be after the window came up in use, with its focus: a screen reader would
// never hear where the user is. What was told before is told again, once, on the
// next pass, when the bridge's listeners are all in place.
guint AtkMirror::addGlobalListener (GSignalEmissionHook listener, const gchar* eventType)
{
    const auto id = atkAddGlobalListener (listener, eventType);

    if (current != nullptr && juce::String (eventType) == "Atk:AtkWindow:activate")
    {
        auto& mirror = *current;
        mirror.missed.windows.clear();

        for (auto* window : nodeOf (mirror.root).children)
            if ((nodeOf (window).told.states & bit (ATK_STATE_ACTIVE)) != 0)
                mirror.missed.windows.push_back (window);

        mirror.missed.focus = mirror.focused;
    }

    return id;
}

guint AtkMirror::addKeyListener (AtkKeySnoopFunc listener, gpointer data)
{
    keyListeners.emplace (++lastKeyListener, std::make_pair (listener, data));
    return lastKeyListener;
}

void AtkMirror::removeKeyListener (guint id)
{
    keyListeners.erase (id);
}

// A key goes up the components from the one with the focus, and every one of
// ours on the way would hear it: the first one hands it on.
bool AtkMirror::isFirstToHear (juce::Component* origin) const
{
    auto* top = origin->getTopLevelComponent();
    auto* target = juce::Component::getCurrentlyFocusedComponent();

    if (target == nullptr || ! (target == top || top->isParentOf (target)))
        target = top;

    if (target->isCurrentlyBlockedByAnotherModalComponent())
        if (auto* modal = juce::Component::getCurrentlyModalComponent())
            target = modal;

    for (auto* c = target; c != nullptr; c = c->getParentComponent())
        if (listenedTo.count (c) != 0)
            return c == origin;

    return false;
}

// A modifier key pressed alone reaches no component: JUCE only keeps the state
// of Shift, Ctrl and Alt, and of Caps Lock not even that. A screen reader's own
// modifier (Caps Lock in Orca's laptop layout) must still be heard going down and
// up, so the mirror's own connection to X hears the windows' keys and hands on the
// modifiers; JUCE hands on all other keys.
void AtkMirror::hearKeysOf (juce::Component& window)
{
    auto* peer = window.getPeer();

    if (display == nullptr || peer == nullptr)
        return;

    const auto handle = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();

    if (! keysHeardIn.insert (handle).second)
        return;

    XSelectInput (display, (Window) handle, KeyPressMask | KeyReleaseMask);
    XFlush (display);
}

void AtkMirror::readModifierKeys()
{
    while (XPending (display) > 0)
    {
        XEvent event;
        XNextEvent (display, &event);

        if (event.type != keyPressEvent && event.type != keyReleaseEvent)
            continue;

        const auto keysym = XkbKeycodeToKeysym (display, (KeyCode) event.xkey.keycode, 0, 0);

        if (IsModifierKey (keysym))
            deliverKey ({ keysym, (int) event.xkey.keycode, 0 },
                        event.type == keyPressEvent ? ATK_KEY_EVENT_PRESS : ATK_KEY_EVENT_RELEASE);
    }
}

bool AtkMirror::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    if (! isFirstToHear (origin))
        return false;

    readModifierKeys();   // a modifier pressed before the key is heard before it

    const auto pressed = physicalKey (key.getKeyCode(), key.getTextCharacter());
    keysDown[key.getKeyCode()] = pressed;
    return deliverKey (pressed, ATK_KEY_EVENT_PRESS);
}

bool AtkMirror::keyStateChanged (bool isKeyDown, juce::Component* origin)
{
    if (isKeyDown || ! isFirstToHear (origin))
        return false;

    readModifierKeys();
    bool consumed = false;

    for (auto key = keysDown.begin(); key != keysDown.end();)
    {
        if (juce::KeyPress::isKeyCurrentlyDown (key->first))
        {
            ++key;
            continue;
        }

        consumed = deliverKey (key->second, ATK_KEY_EVENT_RELEASE) || consumed;
        key = keysDown.erase (key);
    }

    return consumed;
}

// A screen reader tells its commands by the key pressed, and the keypad's keys
// reach JUCE as their twins: the key held down on the keyboard tells which it was.
AtkMirror::Key AtkMirror::physicalKey (int juceKeyCode, juce::juce_wchar character) const
{
    const auto keysym = keysymOf (juceKeyCode);
    Key key { keysym, 0, character };

    if (display == nullptr)
        return key;

    key.keycode = XKeysymToKeycode (display, keysym);

    char down[32] {};
    XQueryKeymap (display, down);

    for (int keycode = 8; keycode < 256; ++keycode)
    {
        if ((down[keycode / 8] & (1 << (keycode % 8))) == 0)
            continue;

        for (int level = 0; level < 2; ++level)
        {
            const auto held = XkbKeycodeToKeysym (display, (KeyCode) keycode, 0, level);

            if (held != NoSymbol && (held == keysym || mainKeyboardTwinOf (held) == keysym))
                return { held, keycode, character };
        }
    }

    return key;
}

// True when a listener (a screen reader's command) took the key for itself.
bool AtkMirror::deliverKey (const Key& key, gint type)
{
    if (keyListeners.empty())
        return false;

    const char* name = XKeysymToString (key.keysym);
    const auto text = key.character >= 0x20 && key.character != 0x7f ? juce::String::charToString (key.character)
                                                                     : juce::String (name != nullptr ? name : "");
    std::string utf8 = text.toStdString();

    AtkKeyEventStruct event {};
    event.type = type;
    event.state = modifierStateOf (juce::ModifierKeys::currentModifiers);
    event.keyval = (guint) key.keysym;
    event.length = (gint) utf8.size();
    event.string = utf8.data();
    event.keycode = (guint16) key.keycode;
    event.timestamp = juce::Time::getMillisecondCounter();

    bool consumed = false;

    for (const auto& [id, listener] : decltype (keyListeners) (keyListeners))
        consumed = listener.first (&event, listener.second) != 0 || consumed;

    return consumed;
}
