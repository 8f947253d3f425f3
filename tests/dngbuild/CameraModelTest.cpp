// The per-model tables: model names, groups, exposure schemes, sharpness and noise choices, and
// the calibration and scalar tags they give.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <strings.h>

#include "CameraModel.h"
#include "DngBuildSteps.h"
#include "RawImageContext.h"

using namespace dngbuild;

// BuildCameraModelName is expected to put a make in front of the model name. A given make is kept,
// and an empty make becomes "Fujifilm". A non-empty model argument replaces the Exif name. GFX
// Exif names are upper-cased and get a space after "GFX" ("gfx50s ii" becomes "GFX 50S II"), while
// "GFX 100S II" is left as it is.
TEST(CameraModelNameTest, OverridesAndGfxRewrites) {
    struct Case {
        const char *exif, *make, *model, *want;
    };
    const Case cases[] = {
        {"GFX100RF", "Acme", "", "Acme GFX 100RF"},
        {"GFX100S II", "Acme", "", "Acme GFX 100S II"},
        {"X-T3", "Acme", "One", "Acme One"},
        {"X-T5", "", "", "Fujifilm X-T5"},
        {"X-T5", "", "Special", "Fujifilm Special"},
        {"gfx50s ii", "", "", "Fujifilm GFX 50S II"},
        {"GFX100 II", "", "", "Fujifilm GFX 100 II"},
        {"GFX100S", "", "", "Fujifilm GFX 100S"},
        {"GFX 100S II", "", "", "Fujifilm GFX 100S II"},
        {"X-Foo", "Acme", "", "Acme X-Foo"},
    };
    // Each failure is tagged with the Exif name, because several cases share the same make and
    // model arguments.
    for (const Case& c : cases) EXPECT_EQ(BuildCameraModelName(c.exif, c.make, c.model), c.want) << c.exif;
    const std::string longText(200, 'x');
    // A 200-character make and model would join to 401 characters. The result must be exactly 127,
    // so the name is cut to that length.
    EXPECT_EQ(BuildCameraModelName("X-T5", longText.c_str(), longText.c_str()).size(), 127u);
}

// Lookup is by prefix, case-insensitive ("x-h2s" finds 9) and in table order, so an earlier entry
// wins. "X-T2" skips "X-T200" and "X-T20", which it doesn't start with, and lands on group 20.
// "X-T100" gets 31 because that entry comes before "X-T1". "X-T30 II" misses "X-T30 III" and falls
// to "X-T30", group 8. Unknown and empty names get 46.
TEST(ModelGroupTest, PrefixOrderDecidesTheGroup) {
    struct Case {
        const char* model;
        int32_t group;
    };
    const Case cases[] = {
        {"X-T30 II", 8}, {"X-T30 III", 7}, {"X-T200", 1},  {"X-T20", 2},     {"X-E3", 2},   {"X-H1", 20},
        {"X-T2", 20},    {"X100VI", 3},    {"X100V", 4},   {"X-T50", 11},    {"X-T5", 12},  {"x-h2s", 9},
        {"X-H2", 10},    {"X-E2S", 29},    {"X-E2", 32},   {"X-T100", 31},   {"X-T1", 32},  {"X-A10", 37},
        {"X-A1", 40},    {"X-A5", 31},     {"GFX 100", 27}, {"GFX100S II", 23}, {"GFX100S", 26},
        {"FinePix X100", 41}, {"X-Foo", 46}, {"", 46},
    };
    for (const Case& c : cases) EXPECT_EQ(FindModelGroup(c.model), c.group) << c.model;
}

