// Kernels and the three scatter passes. The plain passes visit their source
// pixels y outer, x inner and write each source's whole footprint, so a target
// receives its additions in source order; that order fixes the last bits of
// lightsPlane and shadowsPlane. The passes here keep that order per target
// while they split the targets into bands of columns (see scatterBands).
#include "source/GlareMachine.h"
#include "source/GlareMachine_internal.h"
#include "source/HostInterface.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

namespace {

constexpr const char* tag = "GlareMachine_process";

template <typename T> void releaseKernel(T**& kernel, int32_t& size)
{
    if (kernel) {
        for (int32_t a = 0; a < size; ++a)
            hostif::release(kernel[a]);
        hostif::release(kernel);
    }
    size = 0;
}

// Releases the kernel and allocates n rows of n zero-filled entries for
// `radius`. Returns false, with the kernel released, when there is nothing to
// compute (radius + 1 is 0 or negative) or the host cannot serve a row or the
// table.
template <typename T> bool allocateKernel(T**& kernel, int32_t& size, int32_t radius)
{
    releaseKernel(kernel, size);
    if (radius < 0 || radius == std::numeric_limits<int32_t>::max())
        return false;
    const int32_t n = radius + 1;
    kernel = hostif::allocateArray<T*>(static_cast<std::size_t>(n), __LINE__, tag);
    if (!kernel)
        return false;
    size = n;
    for (int32_t a = 0; a < n; ++a) {
        kernel[a] = hostif::allocateArray<T>(static_cast<std::size_t>(n), __LINE__, tag);
        if (!kernel[a]) {
            releaseKernel(kernel, size);
            return false;
        }
    }
    return true;
}

// A Gaussian quarter table, normalised as if every entry were applied to four
// pixels.
void buildGaussian(float**& kernel, int32_t& size, int32_t radius)
{
    if (!allocateKernel(kernel, size, radius))
        return;
    const int32_t n = size;

    const float sigma = static_cast<float>(static_cast<double>(static_cast<float>(n)) * 0.3);
    const double e = (static_cast<double>(sigma) * 2.0) * static_cast<double>(sigma);
    const double g = (static_cast<double>(sigma) * 6.283185307179586) * static_cast<double>(sigma);

    float sum = 0.0f;
    for (int32_t a = 0; a < n; ++a) {
        for (int32_t b = 0; b < n; ++b) {
            const double q = static_cast<double>(b) * b + static_cast<double>(a) * a;
            const double v = std::exp(-(q / e)) / g;
            kernel[a][b] = static_cast<float>(v);
            sum = static_cast<float>(static_cast<double>(sum) + v);
        }
    }

    const float factor = 1.0f / (sum * 4.0f);
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b < n; ++b)
            kernel[a][b] = kernel[a][b] * factor;
}

// True when the kernel holds the offsets 0 to radius. A table of n rows of n
// entries is in memory, so n stays far below the range where a pixel
// coordinate plus an offset could overflow.
template <typename T> bool covers(T* const* kernel, int32_t size, int32_t radius)
{
    return kernel != nullptr && radius < size;
}

int32_t absolute(int32_t v) { return v < 0 ? -v : v; }

} // namespace

// A negative radius asks for no kernel; any other missing kernel is a
// failed allocation.
void GlareMachine::buildLightsKernel()
{
    buildGaussian(lightsKernel, lightsKernelSize, params.lightsRadius);
    allocationShort = allocationShort || (params.lightsRadius >= 0 && !lightsKernel);
}

void GlareMachine::buildShadowsKernel()
{
    buildGaussian(shadowsKernel, shadowsKernelSize, params.shadowsRadius);
    allocationShort = allocationShort || (params.shadowsRadius >= 0 && !shadowsKernel);
}

