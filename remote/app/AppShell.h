#pragma once

namespace qz::varnelcore::tools::remote {

// Builds the application: GUI remote client (with the remote client and the
// dataset recorder), translator, front end. False when any step fails.
bool appInit();

// Attaches the client to the front end, runs the frame loop until the window
// closes, shuts the front end down and releases the remote client and the
// recorder, in that order. Returns the process exit code (0).
int runApplication();

}  // namespace qz::varnelcore::tools::remote