// Every prefix of the model list as an Exif model of its own, with its group as the list gives it
// ("X-E3" of group 20 is taken by group 2 first).
TEST(ModelGroupTest, EveryListedPrefixFindsItsGroup) {
    // The pairs follow the prefix table's order. Each prefix is used as a whole model name, which
    // must find its own entry unless an earlier prefix already matches it.
    const std::pair<const char*, int32_t> list[] = {
        {"X-T200", 1},     {"X-T20", 2},       {"X-E3", 2},        {"X100VI", 3},      {"X100V", 4},
        {"X100F", 5},      {"X-Pro3", 6},      {"X-T30 III", 7},   {"X-T30", 8},       {"X-H2S", 9},
        {"X-H2", 10},      {"X-T50", 11},      {"X-T5", 12},       {"X-E5", 13},       {"X-E4", 14},
        {"X-M5", 15},      {"X-S20", 16},      {"X-S10", 17},      {"X-T4", 18},       {"X-T3", 19},
        {"X-H1", 20},      {"X-T2", 20},       {"X-Pro2", 20},     {"GFX50S II", 21},  {"GFX 50S", 22},
        {"GFX100S II", 23}, {"GFX 100S II", 23}, {"GFX100 II", 24}, {"GFX 100 II", 24}, {"GFX100RF", 25},
        {"GFX100S", 26},   {"GFX 100", 27},    {"GFX 50R", 28},    {"X-E2S", 29},      {"X-A7", 30},
        {"XF10", 31},      {"X-T100", 31},     {"X-A5", 31},       {"X-T1", 32},       {"X-E2", 32},
        {"X70", 33},       {"X100T", 34},      {"X100S", 34},      {"X-M1", 35},       {"X-E1", 36},
        {"X-Pro1", 36},    {"X-A10", 37},      {"X-A20", 37},      {"X-A3", 38},       {"X-A2", 39},
        {"X-A1", 40},      {"FinePix X100", 41}, {"XQ2", 42},      {"XQ1", 43},        {"X30", 44},
        {"X20", 45},
    };
    for (const auto& [model, group] : list) EXPECT_EQ(FindModelGroup(model), group) << model;
}

// The table holds 57 prefixes over 45 distinct groups. GetModelGroup must still return a matching
// record for every number from 1 to 46, including 46, which no prefix reaches.
TEST(ModelGroupTest, TableIsConsistent) {
    size_t n = 0;
    const ModelPrefix* prefixes = ModelPrefixes(&n);
    EXPECT_EQ(n, 57u);
    std::set<int32_t> groups;
    for (size_t i = 0; i < n; ++i) {
        groups.insert(prefixes[i].group);
        // A prefix that starts with an earlier one of another group could never match.
        for (size_t j = 0; j < i; ++j) {
            // strncasecmp over the earlier prefix's length is the same case-insensitive prefix
            // test the lookup makes. A hit means entry i is matched by entry j first.
            const bool shadowed = strncasecmp(prefixes[i].prefix, prefixes[j].prefix, std::strlen(prefixes[j].prefix)) == 0;
            if (shadowed) {
                // Groups are not compared here, so any later prefix that extends an earlier one
                // fails the test unless it is "X-E3". For example, adding "X-T30 II" after "X-T30"
                // would fail.
                EXPECT_STREQ(prefixes[i].prefix, "X-E3") << prefixes[j].prefix;
            }
        }
    }
    EXPECT_EQ(groups.size(), 45u);
    for (int32_t g = 1; g <= 46; ++g) EXPECT_EQ(GetModelGroup(g).group, g);
}

// One expectation for ComputeExposure. e is the baseline exposure and s is the shadow scale, which
// is checked only when hasS says it is set. dr takes the values 100, 200, 400 or 800.
struct ExposureCase {
    const char* model;
    uint16_t iso, dr;
    float shift;
    double e;
    bool hasS;
    double s;
};

