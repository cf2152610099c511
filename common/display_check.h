#pragma once

namespace zelvo {

// Whether the window system Qt is about to use can be reached: an X server
// that accepts a connection at DISPLAY, or a Wayland compositor listening at
// WAYLAND_DISPLAY (in XDG_RUNTIME_DIR). A QT_QPA_PLATFORM naming another
// platform (offscreen, vnc, ...) is left to Qt. When only one of the two
// answers and Qt would pick the other, QT_QPA_PLATFORM is set to the one that
// answers. Without a display Qt aborts with advice to reinstall; this lets a
// program say what is wrong instead.
// A connection that answered stays open until endDisplayProbe().
bool displayReachable();

// Closes the check's own connection; call it once the application's stands.
void endDisplayProbe();

// Prints "PROGRAM: no display: ..." and returns false when none is reachable.
bool requireDisplay(const char* programName);

} // namespace zelvo
