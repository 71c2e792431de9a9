// Every test program writes its output a line at a time, also into a pipe or
// a file, where stdout would otherwise be buffered in blocks: when a test
// dies, its last lines (its name among them) are in the log, not lost with
// the buffer.
#include <cstdio>

namespace {

const bool lineBuffered = [] { return std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ) == 0; }();

}  // namespace
