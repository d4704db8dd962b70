#include "BareXServer.h"

#include <X11/Xlib.h>

#include <initializer_list>

void createWindowManagerAtoms()
{
    // The connection stays open for the life of the process: a bare server resets,
    // and forgets its atoms, whenever its last client leaves.
    static Display* const display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                        "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (display, name, False);

    XSync (display, False);
}