TEST(ExposureTest, SchemesAndIsoAdditions) {
    const ExposureCase cases[] = {
        {"X100VI", 6400, 400, -2.5f, 2.02, true, 0.25},   // group 3, DR with shift
        {"X100VI", 6400, 400, -1.5f, 0.02, true, 1.0},
        {"X100VI", 51200, 100, 0.0f, 2.43, true, 1.0},
        {"X100VI", 100, 200, -3.0f, -0.98, true, 1.0},
        {"X-T2", 51200, 100, 0.0f, 0.15, true, 1.0},      // group 20: additions for X-H1 only
        {"X-H1", 51200, 100, 0.0f, 1.51, true, 1.0},
        {"X-E3", 100, 100, 0.0f, -0.85, true, 1.0},       // group 2, ISO 100
        {"X-E3", 200, 400, 0.0f, 2.15, true, 0.25},
        {"X-T200", 800, 200, 0.0f, 0.85, true, 1.0},      // group 1, fixed
        {"FinePix X100", 8000, 100, 0.0f, 0.0, false, 1.0},  // group 41, other ISO: defaults
        {"FinePix X100", 4000, 100, 0.0f, 1.33, true, 0.4166},
        {"X-A10", 400, 400, 0.0f, 1.9, true, 0.25},       // group 37, fixed with shadow scale
        {"XQ2", 6400, 400, 0.0f, 0.0, true, 1.0},         // constant
        {"X-Foo", 3200, 200, 0.0f, 1.01, true, 0.5524271727},  // defaults table
        {"X-Foo", 12800, 100, 0.0f, 0.0, false, 1.0},
        {"X-T30", 100, 100, 0.0f, -0.88, true, 1.0},      // group 8, DR: ISO 100 or less
        {"X-T30", 25600, 100, 0.0f, 0.89, true, 1.0},
        // DR with shift: each step needs its DR and a shift below its own edge.
        {"X100VI", 6400, 200, -1.0f, 0.02, true, 1.0},
        {"X100VI", 6400, 200, -1.5f, 1.02, true, 0.5},
        {"X100VI", 6400, 800, -3.0f, 0.02, true, 1.0},
        {"X100VI", 6400, 800, -3.5f, 3.02, true, 0.125},
        // The ISO steps of the additions at their edges (group 3: A 2.41, B 1.41, C 0.41).
        {"X100VI", 12799, 100, 0.0f, 0.02, true, 1.0},
        {"X100VI", 12800, 100, 0.0f, 0.43, true, 1.0},
        {"X100VI", 25599, 100, 0.0f, 0.43, true, 1.0},
        {"X100VI", 25600, 100, 0.0f, 1.43, true, 1.0},
        {"X100VI", 51199, 100, 0.0f, 1.43, true, 1.0},
        {"X100VI", 51201, 100, 0.0f, 1.43, true, 1.0},
    };
    for (const ExposureCase& c : cases) {
        // The camera exposure value is passed by pointer and may be rewritten (see the GFX test).
        // Starting each case at 0 keeps cases independent.
        float ctxE = 0.0f;
        // The group comes from FindModelGroup, so these cases also depend on the prefix lookup.
        const ExposureValues v = ComputeExposure(FindModelGroup(c.model), c.model, c.iso, c.dr, c.shift, &ctxE);
        EXPECT_NEAR(v.baselineExposure, c.e, 1e-9) << c.model << " ISO " << c.iso;
        EXPECT_EQ(v.hasShadowScale, c.hasS) << c.model << " ISO " << c.iso;
        // When no shadow scale is set, its value is not compared at all.
        if (c.hasS) {
            EXPECT_NEAR(v.shadowScale, c.s, 1e-9) << c.model;
        }
    }
}