void GlareMachine::buildDiscKernel()
{
    if (!allocateKernel(discKernel, discKernelSize, params.discRadius)) {
        allocationShort = allocationShort || params.discRadius >= 0;
        return;
    }
    const int32_t n = discKernelSize;
    const double limit = static_cast<double>(n) - 0.5;
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b < n; ++b)
            discKernel[a][b] = limit > std::sqrt(static_cast<double>(b) * b + static_cast<double>(a) * a) ? 1 : 0;
}

void GlareMachine::releaseLightsKernel() { releaseKernel(lightsKernel, lightsKernelSize); }

void GlareMachine::releaseShadowsKernel() { releaseKernel(shadowsKernel, shadowsKernelSize); }

void GlareMachine::releaseDiscKernel() { releaseKernel(discKernel, discKernelSize); }

namespace {

// Pixel (x, y) of a column-major plane; the same value as planeIndex, in
// pointer-sized arithmetic for the fast loops.
struct Geometry {
    int32_t width;
    int32_t height;

    std::ptrdiff_t index(int32_t x, int32_t y) const { return (static_cast<std::ptrdiff_t>(x) * height + y) * 3; }
};

int32_t clampLow(int32_t v, int32_t lo) { return v < lo ? lo : v; }
int32_t clampHigh(int32_t v, int32_t hi) { return v > hi ? hi : v; }

// ---- contiguous runs -------------------------------------------------------
//
// A run is one target column's slice of a footprint: up to 3 (2r + 1)
// consecutive floats. The weights come from a mirrored kernel row with every
// entry tripled, the source colour from a pattern of eight R, G, B triples, so
// the loop is a straight elementwise multiply-add that vectorises.

constexpr int32_t patternLength = 24;

inline __attribute__((always_inline)) void addRun(float* __restrict v, const float* __restrict w,
                                                  const float* __restrict pattern, int32_t n)
{
    int32_t k = 0;
    for (; k + patternLength <= n; k += patternLength)
        for (int32_t j = 0; j < patternLength; ++j)
            v[k + j] = w[k + j] * pattern[j] + v[k + j];
    for (int32_t j = 0; k < n; ++k, ++j)
        v[k] = w[k] * pattern[j] + v[k];
}

inline __attribute__((always_inline)) void subtractRun(float* __restrict v, const float* __restrict w,
                                                       const float* __restrict pattern, int32_t n)
{
    int32_t k = 0;
    for (; k + patternLength <= n; k += patternLength)
        for (int32_t j = 0; j < patternLength; ++j)
            v[k + j] = v[k + j] - w[k + j] * pattern[j];
    for (int32_t j = 0; k < n; ++k, ++j)
        v[k] = v[k] - w[k] * pattern[j];
}

// ---- per-pass scratch --------------------------------------------------------

// One host block per pass: the source bits, then for the Gaussian passes the
// kernel mirrored into full rows with every entry tripled,
// tripled[a][3 (dy + r) + c] = kernel[a][|dy|].
//
// The rows lie tripledRow floats apart: a whole number of cache lines, and an
// odd one. The scatter loops read the same stretch of many rows in turn; with
// a stride of a power of two times a few lines (12 KB at radius 500) those
// stretches all fall into a few sets of each cache and evict each other. The
// padding, and a line after the last row, keep the zeros the host's block
// comes with, so that a vector may read past the end of a row's stretch (see
// addTile).
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() { hostif::release(block); }

