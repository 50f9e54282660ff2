// The glare engine: one frame as float RGB planes, the pixel classification,
// the kernels, the scatter passes, the composite and the row-by-row output.
//
// Common rules of every operation:
// - Planes are width x height x 3 floats, pixel (x, y) at planeIndex(x, y);
//   x is the major index, so one column of the frame is contiguous.
// - Frame loops run y outer, x inner. Values are stored in single precision;
//   the steps the code widens to double are computed in double on purpose and
//   fix the last bits of the results.
// - No operation reports an error. An operation whose data is not there (an
//   unsized engine, a missing kernel or shadow plane, a missing source or sink,
//   a row buffer the host cannot give) does nothing rather than touch memory
//   that does not exist.
#pragma once

#include "sdk/Bitmap.h"
#include "sdk/RenderBuffer.h"

#include <cstdint>

// How the glows are spread: exact scatters in the defined order, bit for bit;
// fast convolves separably, within a small documented bound of exact.
enum GlareQuality : int32_t { glareQualityExact = 0, glareQualityFast = 1 };

// The settings of one run, filled by the node before every run: the ten
// fields of the plain glare, then the looks, each neutral at its default so
// that a run with the defaults gives the plain glare's bits.
struct GlareParams {
    int32_t lightsEnabled;
    int32_t lightsRadius;
    float lightsThreshold;
    float lightsStrength;
    int32_t discEnabled;
    int32_t discRadius;
    int32_t shadowsEnabled;
    int32_t shadowsRadius;
    float shadowsThreshold;
    // Carried with the settings; no operation reads it.
    float shadowsStrength;
    // Width of the smooth ramp around each threshold, relative to the
    // threshold; 0 is the hard step.
    float lightsKnee;
    float shadowsKnee;
    // Bright values above it are limited to it before they spread; 0 is off.
    float lightsClamp;
    // Multiplies the glow in the composite and the lights layer; white is
    // neutral, and a value-initialised block starts white.
    float lightsTint[3] = {1.0f, 1.0f, 1.0f};
    // A GlareQuality; any other value counts as exact.
    int32_t quality;
};

// Inclusive bounds of the bright pixels; empty when minX > maxX or minY > maxY.
struct BrightBox {
    int32_t minX;
    int32_t maxX;
    int32_t minY;
    int32_t maxY;
};

class GlareMachine {
public:
    GlareMachine();
    ~GlareMachine();
    GlareMachine(const GlareMachine&) = delete;
    GlareMachine& operator=(const GlareMachine&) = delete;

    GlareParams& getParams() { return params; }

    // ---- sizing and teardown (GlareMachine.cpp) ----------------------------

    // Sizes the engine: releases the planes and allocates five zero-filled
    // planes, seven when withShadows is not 0.
    void init(int32_t w, int32_t h, int32_t withShadows);
    void releasePlanes();
    // Releases the three kernels, then the planes; width and height are kept.
    void releaseAll();

    // (x * height + y) * 3.
    int32_t planeIndex(int32_t x, int32_t y) const { return (x * height + y) * 3; }
    // 0.3 R + 0.6 G + 0.1 B in double, R and G products added first, rounded to float.
    static float luminance(float r, float g, float b)
    {
        return static_cast<float>(static_cast<double>(r) * 0.3 + static_cast<double>(g) * 0.6 +
                                  static_cast<double>(b) * 0.1);
    }

    // ---- frame input (GlareMachine_setData.cpp) ----------------------------

    // Loads one frame from the source's rows: copies it, classifies every
    // pixel against both thresholds, clears the accumulation planes and sets
    // brightBox, peak and inversePeak.
    void setData(sdk::RenderBuffer* source);
    void setData(sdk::Bitmap* bitmap);
    void resetBrightBox();
    void updateBrightBox(int32_t x, int32_t y);

    // ---- kernels and passes (GlareMachine_process.cpp) ---------------------

    // Each build releases the kernel, then builds (radius + 1) rows of
    // (radius + 1) entries, indexed [|dx|][|dy|].
    void buildLightsKernel();
    void buildShadowsKernel();
    void buildDiscKernel();
    void releaseLightsKernel();
    void releaseShadowsKernel();
    void releaseDiscKernel();

