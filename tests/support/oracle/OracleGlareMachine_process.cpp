// Kernels and the three scatter passes. Every pass visits its source pixels
// y outer, x inner, and each source writes its whole footprint, so a target
// receives its additions in source order; that order fixes the last bits of
// lightsPlane and shadowsPlane.
#include "HostInterface.h"
#include "tests/support/oracle/OracleGlareMachine.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace oracle {

namespace {

constexpr const char* tag = "OracleGlareMachine_process";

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

void GlareMachine::buildLightsKernel() { buildGaussian(lightsKernel, lightsKernelSize, params.lightsRadius); }

void GlareMachine::buildShadowsKernel() { buildGaussian(shadowsKernel, shadowsKernelSize, params.shadowsRadius); }

void GlareMachine::buildDiscKernel()
{
    if (!allocateKernel(discKernel, discKernelSize, params.discRadius))
        return;
    const int32_t n = discKernelSize;
    const double limit = static_cast<double>(n) - 0.5;
    for (int32_t a = 0; a < n; ++a)
        for (int32_t b = 0; b < n; ++b)
            discKernel[a][b] = limit > std::sqrt(static_cast<double>(b) * b + static_cast<double>(a) * a) ? 1 : 0;
}

void GlareMachine::releaseLightsKernel() { releaseKernel(lightsKernel, lightsKernelSize); }

void GlareMachine::releaseShadowsKernel() { releaseKernel(shadowsKernel, shadowsKernelSize); }

void GlareMachine::releaseDiscKernel() { releaseKernel(discKernel, discKernelSize); }

void GlareMachine::stampDisc(int32_t x, int32_t y)
{
    const int32_t r = params.discRadius;
    for (int32_t dx = -r; dx <= r; ++dx) {
        for (int32_t dy = -r; dy <= r; ++dy) {
            const int32_t tx = x + dx;
            const int32_t ty = y + dy;
            if (tx < 0 || tx >= width || ty < 0 || ty >= height)
                continue;
            if (discKernel[absolute(dx)][absolute(dy)] == 0)
                continue;
            const int32_t t = planeIndex(tx, ty);
            maskPlane[t] = 1.0f;
            maskPlane[t + 1] = 1.0f;
            maskPlane[t + 2] = 1.0f;
        }
    }
}

void GlareMachine::discPass()
{
    if (!hasFrame() || !covers(discKernel, discKernelSize, params.discRadius))
        return;

    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t i = planeIndex(x, y);
            if (luminance(brightPlane[i], brightPlane[i + 1], brightPlane[i + 2]) > 0.0f)
                stampDisc(x, y);
        }
    }

    resetBrightBox();
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t i = planeIndex(x, y);
            brightPlane[i] = maskPlane[i];
            brightPlane[i + 1] = maskPlane[i + 1];
            brightPlane[i + 2] = maskPlane[i + 2];
            if (luminance(brightPlane[i], brightPlane[i + 1], brightPlane[i + 2]) > 0.0f)
                updateBrightBox(x, y);
        }
    }
}

void GlareMachine::scatterLights(int32_t x, int32_t y)
{
    const int32_t r = params.lightsRadius;
    const int32_t i = planeIndex(x, y);
    const float sr = brightPlane[i];
    const float sg = brightPlane[i + 1];
    const float sb = brightPlane[i + 2];
    for (int32_t dx = -r; dx <= r; ++dx) {
        for (int32_t dy = -r; dy <= r; ++dy) {
            const int32_t tx = x + dx;
            const int32_t ty = y + dy;
            if (tx < 0 || tx >= width || ty < 0 || ty >= height)
                continue;
            const float w = lightsKernel[absolute(dx)][absolute(dy)];
            const int32_t t = planeIndex(tx, ty);
            lightsPlane[t] = w * sr + lightsPlane[t];
            lightsPlane[t + 1] = w * sg + lightsPlane[t + 1];
            lightsPlane[t + 2] = w * sb + lightsPlane[t + 2];
        }
    }
}

void GlareMachine::lightsPass()
{
    if (!hasFrame() || !covers(lightsKernel, lightsKernelSize, params.lightsRadius))
        return;

    // The box comes from the last setData or discPass; clipping it to the
    // frame keeps a box left from another size from reaching outside the planes.
    const int32_t minX = brightBox.minX < 0 ? 0 : brightBox.minX;
    const int32_t maxX = brightBox.maxX >= width ? width - 1 : brightBox.maxX;
    const int32_t minY = brightBox.minY < 0 ? 0 : brightBox.minY;
    const int32_t maxY = brightBox.maxY >= height ? height - 1 : brightBox.maxY;
    for (int32_t y = minY; y <= maxY; ++y) {
        for (int32_t x = minX; x <= maxX; ++x) {
            const int32_t i = planeIndex(x, y);
            if (luminance(brightPlane[i], brightPlane[i + 1], brightPlane[i + 2]) > 0.0f)
                scatterLights(x, y);
        }
    }
}

void GlareMachine::scatterShadows(int32_t x, int32_t y)
{
    const int32_t r = params.shadowsRadius;
    const int32_t i = planeIndex(x, y);
    const float kr = static_cast<float>(1.0 - static_cast<double>(darkPlane[i]));
    const float kg = static_cast<float>(1.0 - static_cast<double>(darkPlane[i + 1]));
    const float kb = static_cast<float>(1.0 - static_cast<double>(darkPlane[i + 2]));
    for (int32_t dx = -r; dx <= r; ++dx) {
        for (int32_t dy = -r; dy <= r; ++dy) {
            const int32_t tx = x + dx;
            const int32_t ty = y + dy;
            if (tx < 0 || tx >= width || ty < 0 || ty >= height)
                continue;
            const float w = shadowsKernel[absolute(dx)][absolute(dy)];
            const int32_t t = planeIndex(tx, ty);
            shadowsPlane[t] = shadowsPlane[t] - w * kr;
            shadowsPlane[t + 1] = shadowsPlane[t + 1] - w * kg;
            shadowsPlane[t + 2] = shadowsPlane[t + 2] - w * kb;
        }
    }
}

void GlareMachine::shadowsPass()
{
    if (!hasFrame() || !darkPlane || !shadowsPlane || !covers(shadowsKernel, shadowsKernelSize, params.shadowsRadius))
        return;

    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t i = planeIndex(x, y);
            if (luminance(darkPlane[i], darkPlane[i + 1], darkPlane[i + 2]) < 1.0f)
                scatterShadows(x, y);
        }
    }
}

} // namespace oracle
