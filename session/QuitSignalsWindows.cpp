#include "QuitSignals.h"

#include "InterruptionInhibitor.h"

#include <juce_events/juce_events.h>

#include <windows.h>

namespace juce
{
    // The framework's hidden message window, through which it delivers its messages.
    extern HWND juce_messageWindowHandle;
}

namespace
{
    WNDPROC frameworkProc = nullptr;

    // The framework would answer yes and quit later, but Windows ends the process
    // as soon as its windows have answered WM_ENDSESSION, which can be in the middle
    // of that quit: the wizard stops the engine and closes the device now, and the
    // process ends here, with success.
    [[noreturn]] void endNow()
    {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->shutdown();

        ExitProcess (0);
    }

    LRESULT CALLBACK messageWindowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_CLOSE)
            return 0;

        // A unit cut in the middle of a part is left without firmware, so while one
        // runs the end of the session is refused and Windows asks the owner, naming
        // the reason the main window carries (InterruptionInhibitorWindows.cpp).
        if (message == WM_QUERYENDSESSION)
        {
            if (InterruptionInhibitor::anyHeld())
                return FALSE;

            endNow();
        }

        // The owner chose to end the session all the same.
        if (message == WM_ENDSESSION && wParam != FALSE)
            endNow();

        return CallWindowProcW (frameworkProc, window, message, wParam, lParam);
    }
}

QuitSignals::QuitSignals()
{
    const auto window = juce::juce_messageWindowHandle;

    if (window != nullptr)
        frameworkProc = reinterpret_cast<WNDPROC> (SetWindowLongPtrW (window, GWLP_WNDPROC,
                                                                      reinterpret_cast<LONG_PTR> (&messageWindowProc)));
}

bool QuitSignals::systemMayQuit() const
{
    return ! InterruptionInhibitor::anyHeld();
}

QuitSignals::~QuitSignals()
{
    const auto window = juce::juce_messageWindowHandle;

    if (window != nullptr && frameworkProc != nullptr)
        SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (frameworkProc));

    frameworkProc = nullptr;
}
