#include "SingleInstance.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    // A later start's one request, and the holder's answer once its window is in front.
    constexpr std::string_view raiseRequest = "raise";
    constexpr std::string_view raisedAnswer = "raised";

    constexpr int waitingAtMost = 8;   // requests being read at once; more are turned away

    // A copy that is starting holds the name a moment before it listens, and one that is
    // ending holds it, without answering, until its device is closed: a later start
    // tries again meanwhile, for a while.
    constexpr auto claimFor = std::chrono::seconds (5);
    constexpr auto claimEvery = std::chrono::milliseconds (10);

    struct Address
    {
        sockaddr_un address {};
        socklen_t length = 0;

        const sockaddr* get() const { return reinterpret_cast<const sockaddr*> (&address); }
    };

    // A name in the abstract namespace: nothing on disk, gone with the last descriptor,
    // however the process ends. It holds the user, so that another user's copy is not
    // blocked, and the X display that JUCE opens (its screen aside: the same desktop).
    Address lockAddress()
    {
        auto display = juce::String (::getenv ("DISPLAY"));

        if (display.isEmpty())
            display = ":0";   // JUCE's own choice then

        if (const auto screen = display.lastIndexOfChar ('.'); screen > display.lastIndexOfChar (':'))
            display = display.substring (0, screen);

        const auto name = "tollwick-" + juce::String (static_cast<juce::int64> (::geteuid())) + "-" + display;
        const auto* bytes = name.toRawUTF8();
        const auto size = std::min (std::strlen (bytes), sizeof (sockaddr_un::sun_path) - 1);

        Address result;
        result.address.sun_family = AF_UNIX;
        std::memcpy (result.address.sun_path + 1, bytes, size);   // sun_path[0] stays 0: abstract
        result.length = static_cast<socklen_t> (offsetof (sockaddr_un, sun_path) + 1 + size);
        return result;
    }

    // Message boundaries are kept, so a request is read whole or not at all.
    int newSocket()
    {
        return ::socket (AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }

    // The user the other end ran as when the connection was made.
    bool peerIsThisUser (int connection)
    {
        ucred peer {};
        socklen_t size = sizeof (peer);
        return ::getsockopt (connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
    }

    bool is (const char* bytes, ssize_t size, std::string_view expected)
    {
        return size == static_cast<ssize_t> (expected.size()) && std::string_view (bytes, expected.size()) == expected;
    }

    enum class Claim { held, taken, impossible };

    Claim listenOn (const Address& address, int& listening)
    {
        listening = newSocket();

        if (listening < 0)
            return Claim::impossible;

        if (::bind (listening, address.get(), address.length) == 0 && ::listen (listening, waitingAtMost) == 0)
            return Claim::held;

        const auto error = errno;
        ::close (listening);
        listening = -1;
        return error == EADDRINUSE ? Claim::taken : Claim::impossible;
    }

    enum class Asked { answered, notThisUser, unanswered, unreachable };

    // Connects to the holder, asks it to bring its window forward, and waits for its
    // answer until the deadline. A holder that closes without answering is ending.
    Asked askHolder (const Address& address, std::chrono::steady_clock::time_point deadline)
    {
        const auto connection = newSocket();

        if (connection < 0)
            return Asked::unreachable;

        const auto result = [&]
        {
            // Refused: the name is held but not listened on yet; would block: its queue is full.
            if (::connect (connection, address.get(), address.length) != 0)
                return Asked::unreachable;

            if (! peerIsThisUser (connection))
                return Asked::notThisUser;

            if (::send (connection, raiseRequest.data(), raiseRequest.size(), MSG_NOSIGNAL) < 0)
                return Asked::unreachable;

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
            pollfd readable { connection, POLLIN, 0 };

            if (::poll (&readable, 1, static_cast<int> (std::max<std::int64_t> (left.count(), 0))) <= 0)
                return Asked::unanswered;

            char bytes[16];
            return is (bytes, ::recv (connection, bytes, sizeof (bytes), MSG_DONTWAIT), raisedAnswer) ? Asked::answered
                                                                                                    : Asked::unreachable;
        }();

        ::close (connection);
        return result;
    }
}

//==============================================================================
// The listening socket, watched by JUCE's event loop on the message thread. Nothing
// read from it steers anything: a connection from this user that sends exactly the
// request brings the window forward and is answered; anything else is closed.
struct SingleInstance::Holder
{
    Holder (int listeningSocket, std::function<void()> bringForwardCallback)
        : listening (listeningSocket), bringForward (std::move (bringForwardCallback))
    {
        juce::LinuxEventLoop::registerFdCallback (listening, [this] (int) { acceptWaiting(); });
    }

    ~Holder()
    {
        while (! waiting.empty())
            forget (waiting.back());

        juce::LinuxEventLoop::unregisterFdCallback (listening);
        ::close (listening);
    }

    void acceptWaiting()
    {
        for (;;)
        {
            const auto connection = ::accept4 (listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);

            if (connection < 0)
                return;

            if (! peerIsThisUser (connection) || waiting.size() >= waitingAtMost)
            {
                ::close (connection);
                continue;
            }

            waiting.push_back (connection);
            juce::LinuxEventLoop::registerFdCallback (connection, [this] (int readable) { readRequest (readable); });
        }
    }

    void readRequest (int connection)
    {
        // A descriptor closed earlier in the same round of the event loop is not read.
        if (std::find (waiting.begin(), waiting.end(), connection) == waiting.end())
            return;

        char bytes[16];
        const auto size = ::recv (connection, bytes, sizeof (bytes), MSG_DONTWAIT);

        if (size < 0 && (errno == EAGAIN || errno == EINTR))
            return;

        if (is (bytes, size, raiseRequest))
        {
            bringForward();
            [[maybe_unused]] const auto sent = ::send (connection, raisedAnswer.data(), raisedAnswer.size(),
                                                       MSG_NOSIGNAL | MSG_DONTWAIT);
        }

        forget (connection);
    }

    void forget (int connection)
    {
        juce::LinuxEventLoop::unregisterFdCallback (connection);
        ::close (connection);
        waiting.erase (std::find (waiting.begin(), waiting.end(), connection));
    }

    const int listening;
    const std::function<void()> bringForward;
    std::vector<int> waiting;
};

//==============================================================================
// Runs before the window exists, so the short waits below hold up nothing on screen.
// A name this user cannot reach, or that another user holds, guards nothing: the copy
// then runs on its own rather than never open.
SingleInstance::SingleInstance (std::function<void()> bringForward)
{
    const auto address = lockAddress();
    const auto deadline = std::chrono::steady_clock::now() + claimFor;

    for (;;)
    {
        int listening = -1;

        switch (listenOn (address, listening))
        {
            case Claim::held:       holder = std::make_unique<Holder> (listening, std::move (bringForward)); return;
            case Claim::impossible: return;
            case Claim::taken:      break;
        }

        switch (askHolder (address, deadline))
        {
            case Asked::answered:    anotherCopy = true; return;
            case Asked::unanswered:  anotherCopy = true; return;   // alive, but its messages wait
            case Asked::notThisUser: return;
            case Asked::unreachable: break;
        }

        if (std::chrono::steady_clock::now() >= deadline)
            return;

        std::this_thread::sleep_for (claimEvery);
    }
}

SingleInstance::~SingleInstance() = default;