    // False when the host cannot serve the block.
    bool allocate(const Geometry& g, const float* const* kernel, int32_t radius)
    {
        const int32_t words = glare::SourceBits::wordsFor(g.width);
        const std::size_t bitBytes = static_cast<std::size_t>(words) * static_cast<std::size_t>(g.height) * 8;
        tripledRow = kernel ? paddedRow(3 * (2 * radius + 1)) : 0;
        const std::size_t rows = kernel ? static_cast<std::size_t>(radius) + 1 : 0;
        const std::size_t weightBytes = rows * static_cast<std::size_t>(tripledRow) * sizeof(float);
        const std::size_t slackBytes = kernel ? lineBytes : 0;
        block = hostif::allocate(bitBytes + lineBytes + weightBytes + slackBytes, __LINE__, tag);
        if (!block)
            return false;
        bits.words = static_cast<uint64_t*>(block);
        bits.wordsPerRow = words;
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(block) + bitBytes;
        float* weights = reinterpret_cast<float*>((end + lineBytes - 1) / lineBytes * lineBytes);
        tripled = weights;
        for (std::size_t a = 0; a < rows; ++a) {
            float* row = weights + a * static_cast<std::size_t>(tripledRow);
            for (int32_t dy = -radius; dy <= radius; ++dy) {
                const float w = kernel[a][absolute(dy)];
                float* entry = row + 3 * (dy + radius);
                entry[0] = w;
                entry[1] = w;
                entry[2] = w;
            }
        }
        return true;
    }

    glare::SourceBits bits{};
    const float* tripled = nullptr;
    int32_t tripledRow = 0;

private:
    static constexpr std::uintptr_t lineBytes = 64;

    static int32_t paddedRow(int32_t floats)
    {
        constexpr int32_t line = lineBytes / sizeof(float);
        const int32_t lines = (floats + line - 1) / line;
        return line * (lines % 2 == 0 ? lines + 1 : lines);
    }

    void* block = nullptr;
};

// True when all of the n floats at p equal `skip` (0 counting -0 as well),
// compared as bits so that the loop vectorises.
inline bool allSkipped(const float* p, int32_t n, uint32_t skipBits, uint32_t compared)
{
    uint32_t differ = 0;
    for (int32_t k = 0; k < n; ++k) {
        uint32_t v;
        std::memcpy(&v, p + k, sizeof v);
        differ |= (v ^ skipBits) & compared;
    }
    return differ == 0;
}

// Marks the pixels of columns [x0, x1] and rows [y0, y1] whose luminance
// passes `test`, in parallel over whole 64-column words so that no two
// pieces write the same word. `skip` is 0 or 1, and a pixel whose three
// channels equal it fails the test (the luminance of (0, 0, 0) is 0, that of
// (1, 1, 1) exactly 1): setData stores those values for the pixels of the
// other kind, so most of a plane is passed over 16 pixels at a time without
// computing a luminance.
template <typename Test>
void markSources(const Geometry& g, const glare::SourceBits& bits, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                 const float* plane, float skip, Test test)
{
    constexpr int32_t stretch = 16;
    uint32_t skipBits;
    std::memcpy(&skipBits, &skip, sizeof skipBits);
    const uint32_t compared = skip == 0.0f ? 0x7fffffffu : 0xffffffffu;
    auto mark = [&](int32_t w0, int32_t w1) {
        for (int32_t w = w0; w < w1; ++w) {
            const int32_t first = clampLow(w * 64, x0);
            const int32_t last = clampHigh(w * 64 + 63, x1);
            for (int32_t x = first; x <= last; ++x) {
                const float* p = plane + g.index(x, y0);
                for (int32_t y = y0; y <= y1;) {
                    if (y1 - y >= stretch - 1 && allSkipped(p, 3 * stretch, skipBits, compared)) {
                        y += stretch;
                        p += 3 * stretch;
                        continue;
                    }
                    if (!(p[0] == skip && p[1] == skip && p[2] == skip) &&
                        test(GlareMachine::luminance(p[0], p[1], p[2])))
                        bits.set(x, y);
                    ++y;
                    p += 3;
                }
            }
        }
    };
    hostif::parallelFor(x0 >> 6, (x1 >> 6) + 1, 1, mark);
}

// One pass's scatter: the sources of rows [y0, y1] marked in the scratch,
// their colours, and the plane they add into.
struct Scatter {
    Geometry g;
    const Scratch* scratch;
    int32_t r;
    int32_t y0;
    int32_t y1;
    const float* colours;
    float* target;
    bool byRows = false; // the row-at-a-time loop (see scatterRows)
};

