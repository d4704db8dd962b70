#include "PrivateSystemBus.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
    const char* const logindName = "org.freedesktop.login1";
    const char* const logindPath = "/org/freedesktop/login1";

    struct BusCloser      { void operator() (sd_bus* bus) const             { sd_bus_flush_close_unref (bus); } };
    struct MessageRelease { void operator() (sd_bus_message* message) const { sd_bus_message_unref (message); } };

    using Message = std::unique_ptr<sd_bus_message, MessageRelease>;

    const char* const portalName = "org.freedesktop.portal.Desktop";
    const char* const portalPath = "/org/freedesktop/portal/desktop";

    enum class Bus { system, session };

    // One method call, with at most one argument, on a fresh connection; empty when it fails.
    Message call (Bus which, const char* destination, const char* path, const char* interface, const char* member,
                  const char* argumentTypes = "", const char* argument = nullptr)
    {
        sd_bus* opened = nullptr;
        if ((which == Bus::system ? sd_bus_open_system (&opened) : sd_bus_open_user (&opened)) < 0)
            return {};

        // From here the connection is closed on each way out; the reply is a reference of its own
        // and outlives it.
        const std::unique_ptr<sd_bus, BusCloser> bus (opened);
        sd_bus_message* reply = nullptr;

        // With empty argument types sd-bus reads no variadic arguments, so the null passed for
        // argument is not looked at.
        if (sd_bus_call_method (bus.get(), destination, path, interface, member, nullptr, &reply, argumentTypes, argument) < 0)
            return {};

        return Message (reply);
    }

    pid_t spawn (const std::vector<std::string>& arguments)
    {
        // The pointers lead into the caller's strings, which have to stay alive until posix_spawn
        // returns. The list ends in a null, as argv must.
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        pid_t pid = 0;
        // posix_spawn returns an error number and does not set errno. A failure is turned into pid
        // 0, which the destructor skips.
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = 0;

        posix_spawn_file_actions_destroy (&actions);
        return pid;
    }

    // Polls for up to 10 s.
    bool eventually (const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        // The condition is tried at least once, and the deadline is looked at only after it has
        // said no, so a slow condition can run past it.
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        return true;
    }

    bool busAnswers (Bus which)
    {
        // The daemon answers GetId itself, so this holds before any service has joined the bus.
        return call (which, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId") != nullptr;
    }

    bool logindAnswers()
    {
        return call (Bus::system, logindName, logindPath, "org.freedesktop.login1.Manager", "ListInhibitors") != nullptr;
    }

    bool portalAnswers()
    {
        // Asks through the mock's own interface, so a reply shows that the template is loaded, not
        // just that the daemon runs.
        return call (Bus::session, portalName, portalPath, "org.freedesktop.DBus.Mock", "ListInhibitions") != nullptr;
    }
}

