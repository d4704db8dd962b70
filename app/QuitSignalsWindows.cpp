#include "QuitSignals.h"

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

    LRESULT CALLBACK messageWindowProc (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_CLOSE)
            return 0;

        // The session is ending. The framework would answer yes and quit later, but
        // Windows ends the process as soon as its windows have answered WM_ENDSESSION,
        // which can be in the middle of that quit: the wizard stops the engine and
        // closes the device now, and the process ends here, with success.
        if (message == WM_QUERYENDSESSION)
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->shutdown();

            ExitProcess (0);
        }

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

QuitSignals::~QuitSignals()
{
    const auto window = juce::juce_messageWindowHandle;

    if (window != nullptr && frameworkProc != nullptr)
        SetWindowLongPtrW (window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR> (frameworkProc));

    frameworkProc = nullptr;
}
