// The fast quality: the two glows as separable Gaussian convolutions and the
// disc dilation from per-column distances, O(radius) per pixel instead of
// O(radius squared) per source.
//
// The Gaussian quarter table is c exp(-(a^2 + b^2) / e) rounded to float, so
// it factors as h[a] h[b] with h[a] = kernel[a][0] / sqrt(kernel[0][0]):
// the same weights up to rounding, over the same square footprint. The
// glow at a target is then a sum along x of the sources' colours (into a
// scratch plane) followed by a sum along y of that plane, both gathered in
// single precision. Only the order and grouping of the additions differ from
// the exact scatter, so the two agree to the rounding of single-precision
// sums, not bit for bit. The disc dilation gives the exact mask.
//
// A pass with few sources is cheaper as the exact scatter, and then runs as
// that: the fast quality is never the slower one.
#include "source/GlareMachine.h"
#include "source/GlareMachine_internal.h"
#include "source/HostInterface.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr const char* tag = "GlareMachine_fast";

// Floats summed together in one go: 32 pixels of a column, which stay in
// vector registers while the weights run.
constexpr int32_t block = 96;

// out[k] = sum over s < count of w[s] in[s stride + k], for k < n <= block.
inline __attribute__((always_inline)) void weightedSum(float* __restrict out, const float* __restrict in,
                                                       std::ptrdiff_t stride, const float* __restrict w, int32_t count,
                                                       int32_t n)
{
    float acc[block] = {};
    if (n == block) {
        for (int32_t s = 0; s < count; ++s) {
            const float ws = w[s];
            const float* p = in + s * stride;
            for (int32_t k = 0; k < block; ++k)
                acc[k] = ws * p[k] + acc[k];
        }
    } else {
        for (int32_t s = 0; s < count; ++s) {
            const float ws = w[s];
            const float* p = in + s * stride;
            for (int32_t k = 0; k < n; ++k)
                acc[k] = ws * p[k] + acc[k];
        }
    }
    std::memcpy(out, acc, sizeof(float) * static_cast<std::size_t>(n));
}

// The same around a centre with weights h[0..r] mirrored: out[k] =
// h[0] c[k] + sum over a of h[a] (c[k - a stride] + c[k + a stride]), one
// product per pair of sources.
inline __attribute__((always_inline)) void mirroredSum(float* __restrict out, const float* __restrict centre,
                                                       std::ptrdiff_t stride, const float* __restrict h, int32_t r,
                                                       int32_t n)
{
    float acc[block];
    for (int32_t k = 0; k < n; ++k)
        acc[k] = h[0] * centre[k];
    if (n == block) {
        for (int32_t a = 1; a <= r; ++a) {
            const float ha = h[a];
            const float* before = centre - a * stride;
            const float* after = centre + a * stride;
            for (int32_t k = 0; k < block; ++k)
                acc[k] = ha * (before[k] + after[k]) + acc[k];
        }
    } else {
        for (int32_t a = 1; a <= r; ++a) {
            const float ha = h[a];
            const float* before = centre - a * stride;
            const float* after = centre + a * stride;
            for (int32_t k = 0; k < n; ++k)
                acc[k] = ha * (before[k] + after[k]) + acc[k];
        }
    }
    std::memcpy(out, acc, sizeof(float) * static_cast<std::size_t>(n));
}

// A block of host memory released with its owner.
template <typename T> class HostArray {
public:
    explicit HostArray(std::size_t count) : data(hostif::allocateArray<T>(count, __LINE__, tag)) {}
    ~HostArray() { hostif::release(data); }
    HostArray(const HostArray&) = delete;
    HostArray& operator=(const HostArray&) = delete;
    T* data;
};

