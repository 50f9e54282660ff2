// Construction, sizing and teardown of the glare engine.
#include "source/GlareMachine.h"

#include "source/HostInterface.h"

#include <cstddef>
#include <limits>

namespace {
constexpr const char* tag = "GlareMachine";
}

GlareMachine::GlareMachine()
    : width(0), height(0), params(), sourcePlane(nullptr), resultPlane(nullptr), maskPlane(nullptr), brightBox(),
      brightPlane(nullptr), lightsPlane(nullptr), lightsKernel(nullptr), lightsKernelSize(0), darkPlane(nullptr),
      shadowsPlane(nullptr), shadowsKernel(nullptr), shadowsKernelSize(0), discKernel(nullptr), discKernelSize(0),
      peak(0.0f), inversePeak(0.0f), allocationShort(false)
{
    params.lightsRadius = 5;
    params.lightsThreshold = 0.75f;
    params.lightsStrength = 1.0f;
}

GlareMachine::~GlareMachine()
{
    releasePlanes();
    releaseLightsKernel();
    releaseShadowsKernel();
    releaseDiscKernel();
}

// A size that cannot be served leaves the engine unsized with width = height =
// 0: the size of a frame without pixels, so every frame loop runs zero times
// and the operations that need planes find none. That covers a negative size,
// a size whose element count (w x h x 3) does not fit a 32-bit signed integer,
// which planeIndex could not address, and a plane the host cannot allocate,
// after which the planes already allocated are given back.
void GlareMachine::init(int32_t w, int32_t h, int32_t withShadows)
{
    const int64_t pixels = static_cast<int64_t>(w) * static_cast<int64_t>(h);
    if (w < 0 || h < 0 || pixels > std::numeric_limits<int32_t>::max() / 3) {
        releasePlanes();
        width = 0;
        height = 0;
        return;
    }

    width = w;
    height = h;
    releasePlanes();

    const std::size_t count = static_cast<std::size_t>(pixels) * 3;
    sourcePlane = hostif::allocateArray<float>(count, __LINE__, tag);
    brightPlane = hostif::allocateArray<float>(count, __LINE__, tag);
    lightsPlane = hostif::allocateArray<float>(count, __LINE__, tag);
    resultPlane = hostif::allocateArray<float>(count, __LINE__, tag);
    maskPlane = hostif::allocateArray<float>(count, __LINE__, tag);
    bool complete = sourcePlane && brightPlane && lightsPlane && resultPlane && maskPlane;
    if (withShadows != 0) {
        darkPlane = hostif::allocateArray<float>(count, __LINE__, tag);
        shadowsPlane = hostif::allocateArray<float>(count, __LINE__, tag);
        complete = complete && darkPlane && shadowsPlane;
    }

    // A frame without pixels needs no storage, whatever the host answers for
    // a request of 0 bytes.
    if (!complete && count > 0) {
        releasePlanes();
        width = 0;
        height = 0;
        allocationShort = true;
    }
}

void GlareMachine::releasePlanes()
{
    hostif::release(sourcePlane);
    hostif::release(resultPlane);
    hostif::release(brightPlane);
    hostif::release(darkPlane);
    hostif::release(lightsPlane);
    hostif::release(shadowsPlane);
    hostif::release(maskPlane);
}

void GlareMachine::releaseAll()
{
    releaseLightsKernel();
    releaseShadowsKernel();
    releaseDiscKernel();
    releasePlanes();
}