    // Widens the bright pixels into white discs and recomputes brightBox.
    void discPass();
    // Adds the kernel-weighted colour of every bright pixel in brightBox to lightsPlane.
    void lightsPass();
    // Subtracts the kernel-weighted darkness of every dark pixel from shadowsPlane.
    void shadowsPass();

    // ---- compositing and output (GlareMachine_getData.cpp) -----------------

    // resultPlane = screen(glow, darkening x frame), each part as enabled.
    void combine();
    static float multiply(float a, float b) { return a * b; }
    // Screen blend whose white point is peak; valid after setData.
    float screen(float l, float b) const;

    // Each output replaces channels 0 to 2 of every pixel of the sink's rows
    // and keeps the others (alpha).
    void getLights(sdk::RenderBuffer* sink);
    void getShadows(sdk::RenderBuffer* sink);
    void getResult(sdk::RenderBuffer* sink);
    void getLights(sdk::Bitmap* bitmap);
    void getShadows(sdk::Bitmap* bitmap);
    void getResult(sdk::Bitmap* bitmap);

    // ---- read access to the state ------------------------------------------

    const GlareParams& getParams() const { return params; }
    int32_t getWidth() const { return width; }
    int32_t getHeight() const { return height; }
    const BrightBox& getBrightBox() const { return brightBox; }
    float getPeak() const { return peak; }
    float getInversePeak() const { return inversePeak; }

    // Null while absent (unsized engine; dark and shadows planes without shadows).
    const float* getSourcePlane() const { return sourcePlane; }
    const float* getResultPlane() const { return resultPlane; }
    const float* getMaskPlane() const { return maskPlane; }
    const float* getBrightPlane() const { return brightPlane; }
    const float* getLightsPlane() const { return lightsPlane; }
    const float* getDarkPlane() const { return darkPlane; }
    const float* getShadowsPlane() const { return shadowsPlane; }

    // Null while released.
    const float* const* getLightsKernel() const { return lightsKernel; }
    int32_t getLightsKernelSize() const { return lightsKernelSize; }
    const float* const* getShadowsKernel() const { return shadowsKernel; }
    int32_t getShadowsKernelSize() const { return shadowsKernelSize; }
    const int32_t* const* getDiscKernel() const { return discKernel; }
    int32_t getDiscKernelSize() const { return discKernelSize; }

    // Whether an allocation the engine needed since the last
    // clearAllocationFailure failed: the work that needed it was left
    // undone, so what the engine holds is no result.
    bool allocationFailed() const { return allocationShort; }
    void clearAllocationFailure() { allocationShort = false; }

private:
    // Planes exist for a frame with pixels.
    bool hasFrame() const { return width > 0 && height > 0 && sourcePlane != nullptr; }
    // The shadow settings count only while the shadow planes exist.
    bool shadowsActive() const { return params.shadowsEnabled != 0 && shadowsPlane != nullptr; }
    // Writes channels 0 to 2 of every row of the sink from `plane`, times
    // `scale` when `scaled`, then times tint[c] when a tint is given.
    void writePlane(sdk::RenderBuffer* sink, const float* plane, bool scaled, float scale, const float* tint = nullptr);
    // A tint other than white, or null.
    const float* activeTint() const;
    bool fast() const { return params.quality == glareQualityFast; }
    // The fast forms of the disc dilation and the two glows
    // (GlareMachine_fast.cpp); each answers false, having changed nothing,
    // when the exact form is to run instead: the scatter is cheaper, or
    // the host cannot serve the scratch memory.
    bool fastDilation();
    bool fastLightsPass();
    bool fastShadowsPass();

    int32_t width;
    int32_t height;
    GlareParams params;
    float* sourcePlane;
    float* resultPlane;
    float* maskPlane;
    BrightBox brightBox;
    float* brightPlane;
    float* lightsPlane;
    float** lightsKernel;
    int32_t lightsKernelSize;
    float* darkPlane;
    float* shadowsPlane;
    float** shadowsKernel;
    int32_t shadowsKernelSize;
    int32_t** discKernel;
    int32_t discKernelSize;
    float peak;
    float inversePeak;
    bool allocationShort;
};
