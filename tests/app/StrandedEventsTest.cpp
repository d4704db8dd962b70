#include "BareXServer.h"
#include "MessageLoop.h"
#include "StrandedEvents.h"

#include <gtest/gtest.h>

// JUCE's X11 declarations, for the display it reads its events from; after the
// test framework, which has a None of its own.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    // Never shown, so that nothing but the requests sent to it comes from the server.
    struct ClosableWindow final : juce::Component
    {
        void userTriedToCloseWindow() override   { ++closeRequests; }

        int closeRequests = 0;
    };

    void sendCloseRequest (::Display* display, ::Window window)
    {
        XEvent request {};
        request.xclient.type = ClientMessage;
        request.xclient.window = window;
        request.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", True);
        request.xclient.format = 32;
        request.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", True);
        request.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &request);
    }
}

// A close request that Xlib reads in along with a reply, as any call on the message
// thread that waits for the server does, still reaches the window, though nothing
// comes after it to make the connection readable again.
TEST (StrandedEventsTest, AnEventReadInWithAReplyReachesItsWindow)
{
    createWindowManagerAtoms();
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const StrandedEvents strandedEvents;

    ClosableWindow window;
    window.setSize (200, 100);
    window.addToDesktop (juce::ComponentPeer::windowHasCloseButton);

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    const auto handle = (::Window) window.getPeer()->getNativeHandle();

    // The first one comes as any event does, after all that the window's making brought.
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        sendCloseRequest (display, handle);
        XFlush (display);
    }

    ASSERT_TRUE (runMessageLoopUntil ([&] { return window.closeRequests == 1; }, 10000));

    // The server sends the second one back before its reply to the sync, and Xlib reads both.
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        sendCloseRequest (display, handle);
        XSync (display, False);
        ASSERT_GT (XEventsQueued (display, QueuedAlready), 0);
    }

    EXPECT_TRUE (runMessageLoopUntil ([&] { return window.closeRequests == 2; }, 10000))
        << "the close request was left waiting in Xlib's queue";
}
