#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

// A system bus for this process alone: while the object lives,
// DBUS_SYSTEM_BUS_ADDRESS names a socket in a folder of its own. Behind the
// socket there is nothing at all, a listener that never says a word, a bus
// daemon with no logind on it, or a bus daemon with dbusmock's stand-in for
// logind, which answers Inhibit with a pipe and lists the inhibitor until the
// caller's end of the pipe is closed.
// DBUS_SESSION_BUS_ADDRESS names a session bus of its own as well, so that no
// test reaches the desktop it runs on: nothing, or a bus daemon with a stand-in
// for the desktop portal (portal_mock.py).
class PrivateSystemBus final
{
public:
    enum class Peer { nothing, silentListener, busWithoutLogind, logind };
    enum class Portal { absent, present };

    // Returns once the peers answer, or after 10 s; see isUp.
    explicit PrivateSystemBus (Peer peer, Portal portal = Portal::absent);
    ~PrivateSystemBus();

    bool isUp() const noexcept       { return up; }
    bool hasPortal() const noexcept  { return portal == Portal::present; }

    // "what who why mode" of each inhibitor the stand-in holds. A failed query
    // is a test failure, never an empty list.
    std::vector<std::string> inhibitors() const;

    // Inhibit calls the stand-in has received.
    int inhibitCalls() const;

    // "window flags reason" of each inhibition the portal's stand-in holds; as above.
    std::vector<std::string> portalInhibitions() const;

private:
    Portal portal;
    std::filesystem::path folder;
    int listener = -1;
    std::vector<pid_t> children;
    bool up = false;

    PrivateSystemBus (const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator= (const PrivateSystemBus&) = delete;
};
