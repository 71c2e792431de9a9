#pragma once
// Window tests click, type and take screenshots; on a display shared with
// tests running beside them a click can land in another test's window or a
// key press go to another program's focus. Each test process therefore draws
// on an X server of its own: a fresh Xvfb on a free display number (chosen by
// the server itself through -displayfd), started on first use and ended when
// the process ends (or dies). Without Xvfb the display from the environment is
// used as it is; VARNEL_SHARED_DISPLAY=1 asks for that too (to watch a test).
//
// The GUI keeps its baked font atlas in the user's cache folder; a window
// test must neither write there nor find what an earlier test left, so the
// same call points XDG_CACHE_HOME at a fresh folder of the process's own,
// removed when the process ends.

namespace varnel::test {

// True when DISPLAY names a usable display afterwards.
bool usePrivateDisplay();

// The process's own XDG_CACHE_HOME (usePrivateDisplay sets it up).
void usePrivateCacheFolder();

}  // namespace varnel::test