// Scatters into the target columns [b, e). The band walks the sources y
// outer, x inner and writes only its own columns, so every target receives
// its contributions in the order of the plain pass.
template <bool Darkness>
inline __attribute__((always_inline)) void scatterBand(const Scatter& job, int32_t b, int32_t e)
{
    const Geometry& g = job.g;
    const Scratch& scratch = *job.scratch;
    const int32_t r = job.r;
    alignas(64) float pattern[patternLength];
    const int32_t last = e - 1;
    const int32_t lo = clampLow(b - r, 0);
    const int32_t hi = clampHigh(last + r, g.width - 1);
    for (int32_t y = job.y0; y <= job.y1; ++y) {
        const int32_t ty0 = clampLow(y - r, 0);
        const int32_t ty1 = clampHigh(y + r, g.height - 1);
        const int32_t n = 3 * (ty1 - ty0 + 1);
        const float* weights = scratch.tripled + 3 * (ty0 - y + r);
        scratch.bits.forEach(y, lo, hi, [&](int32_t x) {
            const float* s = job.colours + g.index(x, y);
            float c[3];
            for (int32_t k = 0; k < 3; ++k)
                c[k] = Darkness ? static_cast<float>(1.0 - static_cast<double>(s[k])) : s[k];
            for (int32_t j = 0; j < patternLength; j += 3) {
                pattern[j] = c[0];
                pattern[j + 1] = c[1];
                pattern[j + 2] = c[2];
            }
            const int32_t tx0 = clampLow(x - r, b);
            const int32_t tx1 = clampHigh(x + r, last);
            float* v = job.target + g.index(tx0, ty0);
            for (int32_t tx = tx0; tx <= tx1; ++tx, v += 3 * static_cast<std::ptrdiff_t>(g.height)) {
                const float* w = weights + static_cast<std::ptrdiff_t>(absolute(tx - x)) * scratch.tripledRow;
                if (Darkness)
                    subtractRun(v, w, pattern, n);
                else
                    addRun(v, w, pattern, n);
            }
        });
    }
}

// Columns of one band: narrow enough that the band's targets within reach
// of one row of sources (2r + 1 pixels of each column) stay in the first
// level cache, about 24 KB.
int32_t bandColumns(int32_t r)
{
    const int64_t columns = 24576 / (12 * (2 * static_cast<int64_t>(r) + 1));
    return static_cast<int32_t>(columns < 8 ? 8 : columns > 64 ? 64 : columns);
}

// ---- large radii -------------------------------------------------------------
//
// When many sources of a row reach each target column, a pass is bound by
// its multiply-adds, and the loop holds the targets in registers instead:
// every source of one row reaches the same rows of a target column, so a
// stretch of a column is loaded once, takes the contributions of the row's
// sources in rising x, and is stored once. Each target still receives its
// additions in source order. With few sources per row in reach the bands
// above are faster (measured: about 4 per row at radius 64 on a frame with
// 3 % highlights; the rows win from about 10).

constexpr int64_t sourcesForRows = 10;
constexpr int32_t rowPieceColumns = 32;

// Sources of a row gathered at a time, with their colours spread into a
// pattern of 16 R, G, B triples.
constexpr int32_t groupSize = 64;
constexpr int32_t wideLength = 48;

struct RowGroup {
    alignas(64) float patterns[groupSize][wideLength];
    int32_t xs[groupSize];
    int32_t count;
};

// Vectors of 4, 8 and 16 floats: each build of the loops below uses the
// widest registers of its instruction set (SSE, AVX2, AVX-512), since a
// vector wider than the registers is split through the stack.
typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));
typedef float Lanes16 __attribute__((vector_size(64)));

template <typename V> constexpr int32_t lanesOf = sizeof(V) / sizeof(float);

