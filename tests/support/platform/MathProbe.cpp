// math_probe: what the engine's kernels get from this platform's maths
// library, for comparing platforms.
//   math_probe hashes     one line per lights radius 0..500: the radius, a
//                         hash of the engine's Gaussian kernel and disc
//                         kernel as built, and a hash of the exp values
//                         behind the Gaussian
//   math_probe values R...  the exp values of the given radii, one
//                         "radius a b value" line each (b >= a; the table is
//                         symmetric), as hex floats
#include "host/services/ServiceTable.h"
#include "sdk/Services.h"
#include "source/GlareMachine.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t largestRadius = 500;

struct Hash {
    std::uint64_t value = 1469598103934665603ull;
    template <typename T> void add(T v)
    {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        for (unsigned char b : bytes)
            value = (value ^ b) * 1099511628211ull;
    }
};

// The exp arguments of the Gaussian of `radius`, as the engine forms them.
template <typename Visit> void expValues(int32_t radius, Visit visit)
{
    const int32_t n = radius + 1;
    const float sigma = static_cast<float>(static_cast<double>(static_cast<float>(n)) * 0.3);
    const double e = (static_cast<double>(sigma) * 2.0) * static_cast<double>(sigma);
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = a; b < n; ++b)
            visit(a, b, std::exp(-((static_cast<double>(b) * b + static_cast<double>(a) * a) / e)));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "values") == 0) {
        for (int i = 2; i < argc; ++i) {
            const int32_t radius = std::atoi(argv[i]);
            expValues(radius, [&](int32_t a, int32_t b, double v) { std::printf("%d %d %d %a\n", radius, a, b, v); });
        }
        return 0;
    }
    if (argc != 2 || std::strcmp(argv[1], "hashes") != 0) {
        std::fprintf(stderr, "usage: math_probe hashes | math_probe values RADIUS...\n");
        return 2;
    }
    sdk::setServices(host::serviceTable());
    GlareMachine engine;
    for (int32_t radius = 0; radius <= largestRadius; ++radius) {
        engine.getParams().lightsRadius = radius;
        engine.getParams().discRadius = radius;
        engine.buildLightsKernel();
        engine.buildDiscKernel();
        Hash kernels, exps;
        const int32_t n = engine.getLightsKernelSize();
        for (int32_t a = 0; a < n; ++a)
            for (int32_t b = 0; b < n; ++b)
                kernels.add(engine.getLightsKernel()[a][b]);
        for (int32_t a = 0; a < engine.getDiscKernelSize(); ++a)
            for (int32_t b = 0; b < engine.getDiscKernelSize(); ++b)
                kernels.add(engine.getDiscKernel()[a][b]);
        expValues(radius, [&](int32_t, int32_t, double v) { exps.add(v); });
        std::printf("%d %016llx %016llx\n", radius, static_cast<unsigned long long>(kernels.value),
                    static_cast<unsigned long long>(exps.value));
        engine.releaseAll();
    }
    return 0;
}
