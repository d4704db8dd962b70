#pragma once

// JUCE only looks up the atoms of the window manager's protocols (WM_PROTOCOLS,
// WM_STATE, _NET_WM_STATE, ...), which a window manager or an earlier client
// creates, and then uses them on every window it makes. On the tests' bare X
// server nobody has, and a window fails with BadAtom: this creates them, once
// per process, before the first window.
void createWindowManagerAtoms();
