// OpenCV's image codecs initialise GDAL, whose own mutexes report a
// lock-order inversion under ThreadSanitizer. Not our code: suppress only that.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }
