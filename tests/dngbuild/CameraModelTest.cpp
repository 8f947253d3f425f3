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
    for (const Case& c : cases) EXPECT_EQ(BuildCameraModelName(c.exif, c.make, c.model), c.want) << c.exif;
    const std::string longText(200, 'x');
    EXPECT_EQ(BuildCameraModelName("X-T5", longText.c_str(), longText.c_str()).size(), 127u);
}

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

TEST(ModelGroupTest, TableIsConsistent) {
    size_t n = 0;
    const ModelPrefix* prefixes = ModelPrefixes(&n);
    EXPECT_EQ(n, 57u);
    std::set<int32_t> groups;
    for (size_t i = 0; i < n; ++i) {
        groups.insert(prefixes[i].group);
        // A prefix that starts with an earlier one of another group could never match.
        for (size_t j = 0; j < i; ++j) {
            const bool shadowed = strncasecmp(prefixes[i].prefix, prefixes[j].prefix, std::strlen(prefixes[j].prefix)) == 0;
            if (shadowed) {
                EXPECT_STREQ(prefixes[i].prefix, "X-E3") << prefixes[j].prefix;
            }
        }
    }
    EXPECT_EQ(groups.size(), 45u);
    for (int32_t g = 1; g <= 46; ++g) EXPECT_EQ(GetModelGroup(g).group, g);
}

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
    };
    for (const ExposureCase& c : cases) {
        float ctxE = 0.0f;
        const ExposureValues v = ComputeExposure(FindModelGroup(c.model), c.model, c.iso, c.dr, c.shift, &ctxE);
        EXPECT_NEAR(v.baselineExposure, c.e, 1e-9) << c.model << " ISO " << c.iso;
        EXPECT_EQ(v.hasShadowScale, c.hasS) << c.model << " ISO " << c.iso;
        if (c.hasS) {
            EXPECT_NEAR(v.shadowScale, c.s, 1e-9) << c.model;
        }
    }
}

TEST(ExposureTest, GfxUsesAndLowersTheCameraValue) {
    float ctxE = -0.57f;
    ExposureValues v = ComputeExposure(22, "GFX 50S", 51200, 100, 0.0f, &ctxE);
    EXPECT_FLOAT_EQ(ctxE, -1.57f);
    EXPECT_EQ(std::lround(v.baselineExposure * 100), -150);
    ctxE = 0.5f;
    v = ComputeExposure(26, "GFX100S", 800, 200, 0.0f, &ctxE);
    EXPECT_FLOAT_EQ(ctxE, 0.5f);
    EXPECT_NEAR(v.baselineExposure, 0.57, 1e-6);
    EXPECT_EQ(v.shadowScale, 0.5);
}

TEST(BaselineChoicesTest, SharpnessAndNoiseTables) {
    const double sharp[] = {0.0, 1.9, 1.0, 1.25, 1.5, 1.75, 2.0, 2.0};
    const double noise[] = {0.0, 3.0, 0.5, 0.75, 1.0, 2.0, 3.0, 3.0};
    for (int choice = 0; choice <= 7; ++choice) {
        EXPECT_EQ(BaselineSharpnessFor(choice, 1.9), sharp[choice]) << choice;
        EXPECT_EQ(BaselineNoiseFor(choice, 3.0), noise[choice]) << choice;
    }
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
    EXPECT_EQ(SetCameraTags(n, ctx, {1, 1, 1}), 19);
    EXPECT_EQ(n.fUniqueCameraModel, "Fujifilm X-T3");
    ASSERT_EQ(n.fCameraCalibration1.size(), 9u);
    EXPECT_NEAR(n.fCameraCalibration1[0].As_real64(), 627.0 / 302, 1e-4);
    EXPECT_NEAR(n.fCameraCalibration1[4].As_real64(), 302.0 / 489, 1e-4);
    EXPECT_EQ(n.fCameraCalibration1[1].As_real64(), 0.0);
    EXPECT_EQ(n.fCameraCalibration2, n.fCameraCalibration1);
    EXPECT_EQ(n.fCameraCalibrationSignature, "com.adobe");
    EXPECT_EQ(n.fBaselineExposure, dng_srational(7, 100));
    EXPECT_EQ(n.fShadowScale, dng_urational(32768, 32768));
    EXPECT_EQ(n.fBaselineSharpness, dng_urational(190, 100));
    EXPECT_EQ(n.fBaselineNoise, dng_urational(100, 100));
    EXPECT_EQ(n.fNoiseReductionApplied, dng_urational(1, 100));
    EXPECT_FALSE(n.fChromaBlurRadius.IsValid());

    dng_negative n101;
    SetCameraTags(n101, ctx, {3, 0, 101});
    EXPECT_EQ(n101.fChromaBlurRadius, dng_urational(0, 1));
    EXPECT_EQ(n101.fNoiseReductionApplied, dng_urational(0, 100));
    EXPECT_EQ(n101.fBaselineSharpness, dng_urational(125, 100));
    EXPECT_EQ(n101.fBaselineNoise, dng_urational(0, 100));

    // One zero, NaN or infinite white-balance level: no calibration rather than a nonsense matrix.
    for (float bad : {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e-6f}) {
        ctx.whiteBalanceLevels[2] = bad;
        dng_negative m;
        SetCameraTags(m, ctx, {});
        EXPECT_TRUE(m.fCameraCalibration1.empty()) << bad;
        EXPECT_TRUE(m.fCameraCalibrationSignature.empty()) << bad;
    }
    // A model without gains has no calibration either; a NaN camera exposure is written as 0.
    std::snprintf(ctx.model, sizeof ctx.model, "GFX100S");
    ctx.whiteBalanceLevels[2] = 612;
    ctx.baselineExposure = std::numeric_limits<float>::quiet_NaN();
    dng_negative g;
    SetCameraTags(g, ctx, {});
    EXPECT_FALSE(g.fCameraCalibration1.empty());
    EXPECT_EQ(g.fBaselineExposure, dng_srational(0, 100));
    std::snprintf(ctx.model, sizeof ctx.model, "X-Foo");
    dng_negative f;
    SetCameraTags(f, ctx, {});
    EXPECT_TRUE(f.fCameraCalibration1.empty());
    EXPECT_EQ(f.fBaselineSharpness, dng_urational(133, 100));
}
