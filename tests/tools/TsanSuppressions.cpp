// The simulated device encodes PNG camera frames through OpenCV, which
// initialises GDAL; GDAL's own mutexes report a lock-order inversion under
// ThreadSanitizer. Not our code: only that is suppressed.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }
