#pragma once

namespace qz::varnelcore::tools::remote::platform {

// Mesa's software renderer, llvmpipe (what a machine without a GPU driver
// draws with: virtual machines, remote desktops, CI), rasterizes on threads of
// its own and, as shipped with Debian 12 (Mesa 22.3), can free a finished
// scene's fence while the last of those threads is still unlocking the
// fence's mutex: the unlock then writes into freed memory and, rarely and
// mostly on a busy machine, corrupts the heap. Without rasterizer threads it
// draws each scene on the thread that flushes it, and the race is gone.
//
// Call before the first OpenGL context is made: sets LP_NUM_THREADS to 0
// unless the user chose a thread count there, and returns whether it did. A
// value that is no thread count (empty, "abc", "-1", "4x") counts as unset:
// Mesa would start one thread per core for most of them. It is replaced, and
// that is logged to standard error. Drivers other than llvmpipe never read it.
bool keepSoftwareRasterizerOnTheCallingThread();

}  // namespace qz::varnelcore::tools::remote::platform
