// The simulated device encodes PNG camera frames through OpenCV, which
// initialises GDAL, whose own mutexes report a lock-order inversion under
// ThreadSanitizer. Not our code: suppress only that.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }
