#pragma once

namespace varnel::test {

// An X server resets when its last client leaves and refuses connections for
// a moment; tests that open and close windows in a row hold one extra
// connection for the life of the process (opened with retries). False when
// no display could be reached.
bool holdDisplayConnection();

}  // namespace varnel::test
