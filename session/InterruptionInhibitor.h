#pragma once

#include <memory>

// Holds off, while the unit's memory is being rewritten, whatever the desktop
// would do to cut the update short: sleep, the idle action, shutdown and
// restart, and the end of the session. A unit cut half-way is left without
// firmware until it is updated again from the start. The desktop itself then
// asks the owner, naming Tollwick and the reason; Tollwick asks nothing.
// - Linux (InterruptionInhibitorLinux.cpp): logind's blocking "sleep:idle:shutdown" lock on
//   the system bus, held by the descriptor that comes back, which the kernel
//   closes should the process die; and, since a log-out goes through the
//   desktop's session manager and not through logind, the desktop portal's
//   inhibition on the session bus (DesktopPortalInhibitor). Where either does
//   not answer, the other still holds and the update goes on.
// - Windows (InterruptionInhibitorWindows.cpp): the thread's execution state keeps the
//   system awake, and the program's window carries the reason that Windows shows
//   while the program refuses the end of the session (QuitSignalsWindows.cpp).
class InterruptionInhibitor final
{
public:
    InterruptionInhibitor();
    ~InterruptionInhibitor();

    // True when anything is held afterwards. Waits at most timeoutMs for each
    // bus and its service, so that a hung bus cannot stall the update.
    bool acquire();

    void release();

    bool isHeld() const noexcept;

    // The program's main window, which the desktop names as the one that holds
    // the inhibition: set once it is on the desktop, cleared before it goes.
    static void setWindow (void* nativeWindow) noexcept;

    // Whether any inhibitor of this process holds now.
    static bool anyHeld() noexcept;

    static constexpr int timeoutMs = 1000;
    static constexpr const char* who = "Tollwick";
    static constexpr const char* why = "Firmware update in progress: keep the Ostralon connected";

private:
    struct Locks;   // the platform's
    std::unique_ptr<Locks> locks;

    InterruptionInhibitor (const InterruptionInhibitor&) = delete;
    InterruptionInhibitor& operator= (const InterruptionInhibitor&) = delete;
};
