/*
 * Follows a chain of asynchronous D-Bus calls, each started in the callback of the one before: the
 * session bus, the address of the accessibility bus, a connection to it, then the registry's
 * signals and its list of events. The answer reaches the owner as a bool through onChange. A step
 * that fails ends the chain without a call to onChange. The callbacks carry a raw pointer to the
 * object, so each takes its result first and turns to the object only when there is one.
 */
#include "AtSpiListeners.h"

namespace
{
    const char* const registryName = "org.a11y.atspi.Registry";
    const char* const registryPath = "/org/a11y/atspi/registry";

    // The result of a call, or null: a call cancelled with its caller, which is then
    // gone, or one that failed, leaves the mirror comparing as it always has.
    template <typename Finish>
    auto finish (Finish&& call, GAsyncResult* result)
    {
        // The error is freed unread, since callers go by the null value alone.
        GError* error = nullptr;
        auto* value = call (result, &error);

        if (error != nullptr)
            g_error_free (error);

        return value;
    }
}

// The accessibility bus is found through the session bus, as at-spi2 finds it; a
// connection of its own hears the registry's signals, which the bridge's connection
// keeps to itself.
AtSpiListeners::AtSpiListeners (std::function<void (bool)> onChangeToCall)
    : onChange (std::move (onChangeToCall)),
      cancellable (g_cancellable_new())
{
    g_bus_get (G_BUS_TYPE_SESSION, cancellable, sessionBusReady, this);
}

AtSpiListeners::~AtSpiListeners()
{
    // Cancelling comes first: calls still under way then finish with an error, and their callbacks
    // return before they use self.
    g_cancellable_cancel (cancellable);

    if (session != nullptr)
        g_object_unref (session);

    if (bus != nullptr)
    {
        // A bus implies a subscription, as accessibilityBusReady sets both. This connection was
        // opened for this object and can be closed; the session bus is shared by the process, so
        // only its reference is dropped.
        g_dbus_connection_signal_unsubscribe (bus, subscription);
        g_dbus_connection_close (bus, nullptr, nullptr, nullptr);
        g_object_unref (bus);
    }

    g_object_unref (cancellable);
}

void AtSpiListeners::sessionBusReady (GObject*, GAsyncResult* result, gpointer self)
{
    auto* session = finish ([] (GAsyncResult* r, GError** e) { return g_bus_get_finish (r, e); }, result);

    if (session == nullptr)
        return;

    auto& listeners = *static_cast<AtSpiListeners*> (self);
    g_dbus_connection_call (session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                            G_VARIANT_TYPE ("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, listeners.cancellable, addressReady, self);
    // The reference that came with the result passes to the member, and the destructor gives it
    // back.
    listeners.session = session;
}

void AtSpiListeners::addressReady (GObject* session, GAsyncResult* result, gpointer self)
{
    auto* reply = finish ([session] (GAsyncResult* r, GError** e) { return g_dbus_connection_call_finish (G_DBUS_CONNECTION (session), r, e); },
                          result);

    if (reply == nullptr)
        return;

    const gchar* address = nullptr;
    // The & in the format borrows the string from the reply, so the reply is released only after
    // the address has been handed on.
    g_variant_get (reply, "(&s)", &address);

    auto& listeners = *static_cast<AtSpiListeners*> (self);
    g_dbus_connection_new_for_address (address,
                                       GDBusConnectionFlags (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                                             | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                       nullptr, listeners.cancellable, accessibilityBusReady, self);
    g_variant_unref (reply);
}

void AtSpiListeners::accessibilityBusReady (GObject*, GAsyncResult* result, gpointer self)
{
    auto* connection = finish ([] (GAsyncResult* r, GError** e) { return g_dbus_connection_new_for_address_finish (r, e); }, result);

    if (connection == nullptr)
        return;

    auto& listeners = *static_cast<AtSpiListeners*> (self);
    listeners.bus = connection;
    // With no member named, both signals come to one callback, which tells them apart. Subscribing
    // before asking means that a listener who arrives in between is still heard of.
    listeners.subscription = g_dbus_connection_signal_subscribe (connection, registryName, registryName, nullptr, registryPath,
                                                                 nullptr, G_DBUS_SIGNAL_FLAGS_NONE, registryChanged, self, nullptr);
    listeners.askForEvents();
}

// A new listener is news enough; one that leaves may have been the last.
void AtSpiListeners::registryChanged (GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* member, GVariant*, gpointer self)
{
    auto& listeners = *static_cast<AtSpiListeners*> (self);

    if (g_strcmp0 (member, "EventListenerRegistered") == 0)
        listeners.onChange (true);
    else if (g_strcmp0 (member, "EventListenerDeregistered") == 0)
        listeners.askForEvents();
}

void AtSpiListeners::askForEvents()
{
    g_dbus_connection_call (bus, registryName, registryPath, registryName, "GetRegisteredEvents", nullptr,
                            G_VARIANT_TYPE ("(a(ss))"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable, eventsReady, this);
}

void AtSpiListeners::eventsReady (GObject* bus, GAsyncResult* result, gpointer self)
{
    auto* reply = finish ([bus] (GAsyncResult* r, GError** e) { return g_dbus_connection_call_finish (G_DBUS_CONNECTION (bus), r, e); },
                          result);

    if (reply == nullptr)
        return;

    GVariant* events = g_variant_get_child_value (reply, 0);
    // The reply holds one array of string pairs, and only its length counts: two events give true,
    // an empty array false.
    static_cast<AtSpiListeners*> (self)->onChange (g_variant_n_children (events) > 0);
    g_variant_unref (events);
    g_variant_unref (reply);
}
