#pragma once
// Window tests click, type and take screenshots; on a display shared with
// tests running beside them a click can land in another test's window or a
// key press go to another program's focus. Each test process therefore draws
// on an X server of its own: a fresh Xvfb on a free display number (chosen by
// the server itself through -displayfd), started on first use and ended when
// the process ends (or dies). Without Xvfb the display from the environment is
// used as it is; VARNEL_SHARED_DISPLAY=1 asks for that too (to watch a test).

namespace varnel::test {

// True when DISPLAY names a usable display afterwards.
bool usePrivateDisplay();

}  // namespace varnel::test
