#pragma once
// Deterministic pseudo-random numbers (splitmix64), the same on every
// platform and standard library, so a seed always gives the same device.
#include <cstdint>

namespace qz::varnelcore::tools::devicesim {

inline uint64_t mix64(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class SimRandom {
public:
    explicit SimRandom(uint64_t seed) : _state(seed) {}
    // A stream derived from a seed and a purpose/index, independent of draw order elsewhere.
    SimRandom(uint64_t seed, uint64_t stream) : _state(mix64(seed ^ mix64(stream))) {}
    uint64_t next() { return mix64(_state += 0x9E3779B97F4A7C15ull); }
    // Uniform in [0, 1).
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    // Roughly normal (sum of four uniforms), mean 0, standard deviation sigma.
    double normal(double sigma) {
        const double s = uniform() + uniform() + uniform() + uniform() - 2.0;
        return s * sigma * 1.7320508075688772;
    }

private:
    uint64_t _state;
};

}  // namespace qz::varnelcore::tools::devicesim