// Every group at the three ISO steps of the additions (12800: C, 25600: B, 51200: A), DR 100 and
// no shift, with a camera value of 0: e = the scheme's value plus the group's addition, worked out
// from the group table (a dash adds nothing).
TEST(ExposureTest, IsoAdditionsOfEveryGroup) {
    struct Case {
        const char* model;
        double e[3];  // at ISO 12800, 25600, 51200
    } cases[] = {
        {"X-T200", {-0.15, -0.15, -0.15}},  // group 1
        {"X-E3", {0.15, 0.15, 0.15}},       // group 2
        {"X100VI", {0.43, 1.43, 2.43}},     // group 3
        {"X100V", {0.07, 0.37, 1.37}},      // group 4
        {"X100F", {0.15, 0.15, 0.15}},      // group 5
        {"X-Pro3", {0.07, 0.83, 1.83}},     // group 6
        {"X-T30 III", {0.07, 0.76, 1.76}},  // group 7
        {"X-T30", {0.12, 0.89, 1.89}},      // group 8
        {"X-H2S", {0.07, 0.76, 1.76}},      // group 9
        {"X-H2", {0.43, 1.43, 2.43}},       // group 10
        {"X-T50", {0.12, 1.43, 2.43}},      // group 11
        {"X-T5", {0.43, 1.43, 2.43}},       // group 12
        {"X-E5", {0.43, 1.43, 2.36}},       // group 13
        {"X-E4", {0.07, 0.80, 1.80}},       // group 14
        {"X-M5", {0.07, 0.76, 1.76}},       // group 15
        {"X-S20", {0.07, 0.76, 1.76}},      // group 16
        {"X-S10", {0.07, 0.64, 1.64}},      // group 17
        {"X-T4", {0.07, 0.64, 1.64}},       // group 18
        {"X-T3", {0.07, 0.78, 1.78}},       // group 19
        {"X-H1", {0.22, 0.42, 1.51}},       // group 20: 0.15 - 0.03, additions for X-H1 only
        {"X-T2", {0.15, 0.15, 0.15}},
        {"GFX50S II", {0.07, 0.07, 0.07}},  // group 21: the camera value + 0.07
        {"GFX 50S", {0.07, 0.07, -0.93}},   // group 22: above 25600 the camera value drops by 1
        {"GFX100S II", {0.07, 0.07, 0.07}},
        {"GFX100 II", {0.07, 0.07, 0.07}},
        {"GFX100RF", {0.07, 0.07, 0.07}},
        {"GFX100S", {0.07, 0.07, 0.07}},
        {"GFX 100", {0.07, 0.07, 0.07}},    // group 27
        {"GFX 50R", {0.07, 0.07, -0.94}},   // group 28: ... by 1.01
        {"X-E2S", {0, 0, 0}},               // group 29: defaults, no value above 6400
        {"X-A7", {-0.15, -0.15, -0.15}},    // group 30
        {"XF10", {-0.25, -0.25, -0.25}},    // group 31
        {"X-T1", {0, 0, 0}},                // groups 32 to 36: defaults
        {"X70", {0, 0, 0}},
        {"X100T", {0, 0, 0}},
        {"X-M1", {0, 0, 0}},
        {"X-Pro1", {0, 0, 0}},
        {"X-A10", {-0.1, -0.1, -0.1}},      // groups 37 and 38: fixed with shadow scale
        {"X-A3", {-0.1, -0.1, -0.1}},
        {"X-A2", {0, 0, 0}},                // groups 39 and 40: defaults
        {"X-A1", {0, 0, 0}},
        {"FinePix X100", {0, 0, 0}},        // group 41: other ISOs keep the defaults
        {"XQ2", {0, 0, 0}},                 // groups 42 to 45: constant
        {"XQ1", {0, 0, 0}},
        {"X30", {0, 0, 0}},
        {"X20", {0, 0, 0}},
        {"X-Foo", {0, 0, 0}},               // group 46
    };
    // These are the three ISO values at which the group's additions C, B and A take effect.
    const uint16_t isos[3] = {12800, 25600, 51200};
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) {
            float ctxE = 0.0f;
            // DR 100 with no shift keeps the dynamic range term out, so e is only the scheme's
            // value plus the group's addition. For group 3 at 25600 that is 0.02 + 1.41 = 1.43.
            const ExposureValues v = ComputeExposure(FindModelGroup(c.model), c.model, isos[i], 100, 0.0f, &ctxE);
            EXPECT_NEAR(v.baselineExposure, c.e[i], 1e-6) << c.model << " ISO " << isos[i];
        }
    }
}