// Vectors of target floats held in registers per tile: twelve accumulators
// leave room for the weights and the colours in sixteen registers, and a
// tile stops at 96 floats, the 32 rows whose weights stay in cache while
// the band's columns pass (see scatterGroup).
template <typename V> constexpr int32_t tileVectors = 96 / lanesOf<V> < 12 ? 96 / lanesOf<V> : 12;

// Adds (Darkness: subtracts) the group's sources [first, end) into the
// Vectors vectors of floats at v of target column tx, of which the last holds
// only lastFloats (1 to its lanes) of the stretch; `weights` is the tripled
// kernel at the column stretch's offset, which is a whole pixel, so vector k
// meets the colours at the pattern's float lanes x (k mod 3). The lanes past
// lastFloats read the weights' zeroed padding or the next row, and are
// neither loaded from nor stored to the target.
template <bool Darkness, typename V, int32_t Vectors>
inline __attribute__((always_inline)) void addTile(float* v, int32_t lastFloats, const RowGroup& group, int32_t first,
                                                   int32_t end, const float* weights, std::ptrdiff_t stride, int32_t tx)
{
    constexpr int32_t lanes = lanesOf<V>;
    const std::size_t bytes = sizeof(V) * (Vectors - 1) + sizeof(float) * static_cast<std::size_t>(lastFloats);
    V acc[Vectors] = {};
    std::memcpy(acc, v, bytes);
    for (int32_t i = first; i < end; ++i) {
        const float* w = weights + static_cast<std::ptrdiff_t>(absolute(tx - group.xs[i])) * stride;
        const float* p = group.patterns[i];
        for (int32_t k = 0; k < Vectors; ++k) {
            V wk;
            V pk;
            std::memcpy(&wk, w + lanes * k, sizeof wk);
            std::memcpy(&pk, p + lanes * (k % 3), sizeof pk);
            if (Darkness)
                acc[k] = acc[k] - wk * pk;
            else
                acc[k] = wk * pk + acc[k];
        }
    }
    std::memcpy(v, acc, bytes);
}

// The end of a stretch, shorter than a whole tile: addTile with as many
// vectors as it needs, the count fixed at compile time so that the
// accumulators stay in registers.
template <bool Darkness, typename V, int32_t Vectors>
inline __attribute__((always_inline)) void addPartTile(float* v, int32_t floats, const RowGroup& group, int32_t first,
                                                       int32_t end, const float* weights, std::ptrdiff_t stride,
                                                       int32_t tx)
{
    constexpr int32_t lanes = lanesOf<V>;
    if constexpr (Vectors > 1) {
        if (floats <= lanes * (Vectors - 1)) {
            addPartTile<Darkness, V, Vectors - 1>(v, floats, group, first, end, weights, stride, tx);
            return;
        }
    }
    addTile<Darkness, V, Vectors>(v, floats - lanes * (Vectors - 1), group, first, end, weights, stride, tx);
}

