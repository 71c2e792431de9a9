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
// test must not write there, so the same call points XDG_CACHE_HOME at a
// folder of the build tree shared by the test processes of that build: the
// full atlas is then baked once per size instead of by every test process
// (seconds of CPU each, beside the test's own device and map). The cache's
// own tests use folders of their own.

namespace varnel::test {

// True when DISPLAY names a usable display afterwards.
bool usePrivateDisplay();

// XDG_CACHE_HOME of the tests (usePrivateDisplay sets it up).
void usePrivateCacheFolder();

}  // namespace varnel::test