// The defaults table, through a model of no group (defaults scheme, no additions below 12800).
TEST(ExposureTest, DefaultsByIsoAndDynamicRange) {
    struct Case {
        uint16_t iso;
        // The columns pair a shadow scale with an exposure for DR 200, 400 and 100. ISO 100 and
        // 3199 share one row, so everything below 3200 is a single band. The 3300 and 8000 rows
        // expect exposure 0 and no scale, so only the listed ISO values from 3200 up are table
        // entries.
        double s200, e200, s400, e400, s100, e100;  // s 0: unset
    } cases[] = {
        {3199, 0.5, 1.15, 0.25, 2.15, 1.0, 0.15},
        {100, 0.5, 1.15, 0.25, 2.15, 1.0, 0.15},
        {3200, 0.5524271727, 1.01, 0.2762135863, 2.01, 0.78125, 0.51},
        {4000, 0.5524271727, 1.33, 0.2762135863, 2.01, 0.65102, 0.83},
        {5000, 0.5524271727, 1.65, 0.2762135863, 2.01, 0.5208, 1.15},
        {6400, 0.390625, 1.51, 0.2762135863, 2.01, 0.390625, 1.51},
        {3300, 0, 0, 0, 0, 0, 0},
        {8000, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // The rows are ordered to match drs, so want[i] belongs to drs[i].
        const double want[3][2] = {{c.s200, c.e200}, {c.s400, c.e400}, {c.s100, c.e100}};
        const uint16_t drs[3] = {200, 400, 100};
        for (int i = 0; i < 3; ++i) {
            float ctxE = 0.0f;
            // Group 46 is passed directly, so only the defaults table is exercised and not the
            // prefix lookup.
            const ExposureValues v = ComputeExposure(46, "X-Foo", c.iso, drs[i], 0.0f, &ctxE);
            EXPECT_NEAR(v.baselineExposure, want[i][1], 1e-12) << "ISO " << c.iso << " DR " << drs[i];
            // A shadow scale is expected exactly when the table gives one. At ISO 3300 or 8000
            // none is set at any DR.
            EXPECT_EQ(v.hasShadowScale, want[i][0] != 0) << "ISO " << c.iso << " DR " << drs[i];
            if (want[i][0] != 0) {
                EXPECT_NEAR(v.shadowScale, want[i][0], 1e-12) << "ISO " << c.iso << " DR " << drs[i];
            }
        }
    }
}

// For group 22 at ISO 51200, the camera value is lowered in place from -0.57 to -1.57, and the
// exposure becomes -1.57 + 0.07 = -1.50. For group 26 at ISO 800, the value 0.5 is left alone and
// gives 0.57. DR 200 still sets a scale of 0.5 but adds nothing to the exposure.
TEST(ExposureTest, GfxUsesAndLowersTheCameraValue) {
    float ctxE = -0.57f;
    ExposureValues v = ComputeExposure(22, "GFX 50S", 51200, 100, 0.0f, &ctxE);
    EXPECT_FLOAT_EQ(ctxE, -1.57f);
    // The comparison is rounded to hundredths, because the float sum is not exactly -1.5.
    EXPECT_EQ(std::lround(v.baselineExposure * 100), -150);
    ctxE = 0.5f;
    v = ComputeExposure(26, "GFX100S", 800, 200, 0.0f, &ctxE);
    EXPECT_FLOAT_EQ(ctxE, 0.5f);
    EXPECT_NEAR(v.baselineExposure, 0.57, 1e-6);
    EXPECT_EQ(v.shadowScale, 0.5);
}

TEST(BaselineChoicesTest, SharpnessAndNoiseTables) {
    // Choice 1 returns the default that is passed in (1.9 or 3.0). Choices 2 to 6 give fixed
    // steps, 7 repeats 6's value, and 0 gives 0.
    const double sharp[] = {0.0, 1.9, 1.0, 1.25, 1.5, 1.75, 2.0, 2.0};
    const double noise[] = {0.0, 3.0, 0.5, 0.75, 1.0, 2.0, 3.0, 3.0};
    for (int choice = 0; choice <= 7; ++choice) {
        EXPECT_EQ(BaselineSharpnessFor(choice, 1.9), sharp[choice]) << choice;
        EXPECT_EQ(BaselineNoiseFor(choice, 3.0), noise[choice]) << choice;
    }
    // A negative choice gives 0 rather than reading outside the table.
    EXPECT_EQ(BaselineSharpnessFor(-3, 1.9), 0.0);
}

TEST(CameraTagsTest, CalibrationScalarTagsAndTheirChecks) {
    RawImageContext ctx;
    std::snprintf(ctx.model, sizeof ctx.model, "X-T3");
    ctx.iso = 640;
    ctx.dynamicRange = 100;
    ctx.whiteBalanceLevels[0] = 302;
    ctx.whiteBalanceLevels[1] = 489;
    ctx.whiteBalanceLevels[2] = 612;
    dng_negative n;
    // The return value is the model's group: 19 for X-T3.
    EXPECT_EQ(SetCameraTags(n, ctx, {1, 1, 1}), 19);
    EXPECT_EQ(n.fUniqueCameraModel, "Fujifilm X-T3");
    ASSERT_EQ(n.fCameraCalibration1.size(), 9u);
    // The calibration is diagonal, and each entry is the model's gain over the white-balance
    // level. With gains 627, 302 and 475, entry 0 is 627/302 and entry 4 is 302/489, while
    // off-diagonal entries stay 0.
    EXPECT_NEAR(n.fCameraCalibration1[0].As_real64(), 627.0 / 302, 1e-4);
    EXPECT_NEAR(n.fCameraCalibration1[4].As_real64(), 302.0 / 489, 1e-4);
    EXPECT_EQ(n.fCameraCalibration1[1].As_real64(), 0.0);
    EXPECT_EQ(n.fCameraCalibration2, n.fCameraCalibration1);
    EXPECT_EQ(n.fCameraCalibrationSignature, "com.adobe");
    // Rationals are written in hundredths, so an exposure of 0.07 becomes 7/100.
    EXPECT_EQ(n.fBaselineExposure, dng_srational(7, 100));
    // A shadow scale of exactly 1 is written as 32768/32768.
    EXPECT_EQ(n.fShadowScale, dng_urational(32768, 32768));
    EXPECT_EQ(n.fBaselineSharpness, dng_urational(190, 100));
    EXPECT_EQ(n.fBaselineNoise, dng_urational(100, 100));
    EXPECT_EQ(n.fNoiseReductionApplied, dng_urational(1, 100));
    EXPECT_FALSE(n.fChromaBlurRadius.IsValid());
    EXPECT_EQ(n.fAnalogBalance, std::vector<dng_urational>(3, dng_urational(1, 1)));

    dng_negative n101;
    // With these options, sharpness takes choice 3 (1.25) and noise takes choice 0. The noise
    // reduction becomes 0/100, and a chroma blur radius of 0/1 is set, whereas the first option
    // set left the radius invalid.
    SetCameraTags(n101, ctx, {3, 0, 101});
    EXPECT_EQ(n101.fChromaBlurRadius, dng_urational(0, 1));
    EXPECT_EQ(n101.fNoiseReductionApplied, dng_urational(0, 100));
    EXPECT_EQ(n101.fBaselineSharpness, dng_urational(125, 100));
    EXPECT_EQ(n101.fBaselineNoise, dng_urational(0, 100));

    // One zero, NaN or infinite white-balance level: no calibration rather than a nonsense matrix.
    for (float bad : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e-6f}) {
        // Only the blue level is made bad, so a single unusable level is enough to drop the
        // calibration. 1e-6 is finite and nonzero, yet it is still rejected.
        ctx.whiteBalanceLevels[2] = bad;
        dng_negative m;
        // Empty options leave every choice at its default.
        SetCameraTags(m, ctx, {});
        EXPECT_TRUE(m.fCameraCalibration1.empty()) << bad;
        EXPECT_TRUE(m.fCameraCalibrationSignature.empty()) << bad;
    }
    // A model without gains has no calibration either; a NaN camera exposure is written as 0.
    std::snprintf(ctx.model, sizeof ctx.model, "GFX100S");
    // Restoring blue to 612 makes the levels usable again, so only the model decides what follows.
    ctx.whiteBalanceLevels[2] = 612;
    ctx.baselineExposure = std::numeric_limits<float>::quiet_NaN();
    dng_negative g;
    SetCameraTags(g, ctx, {});
    // GFX100S has gains, so it calibrates. The model with no gains is X-Foo, further down.
    EXPECT_FALSE(g.fCameraCalibration1.empty());
    // GFX groups otherwise add 0.07 to the camera value, but a NaN value yields exactly 0/100.
    EXPECT_EQ(g.fBaselineExposure, dng_srational(0, 100));
    std::snprintf(ctx.model, sizeof ctx.model, "X-Foo");
    dng_negative f;
    SetCameraTags(f, ctx, {});
    EXPECT_TRUE(f.fCameraCalibration1.empty());
    // This is 1.33, the group 46 default sharpness, produced by the empty options.
    EXPECT_EQ(f.fBaselineSharpness, dng_urational(133, 100));

    // Levels ten times the X-T3's gains (627, 302, 475): quotients just under 0.1 still calibrate.
    std::snprintf(ctx.model, sizeof ctx.model, "X-T3");
    // The exposure is reset from NaN so that it doesn't leak into the cases below.
    ctx.baselineExposure = 0.0f;
    ctx.whiteBalanceLevels[0] = 6300;
    ctx.whiteBalanceLevels[1] = 3100;
    // Red gives 627/6300 ≈ 0.0995, just under 0.1, and the calibration must still be written.
    ctx.whiteBalanceLevels[2] = 4800;
    dng_negative small;
    SetCameraTags(small, ctx, {});
    ASSERT_EQ(small.fCameraCalibration1.size(), 9u);
    EXPECT_NEAR(small.fCameraCalibration1[0].As_real64(), 627.0 / 6300, 1e-4);
    EXPECT_NEAR(small.fCameraCalibration1[8].As_real64(), 475.0 / 4800, 1e-4);

    // A shadow scale below 1 is written over 2^30 (DR 200: 0.5).
    ctx.dynamicRange = 200;
    // DR 200 halves the shadow scale. Unlike 1, which is written as 32768/32768, a scale below 1
    // must come out as 2^29/2^30.
    dng_negative half;
    SetCameraTags(half, ctx, {});
    EXPECT_EQ(half.fShadowScale, dng_urational(1u << 29, 1u << 30));
}