PrivateSystemBus::PrivateSystemBus (Peer peer, Portal portalToStart)
    : portal (portalToStart)
{
    // mkdtemp writes the final name over the X's, so it needs a string that can be changed.
    auto pattern = (std::filesystem::temp_directory_path() / "tollwick-bus-XXXXXX").string();
    folder = mkdtemp (pattern.data()) != nullptr ? pattern : std::string();
    const auto socketPath = folder.string() + "/system_bus_socket";
    const auto sessionPath = folder.string() + "/session_bus_socket";
    setenv ("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
    setenv ("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sessionPath).c_str(), 1);

    if (portal == Portal::present)
    {
        children.push_back (spawn ({ TOLLWICK_DBUS_DAEMON, "--session", "--nofork", "--nopidfile", "--address=unix:path=" + sessionPath }));

        // An early return leaves up false; the destructor still stops what has been started.
        if (! eventually ([] { return busAnswers (Bus::session); }))
            return;

        children.push_back (spawn ({ TOLLWICK_DEBIAN_PYTHON3, "-m", "dbusmock", "--template", TOLLWICK_PORTAL_MOCK }));

        if (! eventually (portalAnswers))
            return;
    }

    switch (peer)
    {
        case Peer::nothing:
            // The socket is never created, so there is nothing to wait for.
            up = true;
            return;

        case Peer::silentListener:
        {
            // Connections queue up in the backlog and are never accepted.
            sockaddr_un name {};
            name.sun_family = AF_UNIX;
            // The structure starts zeroed and its last byte is left alone, so the path stays
            // terminated even if it is cut.
            socketPath.copy (name.sun_path, sizeof (name.sun_path) - 1);
            listener = socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            up = listener >= 0
                  && bind (listener, reinterpret_cast<const sockaddr*> (&name), sizeof (name)) == 0
                  && listen (listener, 16) == 0;
            return;
        }

        case Peer::busWithoutLogind:
        case Peer::logind:
            break;
    }

    // The stand-in gives up at once when it finds no bus, so the daemon must answer first.
    children.push_back (spawn ({ TOLLWICK_DBUS_DAEMON, "--session", "--nofork", "--nopidfile", "--address=unix:path=" + socketPath }));
    up = eventually ([] { return busAnswers (Bus::system); });

    if (up && peer == Peer::logind)
    {
        children.push_back (spawn ({ TOLLWICK_DEBIAN_PYTHON3, "-m", "dbusmock", "--system", "--template", "logind" }));
        up = eventually (logindAnswers);
    }
}

PrivateSystemBus::~PrivateSystemBus()
{
    // Waiting after the signal reaps each child, so none is left running when the folder goes.
    for (auto pid : children)
    {
        // A pid of 0 marks a failed spawn, and kill with 0 would signal this whole process group.
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
        }
    }

    if (listener >= 0)
        close (listener);

    // The variables are removed, not put back to what they held before the constructor.
    unsetenv ("DBUS_SYSTEM_BUS_ADDRESS");
    unsetenv ("DBUS_SESSION_BUS_ADDRESS");
    if (! folder.empty())
        std::filesystem::remove_all (folder);
}

std::vector<std::string> PrivateSystemBus::inhibitors() const
{
    std::vector<std::string> list;
    const auto reply = call (Bus::system, logindName, logindPath, "org.freedesktop.login1.Manager", "ListInhibitors");

    if (reply == nullptr || sd_bus_message_enter_container (reply.get(), 'a', "(ssssuu)") < 0)
    {
        ADD_FAILURE() << "the stand-in for logind did not list its inhibitors";
        return list;
    }

    // The strings read below belong to the reply, so they are copied into the list while it lives.
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    uint32_t uid = 0, pid = 0;

    // The read gives a positive value for each entry and 0 at the end of the array; an error is
    // negative and ends the loop too.
    while (sd_bus_message_read (reply.get(), "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
        list.push_back (std::string (what) + " " + who + " " + why + " " + mode);

    return list;
}

// Counts the entries dbusmock has logged for Inhibit, so calls whose inhibitor is already released
// still count. A failed query gives -1, which can't be taken for no calls.
int PrivateSystemBus::inhibitCalls() const
{
    const auto reply = call (Bus::system, logindName, logindPath, "org.freedesktop.DBus.Mock", "GetMethodCalls", "s", "Inhibit");

    if (reply == nullptr || sd_bus_message_enter_container (reply.get(), 'a', "(tav)") < 0)
    {
        ADD_FAILURE() << "the stand-in for logind did not give its call log";
        return -1;
    }

    int count = 0;
    // Only the number matters, so each entry is stepped over without being decoded.
    while (sd_bus_message_skip (reply.get(), "(tav)") > 0)
        ++count;

    return count;
}

std::vector<std::string> PrivateSystemBus::portalInhibitions() const
{
    std::vector<std::string> list;
    const auto reply = call (Bus::session, portalName, portalPath, "org.freedesktop.DBus.Mock", "ListInhibitions");

    if (reply == nullptr || sd_bus_message_enter_container (reply.get(), 'a', "(sus)") < 0)
    {
        ADD_FAILURE() << "the stand-in for the portal did not list its inhibitions";
        return list;
    }

    const char* window = nullptr;
    uint32_t flags = 0;
    const char* reason = nullptr;

    // Flags are written in decimal: window "w", flags 8 and reason "r" give "w 8 r".
    while (sd_bus_message_read (reply.get(), "(sus)", &window, &flags, &reason) > 0)
        list.push_back (std::string (window) + " " + std::to_string (flags) + " " + reason);

    return list;
}