int32_t lowest(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t highest(int32_t a, int32_t b) { return a > b ? a : b; }

// A region of columns [x0, x1] and rows [y0, y1], stored column-major.
struct Region {
    int32_t x0, x1, y0, y1;
    int32_t columns() const { return x1 - x0 + 1; }
    int32_t rows() const { return y1 - y0 + 1; }
    std::ptrdiff_t column() const { return 3 * static_cast<std::ptrdiff_t>(rows()); }
    std::size_t floats() const { return static_cast<std::size_t>(columns()) * static_cast<std::size_t>(column()); }
};

// Mirrored 1-D weights m[d + r] = h[|d|] for d in [-r, r], from the quarter
// table; false when the table cannot be factored (a zero centre).
bool separableWeights(const float* const* kernel, int32_t r, float* mirrored)
{
    const double centre = kernel[0][0];
    if (!(centre > 0.0))
        return false;
    const double root = std::sqrt(centre);
    for (int32_t d = -r; d <= r; ++d)
        mirrored[d + r] = static_cast<float>(kernel[d < 0 ? -d : d][0] / root);
    return true;
}

// Convolves the sources (zero where there is none) of region `src` with the
// separable weights and hands every target value to `emit(target, sum)`,
// target being the index in the frame's plane, for the targets within r of
// the region inside the frame. False when scratch memory is missing.
template <typename Emit>
bool convolve(int32_t width, int32_t height, const Region& src, const float* sources, const float* mirrored, int32_t r,
              Emit emit)
{
    // Along x: mid holds, for every target column and every source row, the
    // weighted sum of the sources' colours in that row.
    const Region mid{highest(src.x0 - r, 0), lowest(src.x1 + r, width - 1), src.y0, src.y1};
    HostArray<float> midPlane(mid.floats());
    if (!midPlane.data)
        return false;
    const int32_t strips = (static_cast<int32_t>(src.column()) + block - 1) / block;
    constexpr int32_t chunk = 16;
    const int32_t chunks = (mid.columns() + chunk - 1) / chunk;
    auto alongX = [&](int32_t b, int32_t e) {
        glare::onVectorPath([&]() __attribute__((always_inline)) {
            for (int32_t piece = b; piece < e; ++piece) {
                const int32_t strip = piece % strips;
                const int32_t first = mid.x0 + (piece / strips) * chunk;
                const int32_t offset = strip * block;
                const int32_t n = lowest(block, static_cast<int32_t>(src.column()) - offset);
                for (int32_t x = first; x < lowest(first + chunk, mid.x1 + 1); ++x) {
                    const int32_t s0 = highest(src.x0, x - r);
                    const int32_t s1 = lowest(src.x1, x + r);
                    float* out = midPlane.data + (x - mid.x0) * mid.column() + offset;
                    if (s0 > s1) {
                        std::memset(out, 0, sizeof(float) * static_cast<std::size_t>(n));
                        continue;
                    }
                    if (s0 == x - r && s1 == x + r) {
                        mirroredSum(out, sources + (x - src.x0) * src.column() + offset, src.column(), mirrored + r, r,
                                    n);
                        continue;
                    }
                    weightedSum(out, sources + (s0 - src.x0) * src.column() + offset, src.column(),
                                mirrored + (s0 - x + r), s1 - s0 + 1, n);
                }
            }
        });
    };
    hostif::parallelFor(0, strips * chunks, 1, alongX);

    // Along y: each column of mid, padded with r zero rows beyond the
    // reach of the sources, is summed into the target rows.
    const int32_t t0 = highest(src.y0 - r, 0);
    const int32_t t1 = lowest(src.y1 + r, height - 1);
    const int32_t padRows = (t1 - t0 + 1) + 2 * r;
    const std::size_t padFloats = 3 * static_cast<std::size_t>(padRows) + block;
    const int32_t grain = glare::columnGrain(mid.columns(), t1 - t0 + 1);
    const int32_t pieces = (mid.columns() + grain - 1) / grain;
    HostArray<float> pads(padFloats * static_cast<std::size_t>(pieces));
    if (!pads.data)
        return false;
    auto alongY = [&](int32_t b, int32_t e) {
        float* pad = pads.data + padFloats * static_cast<std::size_t>((b - mid.x0) / grain);
        float sums[block];
        std::memset(pad, 0, sizeof(float) * padFloats);
        // Pad row q holds frame row t0 - r + q.
        const std::ptrdiff_t into = 3 * static_cast<std::ptrdiff_t>(src.y0 - (t0 - r));
        glare::onVectorPath([&]() __attribute__((always_inline)) {
            for (int32_t x = b; x < e; ++x) {
                std::memcpy(pad + into, midPlane.data + (x - mid.x0) * mid.column(),
                            sizeof(float) * static_cast<std::size_t>(mid.column()));
                const std::ptrdiff_t column = (static_cast<std::ptrdiff_t>(x) * height + t0) * 3;
                const int32_t total = 3 * (t1 - t0 + 1);
                for (int32_t k = 0; k < total; k += block) {
                    const int32_t n = lowest(block, total - k);
                    mirroredSum(sums, pad + k + 3 * r, 3, mirrored + r, r, n);
                    for (int32_t j = 0; j < n; ++j)
                        emit(column + k + j, sums[j]);
                }
            }
        });
    };
    hostif::parallelFor(mid.x0, mid.x1 + 1, grain, alongY);
    return true;
}

// covered[y] |= distance[y] <= reach, for y < n.
inline __attribute__((always_inline)) void markCovered(int32_t* __restrict covered, const int32_t* __restrict distance,
                                                       int32_t reach, int32_t n)
{
    for (int32_t y = 0; y < n; ++y)
        covered[y] |= distance[y] <= reach ? 1 : 0;
}

// Exact scatter work against fast gather work: the scatter costs (2r + 1)^2
// per source, the two gathers 2 (2r + 1) per pixel of the region plus the
// moves through the scratch planes, worth some 24 more. The sources are
// counted on every 32nd column, which is cheap beside either; at radii up to
// 2 the scatter wins whatever the count.
template <typename Test>
bool scatterIsCheaper(const GlareMachine& engine, const float* plane, const Region& src, int64_t regionPixels,
                      int32_t r, Test test)
{
    const int64_t side = 2 * static_cast<int64_t>(r) + 1;
    if (side * side <= 2 * side + 24)
        return true;
    constexpr int32_t every = 32;
    const int32_t samples = (src.columns() + every - 1) / every;
    int64_t counts[glare::maxPieces] = {};
    const int32_t grain = glare::columnGrain(samples, src.rows());
    auto count = [&](int32_t b, int32_t e) {
        int64_t found = 0;
        for (int32_t k = b; k < e; ++k) {
            const float* p = plane + engine.planeIndex(src.x0 + k * every, src.y0);
            for (int32_t y = src.y0; y <= src.y1; ++y, p += 3)
                found += test(GlareMachine::luminance(p[0], p[1], p[2])) ? 1 : 0;
        }
        counts[b / grain] = found;
    };
    hostif::parallelFor(0, samples, grain, count);
    int64_t sampled = 0;
    for (int64_t found : counts)
        sampled += found;
    const int64_t sources = sampled * src.columns() / samples;
    return sources * side * side <= regionPixels * (2 * side + 24);
}

} // namespace

