// JUCE's X11 declarations, for the display it reads its events from.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "StrandedEvents.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    constexpr int checkPeriodMs = 50;   // well under what a person notices after a key

    // Sends a client message to a window of its own that nobody sees: an event
    // sent to no one in particular goes to the window's maker, JUCE's connection,
    // which then reads every event waiting before it and ignores this one.
    class Wake final : public juce::Timer
    {
    public:
        explicit Wake (::Display* d) : display (d)
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            XSetWindowAttributes attributes {};
            window = XCreateWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, InputOnly,
                                    CopyFromParent, 0, &attributes);
            type = XInternAtom (display, "TOLLWICK_STRANDED_EVENTS", False);
            startTimer (checkPeriodMs);
        }

        ~Wake() override
        {
            stopTimer();
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            XDestroyWindow (display, window);
            XFlush (display);
        }

        void timerCallback() override
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;

            // Counts what Xlib holds already, without reading the connection.
            if (XEventsQueued (display, QueuedAlready) == 0)
                return;

            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = type;
            event.xclient.format = 32;
            XSendEvent (display, window, False, NoEventMask, &event);
            XFlush (display);
        }

    private:
        ::Display* display;
        ::Window window = 0;
        Atom type = 0;
    };
}

StrandedEvents::StrandedEvents()
{
    if (auto* display = juce::XWindowSystem::getInstance()->getDisplay())
        timer = std::make_unique<Wake> (display);
}

StrandedEvents::~StrandedEvents() = default;