// Every model group's defaults, written out on their own: calibration gains, default sharpness
// and noise, and the exposure of its scheme at ISO 400 (DR 100; DR 200 with shift -1.5; DR 400
// with shift -2.5). One model per group, the first of its prefixes.
TEST(CameraTagsTest, EveryGroupsDefaults) {
    // There is one row per group in group order. A gain of 0 marks a group with no calibration.
    // For GFX groups e200 and e400 equal e100, so their DR only changes the shadow scale.
    const struct {
        const char* model;
        double e100, e200, s200, e400, s400;
        double sharpness, noise;
        double r, g, b;  // 0: no calibration
    } groups[] = {
        {"X-T200", -0.15, 0.85, 1, 1.85, 1, 1.33, 1, 522, 256, 413},
        {"X-T20", 0.15, 1.15, 0.5, 2.15, 0.25, 1.9, 1, 690, 302, 501},
        {"X100VI", 0.02, 1.02, 0.5, 2.02, 0.25, 1.1, 1, 615, 302, 499},
        {"X100V", 0.07, 1.07, 0.5, 2.07, 0.25, 1.1, 1, 627, 302, 475},
        {"X100F", 0.15, 1.15, 0.5, 2.15, 0.25, 1.9, 1, 673, 302, 499},
        {"X-Pro3", 0.07, 1.07, 0.5, 2.07, 0.25, 1.1, 1, 627, 302, 475},
        {"X-T30 III", 0.07, 1.07, 0.5, 2.07, 0.25, 1.1, 1, 615, 302, 499},
        {"X-T30", 0.12, 1.12, 0.5, 2.12, 0.25, 1.9, 1, 627, 302, 475},
        {"X-H2S", 0.07, 1.07, 0.5, 2.07, 0.25, 1.1, 1, 615, 302, 499},
        {"X-H2", 0.02, 1.02, 0.5, 2.02, 0.25, 1.1, 1, 615, 302, 499},
        {"X-T50", 0.02, 1.02, 0.5, 2.02, 0.25, 1.1, 1, 0, 0, 0},
        {"X-T5", 0.02, 1.02, 0.5, 2.02, 0.25, 1.1, 1, 615, 302, 499},
        {"X-E5", 0.02, 1.02, 0.5, 2.02, 0.25, 1.1, 1, 639.0274, 302, 507.99146},
        {"X-E4", 0.07, 1.07, 0.5, 2.07, 0.25, 1.1, 1, 627, 302, 475},
        {"X-M5", 0.07, 1.07, 0.5, 2.07, 0.25, 1.1, 1, 615, 302, 499},
        {"X-S20", 0.07, 1.07, 0.5, 2.07, 0.25, 1.1, 1, 615, 302, 499},
        {"X-S10", 0.07, 1.07, 0.5, 2.07, 0.25, 1.1, 1, 627, 302, 475},
        {"X-T4", 0.07, 1.07, 0.5, 2.07, 0.25, 1.1, 1, 627, 302, 475},
        {"X-T3", 0.07, 1.07, 0.5, 2.07, 0.25, 1.9, 1, 627, 302, 475},
        {"X-H1", 0.12, 1.12, 0.5, 2.12, 0.25, 1.9, 1, 659, 302, 509},
        {"GFX50S II", 0.07, 0.07, 0.5, 0.07, 0.25, 1.33, 1, 567, 302, 440},
        {"GFX 50S", 0.07, 0.07, 0.5, 0.07, 0.25, 1.9, 1, 567, 302, 440},
        {"GFX100S II", 0.07, 0.07, 0.5, 0.07, 0.25, 1.33, 1, 613, 302, 482},
        {"GFX100 II", 0.07, 0.07, 0.5, 0.07, 0.25, 1.33, 1, 613, 302, 482},
        {"GFX100RF", 0.07, 0.07, 0.5, 0.07, 0.25, 1.33, 1, 613, 302, 482},
        {"GFX100S", 0.07, 0.07, 0.5, 0.07, 0.25, 1.33, 1, 605, 302, 478},
        {"GFX 100", 0.07, 0.07, 0.5, 0.07, 0.25, 1.33, 1, 605, 302, 478},
        {"GFX 50R", 0.07, 0.07, 0.5, 0.07, 0.25, 1.9, 1, 566, 302, 440},
        {"X-E2S", 0.15, 1.15, 0.5, 2.15, 0.25, 1.33, 1, 648, 302, 416},
        {"X-A7", -0.15, 0.85, 1, 1.85, 1, 1.33, 1, 550, 256, 396},
        {"XF10", -0.25, 0.75, 1, 1.75, 1, 1.9, 1, 547, 256, 384},
        {"X-T1", 0.15, 1.15, 0.5, 2.15, 0.25, 1.33, 1, 662, 302, 394},
        {"X70", 0.15, 1.15, 0.5, 2.15, 0.25, 1.25, 1, 671, 302, 397},
        {"X100T", 0.15, 1.15, 0.5, 2.15, 0.25, 1.33, 1, 667, 302, 390},
        {"X-M1", 0.15, 1.15, 0.5, 2.15, 0.25, 1.9, 1, 648, 302, 453},
        {"X-E1", 0.15, 1.15, 0.5, 2.15, 0.25, 1.9, 1, 648, 302, 453},
        {"X-A10", -0.1, 1.0, 0.5, 1.9, 0.25, 1.9, 1, 467, 256, 479},
        {"X-A3", -0.1, 0.9, 0.5, 1.9, 0.25, 1.9, 1, 522, 256, 406},
        {"X-A2", 0.15, 1.15, 0.5, 2.15, 0.25, 1.9, 1, 675, 302, 468},
        {"X-A1", 0.15, 1.15, 0.5, 2.15, 0.25, 1.9, 1, 594, 302, 466},
        {"FinePix X100", 0, 0, 1, 0, 1, 1.25, 1, 0, 0, 0},
        {"XQ2", 0, 0, 1, 0, 1, 2.0, 3.0, 620, 302, 555},
        {"XQ1", 0, 0, 1, 0, 1, 2.0, 3.0, 622, 302, 534},
        {"X30", 0, 0, 1, 0, 1, 2.0, 3.0, 572, 302, 572},
        {"X20", 0, 0, 1, 0, 1, 2.0, 3.0, 633, 302, 496},
        {"X-Foo", 0.15, 1.15, 0.5, 2.15, 0.25, 1.33, 1, 0, 0, 0},
    };
    // SetCameraTags returns the group, and the counter expects row k to be group k. Reordering or
    // inserting rows breaks every later check.
    int32_t group = 0;
    for (const auto& g : groups) {
        SCOPED_TRACE(g.model);
        ++group;
        const struct {
            uint16_t dr;
            float shift;
            double e, s;
        } exposures[] = {{100, 0.0f, g.e100, 1.0}, {200, -1.5f, g.e200, g.s200}, {400, -2.5f, g.e400, g.s400}};
        for (const auto& x : exposures) {
            SCOPED_TRACE(x.dr);
            RawImageContext ctx;
            std::snprintf(ctx.model, sizeof ctx.model, "%s", g.model);
            ctx.iso = 400;
            ctx.dynamicRange = x.dr;
            ctx.exposureShift = x.shift;
            // With every level at 10, each diagonal entry is gain/10, and multiplying by 10 below
            // recovers the listed gain.
            for (float& level : ctx.whiteBalanceLevels) level = 10.0f;  // the matrix is the gains / 10
            dng_negative n;
            ASSERT_EQ(SetCameraTags(n, ctx, {}), group);
            // The expected exposure is rounded to hundredths, matching how it is written. For
            // example, -0.15 becomes -15/100.
            EXPECT_EQ(n.fBaselineExposure, dng_srational(static_cast<int32_t>(std::lround(x.e * 100)), 100));
            EXPECT_NEAR(n.fShadowScale.As_real64(), x.s, 1e-9);
            EXPECT_EQ(n.fBaselineSharpness, dng_urational(static_cast<uint32_t>(std::lround(g.sharpness * 100)), 100));
            EXPECT_EQ(n.fBaselineNoise, dng_urational(static_cast<uint32_t>(std::lround(g.noise * 100)), 100));
            // X-T50, FinePix X100 and X-Foo have no gains, so no matrix is written for them.
            if (g.r == 0) {
                EXPECT_TRUE(n.fCameraCalibration1.empty());
                continue;
            }
            ASSERT_EQ(n.fCameraCalibration1.size(), 9u);
            EXPECT_NEAR(n.fCameraCalibration1[0].As_real64() * 10, g.r, 1e-3);
            EXPECT_NEAR(n.fCameraCalibration1[4].As_real64() * 10, g.g, 1e-3);
            EXPECT_NEAR(n.fCameraCalibration1[8].As_real64() * 10, g.b, 1e-3);
        }
    }
}