// One group of row y's sources into the target columns [b, e): the stretch
// of each column in tiles, every column of the band per tile, so that the
// weights of one tile stay in cache across the band.
template <bool Darkness, typename V>
inline __attribute__((always_inline)) void scatterGroup(const Scatter& job, const RowGroup& group, int32_t y, int32_t b,
                                                        int32_t e)
{
    constexpr int32_t lanes = lanesOf<V>;
    constexpr int32_t whole = tileVectors<V>;
    constexpr int32_t wholeFloats = whole * lanes;
    static_assert(wholeFloats % 3 == 0, "a tile starts at a whole pixel");
    static_assert(3 * lanes <= wideLength, "every vector of a tile finds its colours in the pattern");
    const Geometry& g = job.g;
    const int32_t r = job.r;
    const int32_t ty0 = clampLow(y - r, 0);
    const int32_t ty1 = clampHigh(y + r, g.height - 1);
    const int32_t n = 3 * (ty1 - ty0 + 1);
    const float* weights = job.scratch->tripled + 3 * (ty0 - y + r);
    const std::ptrdiff_t stride = job.scratch->tripledRow;
    const std::ptrdiff_t column = 3 * static_cast<std::ptrdiff_t>(g.height);
    // Only the columns some source of the group reaches.
    const int32_t first = clampLow(group.xs[0] - r, b);
    const int32_t last = clampHigh(group.xs[group.count - 1] + r, e - 1);
    for (int32_t k = 0; k < n;) {
        const int32_t step = n - k >= wholeFloats ? wholeFloats : n - k;
        int32_t i0 = 0;
        int32_t i1 = 0;
        float* v = job.target + g.index(first, ty0) + k;
        for (int32_t tx = first; tx <= last; ++tx, v += column) {
            while (i0 < group.count && group.xs[i0] < tx - r)
                ++i0;
            while (i1 < group.count && group.xs[i1] <= tx + r)
                ++i1;
            if (i0 == i1)
                continue;
            if (step == wholeFloats)
                addTile<Darkness, V, whole>(v, lanes, group, i0, i1, weights + k, stride, tx);
            else
                addPartTile<Darkness, V, whole>(v, step, group, i0, i1, weights + k, stride, tx);
        }
        k += step;
    }
}

template <bool Darkness, typename V>
inline __attribute__((always_inline)) void scatterRows(const Scatter& job, int32_t b, int32_t e)
{
    const Geometry& g = job.g;
    const int32_t r = job.r;
    const int32_t lo = clampLow(b - r, 0);
    const int32_t hi = clampHigh(e - 1 + r, g.width - 1);
    RowGroup group;
    for (int32_t y = job.y0; y <= job.y1; ++y) {
        group.count = 0;
        job.scratch->bits.forEach(y, lo, hi, [&](int32_t x) {
            const float* s = job.colours + g.index(x, y);
            float c[3];
            for (int32_t k = 0; k < 3; ++k)
                c[k] = Darkness ? static_cast<float>(1.0 - static_cast<double>(s[k])) : s[k];
            float* p = group.patterns[group.count];
            for (int32_t j = 0; j < wideLength; j += 3) {
                p[j] = c[0];
                p[j + 1] = c[1];
                p[j + 2] = c[2];
            }
            group.xs[group.count] = x;
            if (++group.count == groupSize) {
                scatterGroup<Darkness, V>(job, group, y, b, e);
                group.count = 0;
            }
        });
        if (group.count > 0)
            scatterGroup<Darkness, V>(job, group, y, b, e);
    }
}

// The two passes' loops over a range of target columns from the host: small
// radii in bands of bandColumns, large ones a row of sources at a time.
template <bool Darkness, typename V>
inline __attribute__((always_inline)) void scatterColumns(const Scatter& job, int32_t b, int32_t e)
{
    if (job.byRows) {
        scatterRows<Darkness, V>(job, b, e);
        return;
    }
    for (int32_t step = bandColumns(job.r); b < e; b += step)
        scatterBand<Darkness>(job, b, e - b < step ? e : b + step);
}

using ColumnsFn = void (*)(const Scatter& job, int32_t b, int32_t e);

void glowBaseline(const Scatter& job, int32_t b, int32_t e) { scatterColumns<false, Lanes4>(job, b, e); }
void darkBaseline(const Scatter& job, int32_t b, int32_t e) { scatterColumns<true, Lanes4>(job, b, e); }
#if GLARE_VECTOR_PATHS
__attribute__((target("avx2"))) void glowAvx2(const Scatter& job, int32_t b, int32_t e)
{
    scatterColumns<false, Lanes8>(job, b, e);
}
__attribute__((target("avx2"))) void darkAvx2(const Scatter& job, int32_t b, int32_t e)
{
    scatterColumns<true, Lanes8>(job, b, e);
}
__attribute__((target("avx512f"))) void glowAvx512(const Scatter& job, int32_t b, int32_t e)
{
    scatterColumns<false, Lanes16>(job, b, e);
}
__attribute__((target("avx512f"))) void darkAvx512(const Scatter& job, int32_t b, int32_t e)
{
    scatterColumns<true, Lanes16>(job, b, e);
}
#endif

