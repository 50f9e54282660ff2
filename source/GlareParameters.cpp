/*
 * Holds the constant table that drives the node's settings and hands it out in two ways. Init,
 * fillParameterCache and copyCacheToParams walk it in row order through glareParameters, while the
 * enabling and change hooks look up a single row by id through findParameter. Each row's member
 * pointers lead a value from the node into the cache and, where an engine field is given, on into
 * GlareParams. The table is never modified, so both functions return pointers straight into it.
 */
#include "source/GlareParameters.h"

#include <iterator>

namespace {

// Short names keep one row to one or two lines.
constexpr bool written = true;
// A non-zero default in such a row would have no effect, since Init skips the row before looking
// at it.
constexpr bool notWritten = false;
// All member pointers are null, so a row using this must have a type for which hasValue is false:
// store would otherwise fall through to the null integer pointer.
constexpr CacheField noField{};
using T = ParameterType;
using E = Enabling;
using C = Change;
using P = ParameterCache;
using G = GlareParams;

// The type and the field must agree, because Init picks the setter by type while store looks at
// the colour and real pointers first. The one default of a colour row goes to every component: the
// tint's 1.0 lands at 1170, 1171 and 1172.
const GlareParameter rows[] = {
    {VP_GLARE_PREVIEW_ENABLE, "VP_GLARE_PREVIEW_ENABLE", T::flag, written, 1, cached(&P::previewEnabled), E::anyEffect,
     C::switchPreview},
    {VP_GLARE_PREVIEW_MODE, "VP_GLARE_PREVIEW_MODE", T::integer, written, VP_GLARE_PREVIEW_MODE_RESULT,
     cached(&P::previewMode), E::previewAndAnyEffect, C::switchMode},
    {VP_GLARE_LIGHTS, "VP_GLARE_LIGHTS", T::flag, written, 1, toEngine(&P::lightsEnabled, &G::lightsEnabled), E::always,
     C::refreshPreview},
    {VP_GLARE_LIGHTS_THRESHOLD, "VP_GLARE_LIGHTS_THRESHOLD", T::real, written, 0.75,
     toEngine(&P::lightsThreshold, &G::lightsThreshold), E::lights, C::refreshPreview},
    {VP_GLARE_LIGHTS_RADIUS, "VP_GLARE_LIGHTS_RADIUS", T::integer, written, 8,
     toEngine(&P::lightsRadius, &G::lightsRadius), E::lights, C::refreshPreview},
    {VP_GLARE_LIGHTS_STRENGTH, "VP_GLARE_LIGHTS_STRENGTH", T::real, written, 1.0,
     toEngine(&P::lightsStrength, &G::lightsStrength), E::lights, C::refreshPreview},
    {VP_GLARE_LIGHTS_DISC, "VP_GLARE_LIGHTS_DISC", T::flag, notWritten, 0, toEngine(&P::discEnabled, &G::discEnabled),
     E::lights, C::refreshPreview},
    {VP_GLARE_LIGHTS_DISC_RADIUS, "VP_GLARE_LIGHTS_DISC_RADIUS", T::integer, notWritten, 0,
     toEngine(&P::discRadius, &G::discRadius), E::lightsAndDisc, C::refreshPreview},
    {VP_GLARE_SHADOWS, "VP_GLARE_SHADOWS", T::flag, notWritten, 0, toEngine(&P::shadowsEnabled, &G::shadowsEnabled),
     E::always, C::refreshPreview},
    {VP_GLARE_SHADOWS_THRESHOLD, "VP_GLARE_SHADOWS_THRESHOLD", T::real, written, 0.25,
     toEngine(&P::shadowsThreshold, &G::shadowsThreshold), E::shadows, C::refreshPreview},
    {VP_GLARE_SHADOWS_RADIUS, "VP_GLARE_SHADOWS_RADIUS", T::integer, written, 8,
     toEngine(&P::shadowsRadius, &G::shadowsRadius), E::shadows, C::refreshPreview},
    {VP_GLARE_SHADOWS_STRENGTH, "VP_GLARE_SHADOWS_STRENGTH", T::real, written, 0.5,
     toEngine(&P::shadowsStrength, &G::shadowsStrength), E::shadows, C::refreshPreview},
    {VP_GLARE_LIGHTS_LAYER, "VP_GLARE_LIGHTS_LAYER", T::flag, written, 1, cached(&P::lightsLayerEnabled), E::lights,
     C::readAtRender},
    {VP_GLARE_SHADOWS_LAYER, "VP_GLARE_SHADOWS_LAYER", T::flag, written, 1, cached(&P::shadowsLayerEnabled), E::shadows,
     C::readAtRender},
    // The looks: each neutral at its default, and at 0, which is what
    // settings stored before them read.
    {VP_GLARE_LIGHTS_KNEE, "VP_GLARE_LIGHTS_KNEE", T::real, written, 0.0, toEngine(&P::lightsKnee, &G::lightsKnee),
     E::lights, C::refreshPreview},
    {VP_GLARE_LIGHTS_CLAMP, "VP_GLARE_LIGHTS_CLAMP", T::real, written, 0.0, toEngine(&P::lightsClamp, &G::lightsClamp),
     E::lights, C::refreshPreview},
    {VP_GLARE_SHADOWS_KNEE, "VP_GLARE_SHADOWS_KNEE", T::real, written, 0.0, toEngine(&P::shadowsKnee, &G::shadowsKnee),
     E::shadows, C::refreshPreview},
    {VP_GLARE_LIGHTS_TINT, "VP_GLARE_LIGHTS_TINT", T::colour, written, 1.0, toEngine(&P::lightsTint, &G::lightsTint),
     E::lights, C::refreshPreview},
    {VP_GLARE_QUALITY, "VP_GLARE_QUALITY", T::integer, written, VP_GLARE_QUALITY_EXACT,
     toEngine(&P::quality, &G::quality), E::anyEffect, C::refreshPreview},
    {VP_GLARE_PREVIEW_GROUP, "VP_GLARE_PREVIEW_GROUP", T::group, notWritten, 0, noField, E::anyEffect, C::readAtRender},
    {VP_GLARE_PREVIEW_IMAGE, "VP_GLARE_PREVIEW_IMAGE", T::custom, notWritten, 0, noField, E::previewAndAnyEffect,
     C::readAtRender},
};

} // namespace

ParameterRows glareParameters() { return {std::begin(rows), std::end(rows)}; }

const GlareParameter* findParameter(int32_t id)
{
    // Id 1172 finds the tint row, as 1172 - 1170 = 2 is below 3, but 1173 does not. The id ranges
    // must not overlap, or the earlier row would hide the later one.
    for (const GlareParameter& parameter : rows)
        if (id >= parameter.id && id - parameter.id < parameter.ids())
            return &parameter;
    // Callers must test for this: GetDEnabling then reports the element enabled, and SetDParameter
    // stops before storing.
    return nullptr;
}
