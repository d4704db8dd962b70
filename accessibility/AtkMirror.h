#pragma once

#include "AtkAccessible.h"

#include <map>
#include <set>

typedef struct _XDisplay Display;

// Mirrors the accessibility handlers of the program's windows as ATK objects
// under one application object, and tells ATK what changes: JUCE sends no
// accessibility events on Linux, so the mirror compares the tree with what it
// last told, on a short timer, when the focus moves and before each
// announcement, or, while nobody listens, when its tree is read. It also hands
// every key pressed in the windows to ATK's key listeners, through which a screen
// reader hears its own commands. It stands
// in for ATK's toolkit (AtkUtil): there is one at a time, on the message thread.
class AtkMirror final : private juce::Timer,
                        private juce::FocusChangeListener,
                        private juce::KeyListener
{
public:
    AtkMirror();
    ~AtkMirror() override;

    AtkObject* getRoot() const   { return root; }

    // Brings the ATK objects up to date with the handlers, telling ATK each change.
    void synchronise();

    // Whether anyone listens to what the mirror tells; until told otherwise, someone
    // does. While nobody listens the mirror compares nothing on its timer, only when
    // the bus reads which objects hold which, so that a reader that asks without
    // listening still finds the tree as it is.
    void setListening (bool);

    // Shows the text as a new notification in the window in use: ATK's announcement
    // signal carries it too, but screen readers speak a notification as it shows.
    void announce (const juce::String& text);

    //==============================================================================
    // ATK's toolkit calls, answered by the mirror of the moment.
    static AtkObject* rootOfCurrent();
    static guint addGlobalListener (GSignalEmissionHook, const gchar* eventType);
    static guint addKeyListener (AtkKeySnoopFunc, gpointer);
    static void removeKeyListener (guint);

private:
    //==============================================================================
    void timerCallback() override;
    static void childrenRead();
    void globalFocusChanged (juce::Component*) override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    bool keyStateChanged (bool isKeyDown, juce::Component*) override;

    AtkObject* objectFor (juce::Component&);
    std::vector<AtkObject*> windows();
    void synchroniseTree (AtkObject*);
    void synchroniseProperties (AtkObject*);
    void synchroniseChildren (AtkObject* parent, const std::vector<AtkObject*>& now);
    void synchroniseFocus();
    void retellMissed();
    void dropVanished();
    void drop (AtkObject*);

    // A key as the keyboard gives it: the keysym and the key code of the key pressed.
    struct Key
    {
        unsigned long keysym = 0;
        int keycode = 0;
        juce::juce_wchar character = 0;
    };

    void hearKeysOf (juce::Component& window);
    void readModifierKeys();
    bool isFirstToHear (juce::Component* origin) const;
    Key physicalKey (int juceKeyCode, juce::juce_wchar) const;
    bool deliverKey (const Key&, gint type);

    //==============================================================================
    AtkObject* root;
    std::map<juce::Component*, AtkObject*> objects;   // each holds one reference
    std::vector<AtkObject*> notifications;            // the latest last; each holds one reference
    AtkObject* focused = nullptr;
    bool listening = true;
    bool synchronising = false;
    juce::uint32 lastSynchronised = 0;

    // What was told before the bridge listened, to tell it again.
    struct
    {
        std::vector<AtkObject*> windows;
        AtkObject* focus = nullptr;
    } missed;

    std::set<juce::Component*> listenedTo;
    std::map<int, Key> keysDown;   // by JUCE's key code: JUCE reports a release only as a change of key state
    Display* display;              // the keyboard's key codes, and the modifier keys pressed in the windows
    std::set<unsigned long> keysHeardIn;   // the X windows whose keys the mirror's connection hears

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AtkMirror)
};