glare::VectorPath widestPath()
{
#if GLARE_VECTOR_PATHS
    if (__builtin_cpu_supports("avx512f"))
        return glare::VectorPath::avx512;
    if (__builtin_cpu_supports("avx2"))
        return glare::VectorPath::avx2;
#endif
    return glare::VectorPath::baseline;
}

// The chosen path; tests change it between frames, never during one.
std::atomic<glare::VectorPath> chosenPath{widestPath()};

ColumnsFn columnsFor(bool darkness)
{
    switch (chosenPath.load(std::memory_order_relaxed)) {
#if GLARE_VECTOR_PATHS
    case glare::VectorPath::avx512:
        return darkness ? &darkAvx512 : &glowAvx512;
    case glare::VectorPath::avx2:
        return darkness ? &darkAvx2 : &glowAvx2;
#endif
    default:
        return darkness ? &darkBaseline : &glowBaseline;
    }
}

// Splits the target columns [t0, t1] into bands for the host's workers.
void scatterBands(Scatter job, bool darkness, int32_t t0, int32_t t1)
{
    // Sources of a row within reach of a column, on average: the set bits
    // over the rows times the footprint's width over the frame's.
    const glare::SourceBits& bits = job.scratch->bits;
    int64_t sources = 0;
    for (int32_t y = job.y0; y <= job.y1; ++y)
        for (int32_t w = 0; w < bits.wordsPerRow; ++w)
            sources += __builtin_popcountll(bits.row(y)[w]);
    const int64_t rows = job.y1 - job.y0 + 1;
    job.byRows = sources * (2 * static_cast<int64_t>(job.r) + 1) >= sourcesForRows * rows * job.g.width;
    const ColumnsFn columns = columnsFor(darkness);
    auto band = [&](int32_t b, int32_t e) { columns(job, b, e); };
    int32_t grain = glare::columnGrain(t1 - t0 + 1, job.y1 - job.y0 + 1);
    // The row-at-a-time loop spreads each source's colours once per piece
    // and row: wider pieces share that among more columns.
    if (job.byRows && grain < rowPieceColumns)
        grain = rowPieceColumns;
    hostif::parallelFor(t0, t1 + 1, grain, band);
}

} // namespace

bool glare::supports(VectorPath path)
{
    switch (path) {
    case VectorPath::baseline:
        return true;
#if GLARE_VECTOR_PATHS
    case VectorPath::avx2:
        return __builtin_cpu_supports("avx2");
    case VectorPath::avx512:
        return __builtin_cpu_supports("avx512f");
#endif
    default:
        return false;
    }
}

glare::VectorPath glare::currentPath() { return chosenPath.load(std::memory_order_relaxed); }

bool glare::usePath(VectorPath path)
{
    if (!supports(path))
        return false;
    chosenPath.store(path, std::memory_order_relaxed);
    return true;
}

