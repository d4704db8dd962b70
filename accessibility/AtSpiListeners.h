#pragma once

#include <gio/gio.h>
#include <juce_core/juce_core.h>

#include <functional>

// Tells whether any assistive technology listens on the desktop's accessibility
// bus. Its registry keeps the events that screen readers and other tools have
// asked for, and says when one is added or taken away: an empty list means that
// nobody hears what the program tells. Answers come on GLib's main context.
class AtSpiListeners final
{
public:
    explicit AtSpiListeners (std::function<void (bool listening)> onChange);
    ~AtSpiListeners();

private:
    static void sessionBusReady (GObject*, GAsyncResult*, gpointer);
    static void addressReady (GObject*, GAsyncResult*, gpointer);
    static void accessibilityBusReady (GObject*, GAsyncResult*, gpointer);
    static void registryChanged (GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* member, GVariant*, gpointer);
    static void eventsReady (GObject*, GAsyncResult*, gpointer);

    void askForEvents();

    std::function<void (bool)> onChange;
    GCancellable* cancellable;
    GDBusConnection* session = nullptr;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AtSpiListeners)
};
