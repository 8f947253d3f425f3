/*
 * Maps an Exif model string to a model group by case-insensitive prefix match and serves that
 * group's row of per-model values. It also derives the DNG camera name and the baseline exposure
 * and shadow scale. FindModelGroup scans kPrefixes in order and falls back to group 46, and
 * GetModelGroup indexes kGroups by group - 1 with the same fallback. ComputeExposure starts from
 * ISO and dynamic-range defaults, lets the group's scheme replace them, then adds the group's
 * high-ISO additions. The name builder substitutes spaced GFX names for the forms that lack the
 * blank.
 */
#include "CameraModel.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace dngbuild {
namespace {

// Compares only strlen(prefix) characters, so trailing text after a match is ignored. Text shorter
// than the prefix fails on its terminating NUL.
bool HasPrefix(const char* text, const char* prefix) {
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Lets the callers treat a null string as an empty one.
const char* OrEmpty(const char* s) { return s ? s : ""; }

// Order matters: a longer model name comes before every name it starts with.
constexpr ModelPrefix kPrefixes[] = {
    {"X-T200", 1},      {"X-T20", 2},       {"X-E3", 2},         {"X100VI", 3},      {"X100V", 4},
    {"X100F", 5},       {"X-Pro3", 6},      {"X-T30 III", 7},    {"X-T30", 8},       {"X-H2S", 9},
    {"X-H2", 10},       {"X-T50", 11},      {"X-T5", 12},        {"X-E5", 13},       {"X-E4", 14},
    {"X-M5", 15},       {"X-S20", 16},      {"X-S10", 17},       {"X-T4", 18},       {"X-T3", 19},
    {"X-H1", 20},       {"X-T2", 20},       {"X-Pro2", 20},      {"X-E3", 20},       {"GFX50S II", 21},
    {"GFX 50S", 22},    {"GFX100S II", 23}, {"GFX 100S II", 23}, {"GFX100 II", 24},  {"GFX 100 II", 24},
    {"GFX100RF", 25},   {"GFX100S", 26},    {"GFX 100", 27},     {"GFX 50R", 28},    {"X-E2S", 29},
    {"X-A7", 30},       {"XF10", 31},       {"X-T100", 31},      {"X-A5", 31},       {"X-T1", 32},
    {"X-E2", 32},       {"X70", 33},        {"X100T", 34},       {"X100S", 34},      {"X-M1", 35},
    {"X-E1", 36},       {"X-Pro1", 36},     {"X-A10", 37},       {"X-A20", 37},      {"X-A3", 38},
    {"X-A2", 39},       {"X-A1", 40},       {"FinePix X100", 41}, {"XQ2", 42},       {"XQ1", 43},
    {"X30", 44},        {"X20", 45},
};

using S = ExposureScheme;
// group, scheme, base, e200, e400, ISO additions A B C, sharpness, noise, calibration R G B
const ModelGroup kGroups[46] = {
    {1, S::kFixed, -0.15, 0, 0, 0, 0, 0, 1.33, 1, {522, 256, 413}},
    {2, S::kIso100, 0.15, 0, 0, 0, 0, 0, 1.9, 1, {690, 302, 501}},
    {3, S::kDrShift, 0.02, 0, 0, 2.41, 1.41, 0.41, 1.1, 1, {615, 302, 499}},
    {4, S::kDrShift, 0.07, 0, 0, 1.3, 0.3, 0, 1.1, 1, {627, 302, 475}},
    {5, S::kIso100, 0.15, 0, 0, 0, 0, 0, 1.9, 1, {673, 302, 499}},
    {6, S::kDrShift, 0.07, 0, 0, 1.76, 0.76, 0, 1.1, 1, {627, 302, 475}},
    {7, S::kDrShift, 0.07, 0, 0, 1.69, 0.69, 0, 1.1, 1, {615, 302, 499}},
    {8, S::kDr, 0.12, 0, 0, 1.77, 0.77, 0, 1.9, 1, {627, 302, 475}},
    {9, S::kDrShift, 0.07, 0, 0, 1.69, 0.69, 0, 1.1, 1, {615, 302, 499}},
    {10, S::kDrShift, 0.02, 0, 0, 2.41, 1.41, 0.41, 1.1, 1, {615, 302, 499}},
    {11, S::kDrShift, 0.02, 0, 0, 2.41, 1.41, 0.1, 1.1, 1, {0, 0, 0}},
    {12, S::kDrShift, 0.02, 0, 0, 2.41, 1.41, 0.41, 1.1, 1, {615, 302, 499}},
    {13, S::kDrShift, 0.02, 0, 0, 2.34, 1.41, 0.41, 1.1, 1, {639.0274f, 302, 507.99146f}},
    {14, S::kDrShift, 0.07, 0, 0, 1.73, 0.73, 0, 1.1, 1, {627, 302, 475}},
    {15, S::kDrShift, 0.07, 0, 0, 1.69, 0.69, 0, 1.1, 1, {615, 302, 499}},
    {16, S::kDrShift, 0.07, 0, 0, 1.69, 0.69, 0, 1.1, 1, {615, 302, 499}},
    {17, S::kDrShift, 0.07, 0, 0, 1.57, 0.57, 0, 1.1, 1, {627, 302, 475}},
    {18, S::kDrShift, 0.07, 0, 0, 1.57, 0.57, 0, 1.1, 1, {627, 302, 475}},
    {19, S::kDr, 0.07, 0, 0, 1.71, 0.71, 0, 1.9, 1, {627, 302, 475}},
    {20, S::kIso100, 0.15, 0, 0, 1.39, 0.3, 0.1, 1.9, 1, {659, 302, 509}},
    {21, S::kGfx, 0, 0, 0, 0, 0, 0, 1.33, 1, {567, 302, 440}},
    {22, S::kGfx, 0, 0, 0, 0, 0, 0, 1.9, 1, {567, 302, 440}},
    {23, S::kGfx, 0, 0, 0, 0, 0, 0, 1.33, 1, {613, 302, 482}},
    {24, S::kGfx, 0, 0, 0, 0, 0, 0, 1.33, 1, {613, 302, 482}},
    {25, S::kGfx, 0, 0, 0, 0, 0, 0, 1.33, 1, {613, 302, 482}},
    {26, S::kGfx, 0, 0, 0, 0, 0, 0, 1.33, 1, {605, 302, 478}},
    {27, S::kGfx, 0, 0, 0, 0, 0, 0, 1.33, 1, {605, 302, 478}},
    {28, S::kGfx, 0, 0, 0, 0, 0, 0, 1.9, 1, {566, 302, 440}},
    {29, S::kDefaults, 0, 0, 0, 0, 0, 0, 1.33, 1, {648, 302, 416}},
    {30, S::kFixed, -0.15, 0, 0, 0, 0, 0, 1.33, 1, {550, 256, 396}},
    {31, S::kFixed, -0.25, 0, 0, 0, 0, 0, 1.9, 1, {547, 256, 384}},
    {32, S::kDefaults, 0, 0, 0, 0, 0, 0, 1.33, 1, {662, 302, 394}},
    {33, S::kDefaults, 0, 0, 0, 0, 0, 0, 1.25, 1, {671, 302, 397}},
    {34, S::kDefaults, 0, 0, 0, 0, 0, 0, 1.33, 1, {667, 302, 390}},
    {35, S::kDefaults, 0, 0, 0, 0, 0, 0, 1.9, 1, {648, 302, 453}},
    {36, S::kDefaults, 0, 0, 0, 0, 0, 0, 1.9, 1, {648, 302, 453}},
    {37, S::kFixedShadow, -0.1, 1.0, 1.9, 0, 0, 0, 1.9, 1, {467, 256, 479}},
    {38, S::kFixedShadow, -0.1, 0.9, 1.9, 0, 0, 0, 1.9, 1, {522, 256, 406}},
    {39, S::kDefaults, 0, 0, 0, 0, 0, 0, 1.9, 1, {675, 302, 468}},
    {40, S::kDefaults, 0, 0, 0, 0, 0, 0, 1.9, 1, {594, 302, 466}},
    {41, S::kX100, 0, 0, 0, 0, 0, 0, 1.25, 1, {0, 0, 0}},
    {42, S::kConstant, 0, 0, 0, 0, 0, 0, 2.0, 3.0, {620, 302, 555}},
    {43, S::kConstant, 0, 0, 0, 0, 0, 0, 2.0, 3.0, {622, 302, 534}},
    {44, S::kConstant, 0, 0, 0, 0, 0, 0, 2.0, 3.0, {572, 302, 572}},
    {45, S::kConstant, 0, 0, 0, 0, 0, 0, 2.0, 3.0, {633, 302, 496}},
    {46, S::kDefaults, 0, 0, 0, 0, 0, 0, 1.33, 1, {0, 0, 0}},
};

// GFX names the camera writes without the blank that the model name carries.
struct GfxName {
    const char* prefix;
    const char* name;
};
// Entries are tested in order, so a name must precede any shorter entry it starts with. For
// example, "GFX100S II" comes before "GFX100S", which it would otherwise match as "GFX 100S".
constexpr GfxName kGfxNames[] = {{"GFX50S II", "GFX 50S II"},
                                 {"GFX100S II", "GFX 100S II"},
                                 {"GFX100 II", "GFX 100 II"},
                                 {"GFX100RF", "GFX 100RF"},
                                 {"GFX100S", "GFX 100S"}};

// Returns nullptr when no entry matches, and callers then use the Exif string unchanged.
const char* GfxModelName(const char* exifModel) {
    for (const GfxName& g : kGfxNames)
        if (HasPrefix(exifModel, g.prefix)) return g.name;
    return nullptr;
}

// hasS tells whether a shadow scale applies, s is that scale and e is the baseline exposure in
// stops.
struct Defaults {
    bool hasS;
    double s, e;
};

// Up to ISO 3199, DR 200 and 400 halve and quarter the scale and add 1 and 2 stops to 0.15; for
// example, DR 200 gives s 0.5, e 1.15. Above that, only ISO 3200, 4000, 5000 and 6400 have values,
// and any other ISO gets no scale and e 0. At 6400, DR 200 takes the same row as DR 100.
Defaults ExposureDefaults(uint16_t iso, uint16_t dr) {
    if (iso <= 3199) {
        if (dr == 200) return {true, 0.5, 1.15};
        if (dr == 400) return {true, 0.25, 2.15};
        return {true, 1.0, 0.15};
    }
    // kS400 is exactly half of kS200, matching the halving between DR 200 and 400.
    const double kS200 = 0.5524271727, kS400 = 0.2762135863;
    switch (iso) {
        case 3200:
            if (dr == 200) return {true, kS200, 1.01};
            if (dr == 400) return {true, kS400, 2.01};
            return {true, 0.78125, 0.51};
        case 4000:
            if (dr == 200) return {true, kS200, 1.33};
            if (dr == 400) return {true, kS400, 2.01};
            return {true, 0.65102, 0.83};
        case 5000:
            if (dr == 200) return {true, kS200, 1.65};
            if (dr == 400) return {true, kS400, 2.01};
            return {true, 0.5208, 1.15};
        case 6400:
            if (dr == 400) return {true, kS400, 2.01};
            return {true, 0.390625, 1.51};
        default: return {false, 1.0, 0.0};
    }
}

}  // namespace

std::string BuildCameraModelName(const char* exifModel, const char* makeOverride, const char* modelOverride) {
    exifModel = OrEmpty(exifModel);
    makeOverride = OrEmpty(makeOverride);
    modelOverride = OrEmpty(modelOverride);
    // snprintf truncates into 128 bytes, so the name has at most 127 characters.
    char name[128];
    const char* gfx = GfxModelName(exifModel);
    if (*makeOverride && *modelOverride) {
        std::snprintf(name, sizeof name, "%s %s", makeOverride, modelOverride);
    } else if (*makeOverride) {
        std::snprintf(name, sizeof name, "%s %s", makeOverride, gfx ? gfx : exifModel);
    } else if (*modelOverride) {
        std::snprintf(name, sizeof name, "Fujifilm %s", modelOverride);
    } else {
        std::snprintf(name, sizeof name, "Fujifilm %s", gfx ? gfx : exifModel);
    }
    return name;
}

// The first matching prefix wins, so "X-T30 III" reaches group 7 before "X-T30" can give 8. A null
// or empty model matches nothing and yields 46.
int32_t FindModelGroup(const char* exifModel) {
    exifModel = OrEmpty(exifModel);
    for (const ModelPrefix& p : kPrefixes)
        if (HasPrefix(exifModel, p.prefix)) return p.group;
    return 46;
}

const ModelGroup& GetModelGroup(int32_t group) {
    // Out-of-range groups use the last row, keeping group - 1 within 0..45.
    if (group < 1 || group > 46) group = 46;
    return kGroups[group - 1];
}

const ModelPrefix* ModelPrefixes(size_t* count) {
    *count = sizeof kPrefixes / sizeof kPrefixes[0];
    return kPrefixes;
}

// Example for group 19 (kDr, base 0.07, addB 0.71): ISO 800 with DR 200 gives s 0.5, e 1.07 with
// no addition, while ISO 25600 with DR 100 gives s 1, e 0.07 + 0.71 = 0.78.
ExposureValues ComputeExposure(int32_t group, const char* exifModel, uint16_t iso, uint16_t dr, float shift,
                               float* contextBaselineExposure) {
    exifModel = OrEmpty(exifModel);
    const ModelGroup& g = GetModelGroup(group);
    const Defaults d = ExposureDefaults(iso, dr);
    bool hasS = d.hasS;
    double s = d.s, e = d.e;
    // Any scheme that calls set also forces hasS true, replacing the defaults' decision.
    auto set = [&](double ss, double ee) {
        hasS = true;
        s = ss;
        e = ee;
    };
    // Like the defaults, but offsets from the group's base rather than 0.15.
    auto byDr = [&] {
        if (dr == 200) set(0.5, g.base + 1);
        else if (dr == 400) set(0.25, g.base + 2);
        else set(1, g.base);
    };
    switch (g.scheme) {
        // Keeps ExposureDefaults as they are, including no shadow scale at unlisted ISOs above
        // 3199.
        case S::kDefaults: break;
        // The shadow scale stays 1 at every DR, and only the exposure rises by 1 or 2 stops.
        case S::kFixed:
            set(1, dr == 200 ? g.base + 1 : dr == 400 ? g.base + 2 : g.base);
            break;
        // Takes the row's own e200 and e400 instead of base + 1 and base + 2.
        case S::kFixedShadow:
            if (dr == 200) set(0.5, g.e200);
            else if (dr == 400) set(0.25, g.e400);
            else set(1, g.base);
            break;
        // Only exactly ISO 100 drops a stop here, whereas kDr below also drops it for any ISO
        // under 100.
        case S::kIso100:
            if (iso == 100) set(1, g.base - 1);
            else byDr();
            break;
        case S::kDr:
            if (iso <= 100) set(1, g.base - 1);
            else byDr();
            break;
        // DR raises the exposure only when the shift is below -1, -2 or -3 for DR 200, 400 or 800.
        // For example, DR 400 with shift -1.5 falls through to scale 1 at base.
        case S::kDrShift:
            if (iso <= 100) set(1, g.base - 1);
            else if (dr == 200 && shift < -1) set(0.5, g.base + 1);
            else if (dr == 400 && shift < -2) set(0.25, g.base + 2);
            else if (dr == 800 && shift < -3) set(0.125, g.base + 3);
            else set(1, g.base);
            break;
        case S::kGfx: {
            // The caller's value is lowered in place before being read. For example, group 22 at
            // ISO 51200 with 0.5 becomes -0.5, giving e = -0.43.
            if (iso > 25600 && contextBaselineExposure) {
                if (group == 22) *contextBaselineExposure -= 1.0f;
                if (group == 28) *contextBaselineExposure -= 1.01f;
            }
            const double ctxE = contextBaselineExposure ? *contextBaselineExposure : 0.0f;
            double ss = 1;
            // The DR-based shadow scale applies only above ISO 200.
            if (iso > 200) ss = dr == 200 ? 0.5 : dr == 400 ? 0.25 : 1;
            set(ss, ctxE + 0.07);
            break;
        }
        case S::kConstant: set(1, 0); break;
        // ISOs above 3200 other than the four listed keep the defaults, so ISO 12800 has no scale
        // and e 0.
        case S::kX100:
            if (iso < 3200) set(1, 0);
            else if (iso == 3200) set(0.5, 1.0);
            else if (iso == 4000) set(0.4166, 1.33);
            else if (iso == 5000) set(0.3333, 1.66);
            else if (iso == 6400) set(0.25, 2.0);
            break;
    }
    bool additions = true;
    // Group 20 spans several prefixes, and only models matching its first one in kPrefixes get the
    // -0.03 and the ISO additions. The rest get neither.
    if (group == 20) {
        additions = HasPrefix(exifModel, "X-H1");
        if (additions) e -= 0.03;
    }
    if (additions) {
        // Exactly one addition applies: addA at 51200, addB at any other ISO from 25600, and addC
        // from 12800 to 25599.
        if (iso == 51200) e += g.addA;
        else if (iso >= 25600) e += g.addB;
        else if (iso >= 12800) e += g.addC;
    }
    ExposureValues v;
    v.baselineExposure = e;
    v.hasShadowScale = hasS;
    v.shadowScale = s;
    return v;
}

// For example, choice 3 returns kValues[1] = 1.25, and any choice above 5 returns 2.0.
double BaselineSharpnessFor(int32_t choice, double groupDefault) {
    if (choice == 1) return groupDefault;
    if (choice <= 0) return 0.0;
    static const double kValues[] = {1.0, 1.25, 1.5, 1.75};  // choices 2..5
    return choice <= 5 ? kValues[choice - 2] : 2.0;
}

// Same mapping as for sharpness: choice 4 gives 1.0 and choice 6 gives 3.0.
double BaselineNoiseFor(int32_t choice, double groupDefault) {
    if (choice == 1) return groupDefault;
    if (choice <= 0) return 0.0;
    static const double kValues[] = {0.5, 0.75, 1.0, 2.0};
    return choice <= 5 ? kValues[choice - 2] : 3.0;
}

}  // namespace dngbuild