bool GlareMachine::fastLightsPass()
{
    const int32_t r = params.lightsRadius;
    const Region src{highest(brightBox.minX, 0), lowest(brightBox.maxX, width - 1), highest(brightBox.minY, 0),
                     lowest(brightBox.maxY, height - 1)};
    // The sources as the exact pass picks them: a luminance above 0.
    auto isSource = [](float l) { return l > 0.0f; };
    const int64_t reach = static_cast<int64_t>(lowest(src.x1 + r, width - 1) - highest(src.x0 - r, 0) + 1) *
                          (lowest(src.y1 + r, height - 1) - highest(src.y0 - r, 0) + 1);
    if (scatterIsCheaper(*this, brightPlane, src, reach, r, isSource))
        return false;
    HostArray<float> mirrored(2 * static_cast<std::size_t>(r) + 1);
    HostArray<float> sources(src.floats());
    if (!mirrored.data || !sources.data || !separableWeights(lightsKernel, r, mirrored.data))
        return false;

    auto pick = [&](int32_t b, int32_t e) {
        for (int32_t x = b; x < e; ++x) {
            const float* p = brightPlane + planeIndex(x, src.y0);
            float* s = sources.data + (x - src.x0) * src.column();
            for (int32_t y = src.y0; y <= src.y1; ++y, p += 3, s += 3) {
                const bool on = isSource(luminance(p[0], p[1], p[2]));
                for (int32_t c = 0; c < 3; ++c)
                    s[c] = on ? p[c] : 0.0f;
            }
        }
    };
    hostif::parallelFor(src.x0, src.x1 + 1, glare::columnGrain(src.columns(), src.rows()), pick);

    float* const lights = lightsPlane;
    return convolve(width, height, src, sources.data, mirrored.data, r,
                    [lights](std::ptrdiff_t i, float sum) { lights[i] = lights[i] + sum; });
}

