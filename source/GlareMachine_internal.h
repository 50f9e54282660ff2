// Shared pieces of the engine's fast loops: the vector clones of the hot
// functions, the split of column ranges for the parallel loops, and the
// bitmask of source pixels.
//
// Why the fast code gives the oracle's bits: it performs the same single and
// double precision operations on the same operands; only the order of memory
// access changes. A pixel's contributions are still added in source order
// (sources are visited y outer, x inner in every band of target columns), and
// vector lanes compute exactly what the scalar code computes because nothing
// is fused (-ffp-contract=off) and no lane depends on another.
#pragma once

#include "source/GlareMachine.h"
#include "source/HostInterface.h"

#include <cstddef>
#include <cstdint>

// The hot loops are compiled for the x86-64 baseline and for AVX2, the
// scatter passes for AVX-512 as well, and chosen at run time (see VectorPath)
// on a tool chain and system that support it. No set includes fused
// multiply-add: every lane rounds its product and its sum as the scalar code
// does.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__clang__)
#define GLARE_VECTOR_PATHS 1
#else
#define GLARE_VECTOR_PATHS 0
#endif

namespace glare {

// The instruction sets the hot loops are built for, widest last.
enum class VectorPath { baseline, avx2, avx512 };

// True when this build has the path and this processor runs it.
bool supports(VectorPath path);

// The path the passes use: the widest supported one, unless a test chose
// another with usePath (which returns false, changing nothing, for a path
// that is not supported).
VectorPath currentPath();
bool usePath(VectorPath path);

#if GLARE_VECTOR_PATHS
template <typename Body> __attribute__((target("avx2"))) void runAvx2(Body& body) { body(); }
#endif

// Runs body() built for the baseline, or for AVX2 when the path in use is AVX2
// or AVX-512. The body is compiled into each build only when it and the loops
// it calls are always inlined.
template <typename Body> void onVectorPath(Body&& body)
{
#if GLARE_VECTOR_PATHS
    if (currentPath() != VectorPath::baseline) {
        runAvx2(body);
        return;
    }
#endif
    body();
}

// Column ranges of the parallel loops: pieces of whole columns, each with
// some 4096 pixels of work or more (a smaller piece costs a worker's wake-up
// more than it saves), at least 8 columns, and at most maxPieces pieces, so
// that per-piece partial results fit a fixed array on the stack.
constexpr int32_t maxPieces = 256;

inline int32_t columnGrain(int32_t columns, int32_t rowsPerColumn)
{
    constexpr int64_t minPixels = 4096;
    const int64_t rows = rowsPerColumn > 0 ? rowsPerColumn : 1;
    int64_t grain = (minPixels + rows - 1) / rows;
    if (grain < 8)
        grain = 8;
    const int64_t even = (static_cast<int64_t>(columns) + maxPieces - 1) / maxPieces;
    return static_cast<int32_t>(grain > even ? grain : even);
}

// Rows read from the host into one block before they are moved into the
// column-major planes (or gathered from them): 64 rows make contiguous runs
// of 64 pixels per column.
constexpr int32_t blockRows = 64;

// Rows of a block moved between the host and the block per piece of a
// parallel loop: the host's row operations may run on several threads at
// once for different rows.
constexpr int32_t rowGrain = 4;

// One bit per pixel, rows of 64-bit words, marking the source pixels of a
// pass. Row-major, so that a walk over the set bits visits y outer, x inner.
struct SourceBits {
    uint64_t* words;
    int32_t wordsPerRow;

    static int32_t wordsFor(int32_t width) { return (width + 63) / 64; }
    uint64_t* row(int32_t y) const { return words + static_cast<std::ptrdiff_t>(y) * wordsPerRow; }
    void set(int32_t x, int32_t y) const { row(y)[x >> 6] |= uint64_t{1} << (x & 63); }

    // Calls fn(x) for every set bit of row y with lo <= x <= hi, in rising x.
    template <typename Fn> void forEach(int32_t y, int32_t lo, int32_t hi, Fn&& fn) const
    {
        if (lo > hi)
            return;
        const uint64_t* r = row(y);
        const int32_t last = hi >> 6;
        for (int32_t w = lo >> 6; w <= last; ++w) {
            uint64_t word = r[w];
            if (w == (lo >> 6))
                word &= ~uint64_t{0} << (lo & 63);
            if (w == last && (hi & 63) != 63)
                word &= (uint64_t{1} << ((hi & 63) + 1)) - 1;
            while (word) {
                fn(w * 64 + __builtin_ctzll(word));
                word &= word - 1;
            }
        }
    }
};

// updateBrightBox on a partial box of one piece of columns.
inline void widen(BrightBox& box, int32_t x, int32_t y)
{
    if (x < box.minX)
        box.minX = x;
    if (x > box.maxX)
        box.maxX = x;
    if (y < box.minY)
        box.minY = y;
    if (y > box.maxY)
        box.maxY = y;
}

// Folds a partial box into the whole; a partial box still at its reset
// value changes nothing.
inline void merge(BrightBox& box, const BrightBox& part)
{
    if (part.minX < box.minX)
        box.minX = part.minX;
    if (part.maxX > box.maxX)
        box.maxX = part.maxX;
    if (part.minY < box.minY)
        box.minY = part.minY;
    if (part.maxY > box.maxY)
        box.maxY = part.maxY;
}

} // namespace glare