void GlareMachine::discPass()
{
    if (!hasFrame() || !covers(discKernel, discKernelSize, params.discRadius))
        return;
    const Geometry g{width, height};
    Scratch scratch;
    if (!scratch.allocate(g, nullptr, 0)) {
        allocationShort = true;
        return;
    }

    // Dilation: the stamps only ever write 1.0, so any order gives the same
    // mask; bands of columns keep the writers apart.
    const int32_t r = params.discRadius;
    if (r >= 0 && !(fast() && fastDilation())) {
        markSources(g, scratch.bits, 0, width - 1, 0, height - 1, brightPlane, 0.0f, [](float l) { return l > 0.0f; });
        auto band = [&](int32_t b, int32_t e) {
            const int32_t last = e - 1;
            for (int32_t y = 0; y < height; ++y) {
                const int32_t ty0 = clampLow(y - r, 0);
                const int32_t ty1 = clampHigh(y + r, height - 1);
                scratch.bits.forEach(y, clampLow(b - r, 0), clampHigh(last + r, width - 1), [&](int32_t x) {
                    for (int32_t tx = clampLow(x - r, b); tx <= clampHigh(x + r, last); ++tx) {
                        const int32_t* row = discKernel[absolute(tx - x)];
                        float* m = maskPlane + g.index(tx, ty0);
                        for (int32_t ty = ty0; ty <= ty1; ++ty, m += 3)
                            if (row[absolute(ty - y)] != 0) {
                                m[0] = 1.0f;
                                m[1] = 1.0f;
                                m[2] = 1.0f;
                            }
                    }
                });
            }
        };
        hostif::parallelFor(0, width, glare::columnGrain(width, height), band);
    }

    // Copy-back, one contiguous column at a time, with the box of each piece
    // of columns merged afterwards (min and max do not depend on the order).
    resetBrightBox();
    BrightBox parts[glare::maxPieces];
    for (BrightBox& part : parts)
        part = brightBox;
    const int32_t grain = glare::columnGrain(width, height);
    auto copyBack = [&](int32_t b, int32_t e) {
        BrightBox& part = parts[b / grain];
        for (int32_t x = b; x < e; ++x) {
            const std::ptrdiff_t column = g.index(x, 0);
            std::memcpy(brightPlane + column, maskPlane + column, sizeof(float) * 3 * static_cast<std::size_t>(height));
            const float* p = brightPlane + column;
            for (int32_t y = 0; y < height; ++y, p += 3)
                if (luminance(p[0], p[1], p[2]) > 0.0f)
                    glare::widen(part, x, y);
        }
    };
    hostif::parallelFor(0, width, grain, copyBack);
    for (const BrightBox& part : parts)
        glare::merge(brightBox, part);
}

void GlareMachine::lightsPass()
{
    if (!hasFrame() || !covers(lightsKernel, lightsKernelSize, params.lightsRadius))
        return;
    const int32_t r = params.lightsRadius;
    // The box comes from the last setData or discPass; clipping it to the
    // frame keeps a box left from another size from reaching outside the planes.
    const int32_t minX = clampLow(brightBox.minX, 0);
    const int32_t maxX = clampHigh(brightBox.maxX, width - 1);
    const int32_t minY = clampLow(brightBox.minY, 0);
    const int32_t maxY = clampHigh(brightBox.maxY, height - 1);
    if (r < 0 || minX > maxX || minY > maxY)
        return;
    if (fast() && fastLightsPass())
        return;
    const Geometry g{width, height};
    Scratch scratch;
    if (!scratch.allocate(g, lightsKernel, r)) {
        allocationShort = true;
        return;
    }
    markSources(g, scratch.bits, minX, maxX, minY, maxY, brightPlane, 0.0f, [](float l) { return l > 0.0f; });
    scatterBands(Scatter{g, &scratch, r, minY, maxY, brightPlane, lightsPlane}, false, clampLow(minX - r, 0),
                 clampHigh(maxX + r, width - 1));
}

void GlareMachine::shadowsPass()
{
    if (!hasFrame() || !darkPlane || !shadowsPlane || !covers(shadowsKernel, shadowsKernelSize, params.shadowsRadius))
        return;
    const int32_t r = params.shadowsRadius;
    if (r < 0)
        return;
    if (fast() && fastShadowsPass())
        return;
    const Geometry g{width, height};
    Scratch scratch;
    if (!scratch.allocate(g, shadowsKernel, r)) {
        allocationShort = true;
        return;
    }
    markSources(g, scratch.bits, 0, width - 1, 0, height - 1, darkPlane, 1.0f, [](float l) { return l < 1.0f; });
    scatterBands(Scatter{g, &scratch, r, 0, height - 1, darkPlane, shadowsPlane}, true, 0, width - 1);
}