bool GlareMachine::fastShadowsPass()
{
    const int32_t r = params.shadowsRadius;
    const Region src{0, width - 1, 0, height - 1};
    // A luminance below 1 makes a source, whose darkness is formed as the
    // exact pass forms it.
    auto isSource = [](float l) { return l < 1.0f; };
    if (scatterIsCheaper(*this, darkPlane, src, static_cast<int64_t>(width) * height, r, isSource))
        return false;
    HostArray<float> mirrored(2 * static_cast<std::size_t>(r) + 1);
    HostArray<float> sources(src.floats());
    if (!mirrored.data || !sources.data || !separableWeights(shadowsKernel, r, mirrored.data))
        return false;

    auto pick = [&](int32_t b, int32_t e) {
        for (int32_t x = b; x < e; ++x) {
            const float* p = darkPlane + planeIndex(x, 0);
            float* s = sources.data + x * src.column();
            for (int32_t y = 0; y < height; ++y, p += 3, s += 3) {
                const bool on = isSource(luminance(p[0], p[1], p[2]));
                for (int32_t c = 0; c < 3; ++c)
                    s[c] = on ? static_cast<float>(1.0 - static_cast<double>(p[c])) : 0.0f;
            }
        }
    };
    hostif::parallelFor(0, width, glare::columnGrain(width, height), pick);

    float* const shadows = shadowsPlane;
    return convolve(width, height, src, sources.data, mirrored.data, r,
                    [shadows](std::ptrdiff_t i, float sum) { shadows[i] = shadows[i] - sum; });
}

// A target is covered when some source of a column within r lies within the
// disc's reach in that column: reach[a] rows at a columns' distance. Each
// column's distance to its nearest source comes from one sweep down and one
// up, so the test costs O(r) per target and gives the exact mask.
bool GlareMachine::fastDilation()
{
    const int32_t r = params.discRadius;
    // A few sources stamp faster than every pixel looks around it.
    const Region frame{0, width - 1, 0, height - 1};
    if (scatterIsCheaper(*this, brightPlane, frame, static_cast<int64_t>(width) * height, r,
                         [](float l) { return l > 0.0f; }))
        return false;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    HostArray<int32_t> nearest(pixels);
    HostArray<int32_t> reach(static_cast<std::size_t>(r) + 1);
    if (!nearest.data || !reach.data)
        return false;
    for (int32_t a = 0; a <= r; ++a) {
        int32_t b = 0;
        while (b < r && discKernel[a][b + 1] != 0)
            ++b;
        reach.data[a] = discKernel[a][0] != 0 ? b : -1;
    }

    // Far: more rows than any reach.
    const int32_t far = r + 1;
    const int32_t grain = glare::columnGrain(width, height);
    auto distances = [&](int32_t b, int32_t e) {
        for (int32_t x = b; x < e; ++x) {
            int32_t* d = nearest.data + static_cast<std::size_t>(x) * height;
            const float* p = brightPlane + planeIndex(x, 0);
            int32_t last = -1;
            for (int32_t y = 0; y < height; ++y, p += 3) {
                if (luminance(p[0], p[1], p[2]) > 0.0f)
                    last = y;
                d[y] = last < 0 || y - last > far ? far : y - last;
            }
            last = -1;
            for (int32_t y = height - 1; y >= 0; --y) {
                if (d[y] == 0)
                    last = y;
                if (last >= 0 && last - y < d[y])
                    d[y] = last - y;
            }
        }
    };
    hostif::parallelFor(0, width, grain, distances);

    const int32_t pieces = (width + grain - 1) / grain;
    HostArray<int32_t> flags(static_cast<std::size_t>(pieces) * static_cast<std::size_t>(height));
    if (!flags.data)
        return false;
    auto cover = [&](int32_t b, int32_t e) {
        int32_t* covered = flags.data + static_cast<std::size_t>(b / grain) * height;
        glare::onVectorPath([&]() __attribute__((always_inline)) {
            for (int32_t x = b; x < e; ++x) {
                std::memset(covered, 0, sizeof(int32_t) * static_cast<std::size_t>(height));
                for (int32_t sx = highest(x - r, 0); sx <= lowest(x + r, width - 1); ++sx)
                    markCovered(covered, nearest.data + static_cast<std::size_t>(sx) * height,
                                reach.data[sx < x ? x - sx : sx - x], height);
                float* m = maskPlane + planeIndex(x, 0);
                for (int32_t y = 0; y < height; ++y, m += 3)
                    if (covered[y]) {
                        m[0] = 1.0f;
                        m[1] = 1.0f;
                        m[2] = 1.0f;
                    }
            }
        });
    };
    hostif::parallelFor(0, width, grain, cover);
    return true;
}
