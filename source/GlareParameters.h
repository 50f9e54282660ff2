// The node's parameters, one row each: the single home of a parameter's
// id, symbol, type, default, cache field, enabling rule and what a change
// of it does. Init, the parameter hooks, GetDEnabling, the cache fill and
// the copy into the engine's GlareParams all run from this table; a test
// holds it against the description resource res/description/VPglare.json.
#pragma once

#include "source/GlareMachine.h"

#include <cstddef>
#include <cstdint>

// Parameter ids of the node's description, and the values of the preview mode.
enum GlareParameterId : int32_t {
    VP_GLARE_LIGHTS = 1100,
    VP_GLARE_LIGHTS_THRESHOLD = 1110,
    VP_GLARE_LIGHTS_RADIUS = 1120,
    VP_GLARE_LIGHTS_STRENGTH = 1130,
    VP_GLARE_LIGHTS_DISC = 1150,
    VP_GLARE_LIGHTS_DISC_RADIUS = 1160,
    VP_GLARE_LIGHTS_LAYER = 1180,
    VP_GLARE_SHADOWS = 1200,
    VP_GLARE_SHADOWS_THRESHOLD = 1210,
    VP_GLARE_SHADOWS_RADIUS = 1220,
    VP_GLARE_SHADOWS_STRENGTH = 1230,
    VP_GLARE_SHADOWS_LAYER = 1240,
    VP_GLARE_LIGHTS_KNEE = 1115,
    VP_GLARE_LIGHTS_CLAMP = 1135,
    VP_GLARE_SHADOWS_KNEE = 1215,
    VP_GLARE_QUALITY = 1300,
    // A colour: red, green and blue at this id and the next two.
    VP_GLARE_LIGHTS_TINT = 1170,
    VP_GLARE_PREVIEW_GROUP = 1500,
    VP_GLARE_PREVIEW_ENABLE = 1510,
    VP_GLARE_PREVIEW_IMAGE = 1520,
    VP_GLARE_PREVIEW_MODE = 1550,

    VP_GLARE_PREVIEW_MODE_ORIGINAL = 1550,
    VP_GLARE_PREVIEW_MODE_RESULT = 1151,
    VP_GLARE_PREVIEW_MODE_LIGHTS = 1552,
    VP_GLARE_PREVIEW_MODE_SHADOWS = 1553,

    // The engine's GlareQuality values; settings without the parameter read 0, exact.
    VP_GLARE_QUALITY_EXACT = glareQualityExact,
    VP_GLARE_QUALITY_FAST = glareQualityFast,
};

// The last values read from the node's parameters; flags hold 0 or 1.
struct ParameterCache {
    int32_t previewEnabled;
    int32_t previewMode;
    int32_t lightsEnabled;
    float lightsThreshold;
    int32_t lightsRadius;
    float lightsStrength;
    int32_t discEnabled;
    int32_t discRadius;
    int32_t shadowsEnabled;
    float shadowsThreshold;
    int32_t shadowsRadius;
    float shadowsStrength;
    int32_t lightsLayerEnabled;
    int32_t shadowsLayerEnabled;
    float lightsKnee;
    float lightsClamp;
    float shadowsKnee;
    int32_t quality;
    float lightsTint[3];
};

// How a value is stored and read: a flag reads as 0 or 1, an integer as it
// comes, a real narrowed to float, a colour as three reals at its id and the
// next two (red, green, blue); a group or a custom element holds none.
enum class ParameterType { flag, integer, real, colour, group, custom };

// The ids a colour takes: its own for red, then green and blue.
constexpr int32_t colourComponents = 3;

// When the settings panel shows the element enabled.
enum class Enabling { always, lights, lightsAndDisc, shadows, anyEffect, previewAndAnyEffect };

// What SetDParameter does with a new value. readAtRender leaves the cache
// alone: the value is read at the next render.
enum class Change { readAtRender, refreshPreview, switchPreview, switchMode };

// Where a value lands: a field of the cache and, for the engine's settings,
// the field of GlareParams it is copied into. Only one of the int, float and
// colour pairs is set, after the parameter's type.
struct CacheField {
    using Colour = float[colourComponents];
    int32_t ParameterCache::*integer = nullptr;
    float ParameterCache::*real = nullptr;
    int32_t GlareParams::*engineInteger = nullptr;
    float GlareParams::*engineReal = nullptr;
    Colour ParameterCache::*colour = nullptr;
    Colour GlareParams::*engineColour = nullptr;
};

constexpr CacheField cached(int32_t ParameterCache::*field) { return {field, nullptr, nullptr, nullptr}; }
constexpr CacheField toEngine(int32_t ParameterCache::*field, int32_t GlareParams::*engine)
{
    return {field, nullptr, engine, nullptr};
}
constexpr CacheField toEngine(float ParameterCache::*field, float GlareParams::*engine)
{
    return {nullptr, field, nullptr, engine};
}
constexpr CacheField toEngine(CacheField::Colour ParameterCache::*field, CacheField::Colour GlareParams::*engine)
{
    return {nullptr, nullptr, nullptr, nullptr, field, engine};
}

struct GlareParameter {
    int32_t id;
    const char* symbol;
    ParameterType type;
    // Init writes `initial` when `written` (into every component of a
    // colour); an id Init leaves out reads 0.
    bool written;
    double initial;
    CacheField field;
    Enabling enabledWhen;
    Change onChange;

    bool hasValue() const { return type != ParameterType::group && type != ParameterType::custom; }
    // The ids the element takes: one, or a colour's three.
    int32_t ids() const { return type == ParameterType::colour ? colourComponents : 1; }
};

struct ParameterRows {
    const GlareParameter* first;
    const GlareParameter* last;
    const GlareParameter* begin() const { return first; }
    const GlareParameter* end() const { return last; }
};

// Every element of the description, in the order in which Init writes and
// fillParameterCache reads them.
ParameterRows glareParameters();

// The row of `id`, a colour's green and blue ids included, or null for an
// id the node does not describe.
const GlareParameter* findParameter(int32_t id);
