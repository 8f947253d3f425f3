// The built-in profiles: the model table, the choice per group and type, and the content each
// kind must carry, every entry going through the same parse-and-validate path as a user's DCP.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "BuiltInProfiles.h"
#include "DngBuildSteps.h"
#include "dng_camera_profile_io.h"

using namespace dngprofiles;

namespace {

// Linear scan of the profile's extra tags; true as soon as any entry carries the given tag code,
// false for an empty list.
bool HasExtra(const dng_camera_profile& p, uint16_t code) {
    for (const auto& e : p.fExtraTags)
        if (e.code == code) return true;
    return false;
}

// Multiplies a row-major 3x3 matrix by a column vector: row r uses m[3r], m[3r+1] and m[3r+2].
void MatVec(const double m[9], const double v[3], double out[3]) {
    for (int r = 0; r < 3; ++r) out[r] = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
}

}  // namespace

// Each colour source must name a distinct model and resolve to a D65 camera matrix whose
// determinant is clearly non-zero, so the matrix is not near singular.
TEST(ColourSources, UniqueModelsEachWithAMatrixFromLibRaw) {
    std::set<std::string> seen;
    for (const ColourSource& s : ColourSources()) {
        EXPECT_TRUE(seen.insert(s.model).second) << "duplicate " << s.model;
        double m[9];
        ASSERT_TRUE(CameraMatrixD65(s.model, m)) << s.model << " via " << s.librawModel;
        // Cofactor expansion of the 3x3 determinant along the first row.
        const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                           m[2] * (m[3] * m[7] - m[4] * m[6]);
        EXPECT_GT(std::fabs(det), 1e-3) << s.model;
    }
    // Models LibRaw 0.20 lacks stand in for nothing silently: they are marked approximate.
    for (const char* newer : {"X-T5", "X-H2", "X-H2S", "X-T50", "X-E4", "X-E5", "X-M5", "X-S20", "GFX100S",
                              "GFX100 II", "GFX100S II", "GFX100RF", "GFX50S II", "X100VI"}) {
        // Each newer model must still have an entry, flagged approximate and pointing at a
        // different LibRaw model, so its matrix is borrowed from another camera.
        auto it = std::find_if(ColourSources().begin(), ColourSources().end(),
                               [&](const ColourSource& s) { return s.model == std::string(newer); });
        ASSERT_NE(it, ColourSources().end()) << newer;
        EXPECT_TRUE(it->approximate) << newer;
        EXPECT_NE(std::string(it->librawModel), newer);
    }
    double a[9], b[9];
    // Neighbours by prefix keep their own matrices.
    ASSERT_TRUE(CameraMatrixD65("X-A3", a) && CameraMatrixD65("X-A10", b));
    // Compares all nine entries at once; prefix lookup that returned X-A10's matrix for X-A3, or
    // the reverse, would make them equal.
    EXPECT_NE(std::vector<double>(a, a + 9), std::vector<double>(b, b + 9));
    // An unknown model yields false rather than a nearby camera's matrix.
    EXPECT_FALSE(CameraMatrixD65("X-Foo", a));
}

TEST(ColourSources, EveryChosenProfileHasColourData) {
    // Sweeps every group, types 0 to 3 and a spread of models including the empty string, so each
    // fallback path must still resolve to non-empty profile bytes.
    for (int32_t group = 1; group <= 46; ++group)
        for (int32_t type : {0, 1, 2, 3})
            for (const char* model : {"X-T2", "X-H1", "X-Pro2", "X-E3", "XF10", "X-T100", "X-A10", "X100T", "X-T1", "X-E1", ""}) {
                const ProfileRef ref = ChooseProfile(group, model, type);
                EXPECT_FALSE(BuiltInProfileBytes(ref).empty()) << group << " " << type << " " << ref.model;
            }
}

TEST(ForwardMatrix, TakesTheCameraNeutralToTheD50White) {
    double cm[9], fm[9];
    ASSERT_TRUE(CameraMatrixD65("X-T3", cm));
    // After white balance the camera neutral is (1, 1, 1), so the forward matrix applied to it
    // must give the D50 white point.
    DeriveForwardMatrix(cm, fm);
    const double ones[3] = {1, 1, 1};
    double white[3];
    MatVec(fm, ones, white);
    EXPECT_NEAR(white[0], 0.96422, 1e-4);
    EXPECT_NEAR(white[1], 1.0, 1e-4);
    EXPECT_NEAR(white[2], 0.82521, 1e-4);
    // A colour that is not neutral: camera response of a saturated XYZ (D65) colour, white-balanced
    // for D65, lands where Bradford takes that colour in D50.
    const double xyz[3] = {0.30, 0.20, 0.10}, d65[3] = {0.95047, 1.0, 1.08883};
    double cam[3], neutral[3], balanced[3], got[3];
    MatVec(cm, xyz, cam);
    MatVec(cm, d65, neutral);
    // Dividing by the camera's response to the D65 white is the white balance: the D65 white
    // itself would map to (1, 1, 1).
    for (int i = 0; i < 3; ++i) balanced[i] = cam[i] / neutral[i];
    MatVec(fm, balanced, got);
    const double bradford[9] = {1.0478112, 0.0228866, -0.0501270, 0.0295424, 0.9904844,
                                -0.0170491, -0.0092345, 0.0150436, 0.7521316};
    double want[3];
    MatVec(bradford, xyz, want);
    // The forward matrix must agree with the Bradford D65-to-D50 adaptation of the same XYZ colour
    // to within 2e-4 per component.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 2e-4) << i;
}

TEST(ToneCurve, RisesFromZeroToOneAndIsItsOwn) {
    const std::vector<float> c = MakerToneCurve(1025);
    // 1025 points stored as interleaved (x, y) pairs give 2050 floats, so the last pair sits at
    // indices 2048 and 2049.
    ASSERT_EQ(c.size(), 2050u);
    EXPECT_EQ(c[0], 0.0f);
    EXPECT_EQ(c[1], 0.0f);
    EXPECT_EQ(c[2048], 1.0f);
    EXPECT_EQ(c[2049], 1.0f);
    // Compares each point's y with the previous point's y (odd indices), requiring a strictly
    // rising curve.
    for (size_t i = 2; i < c.size(); i += 2) EXPECT_GT(c[i + 1], c[i - 1]) << i;
    // Fixed point of the S: linear 0.5^2.2.
    EXPECT_NEAR(ToneCurveValue(std::pow(0.5, 2.2)), std::pow(0.5, 2.2), 1e-9);
}

// Which profile each group, model and profile type picks, covering the fallbacks.
TEST(ProfileChoice, TableCases) {
    struct Case {
        int32_t group;
        const char* model;
        int32_t type;
        const char* name;
    };
    // The cases cover the fallbacks: X-A10 and X-A20 borrow X-A3 and X-A5 profiles, the unknown
    // X-Foo falls back to X-E2, type 3 picks the same Adobe profile as type 0, and type 7 picks
    // the same as type 2.
    const Case cases[] = {
        {2, "X-E3", 2, "Vantorel Standard v2 (Fujifilm X-E3)"},
        {2, "X-E3", 1, "VQv100b4 Vantorel Standard (Fujifilm X-T20)"},
        {37, "X-A10", 1, "Adobe Standard"},
        {37, "X-A10", 2, "Vantorel Standard v2 (Fujifilm X-A3)"},
        {37, "X-A20", 2, "Vantorel Standard v2 (Fujifilm X-A5)"},
        {19, "X-T3", 7, "Vantorel Standard v2 (Fujifilm X-T3)"},
        {19, "X-T3", 0, "Adobe Standard v2"},
        {19, "X-T3", 3, "Adobe Standard v2"},
        {46, "X-Foo", 2, "Vantorel Standard v2 (Fujifilm X-E2)"},
        {46, "X-Foo", 1, "VQv100b4 Vantorel Standard (Fujifilm X-E2)"},
        {4, "X100V", 2, "Vantorel Standard V2 (Fujifilm X100V)"},
        {24, "GFX100 II", 2, "Vantorel Standard v3 (Fujifilm GFX100 II)"},
        {20, "X-H1", 1, "VQv100b4 Vantorel Standard (Fujifilm X-T2)"},
        {20, "X-Pro2", 1, "VQv100b4 Vantorel Standard (Fujifilm X-Pro2)"},
        {20, "X-H1", 2, "Vantorel Standard v2 (Fujifilm X-H1)"},
        {28, "GFX 50R", 1, "VQv100b4 Vantorel Standard (Fujifilm GFX 50S)"},
        {36, "X-E1", 2, "Vantorel Standard v2 (Fujifilm X-Pro1)"},
        {41, "FinePix X100", 2, "VQv100b4 Vantorel Standard (Fujifilm X100)"},
        {41, "FinePix X100", 0, "Adobe Standard"},
    };
    for (const Case& c : cases) {
        const ProfileRef ref = ChooseProfile(c.group, c.model, c.type);
        EXPECT_EQ(ProfileNameOf(ref), c.name) << c.group << " " << c.model << " " << c.type;
        // The built-in bytes go through the same parser as a user's profile, and the name stored
        // inside must match the name the table reports.
        const auto parsed = dngbuild::ParseCameraProfile(BuiltInProfileBytes(ref));
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed->Name(), c.name);
    }
    EXPECT_EQ(UniqueCameraModelOf(ChooseProfile(41, "FinePix X100", 1)), "Fujifilm FinePix X100");
    // The unique camera model is spelled independently of the model string: "GFX100S II" becomes
    // "Fujifilm GFX 100S II".
    EXPECT_EQ(UniqueCameraModelOf(ChooseProfile(23, "GFX100S II", 2)), "Fujifilm GFX 100S II");
    // Groups that share an Adobe Standard profile get the same bytes.
    EXPECT_EQ(BuiltInProfileBytes(ChooseProfile(42, "XQ2", 0)), BuiltInProfileBytes(ChooseProfile(43, "XQ1", 0)));
    // Byte equality shows the table shares one stored profile between groups rather than building
    // a copy per group.
    EXPECT_EQ(BuiltInProfileBytes(ChooseProfile(32, "X-T1", 0)), BuiltInProfileBytes(ChooseProfile(46, "X", 0)));
}

// Each kind carries its tag set, with illuminants A and D65, one matrix for both, and no
// hue/saturation map or look table (there is no real data for them).
TEST(ProfileContent, KindsCarryTheirTags) {
    for (int32_t group = 1; group <= 46; ++group) {
        for (int32_t type : {0, 1, 2}) {
            // An empty model exercises each group's default choice for types 0, 1 and 2.
            const ProfileRef ref = ChooseProfile(group, "", type);
            const std::vector<uint8_t> bytes = BuiltInProfileBytes(ref);
            dng_dcp_file dcp;
            ASSERT_TRUE(ParseDcp(bytes.data(), bytes.size(), &dcp));
            const dng_camera_profile& p = dcp.profile;
            SCOPED_TRACE(p.fName);
            EXPECT_TRUE(IsValidCameraProfile(p, 3));
            EXPECT_EQ(p.fCalibrationIlluminant1, 17u);
            EXPECT_EQ(p.fCalibrationIlluminant2, 21u);
            EXPECT_EQ(p.fColorMatrix1, p.fColorMatrix2);
            EXPECT_EQ(p.fForwardMatrix1.size(), 9u);
            EXPECT_FALSE(p.fCopyright.empty());
            EXPECT_FALSE(HasExtra(p, tcProfileHueSatMapData1));
            EXPECT_FALSE(HasExtra(p, tcProfileLookTableData));
            // Only the two Adobe kinds count as Adobe: they carry no unique camera model, sign as
            // "com.adobe" and have no tone curve, while every maker kind carries a tone curve.
            const bool adobe = ref.kind == ProfileKind::kAdobeStandard || ref.kind == ProfileKind::kAdobeStandardOlder;
            EXPECT_EQ(adobe, dcp.uniqueCameraModel.empty());
            EXPECT_EQ(adobe, p.fProfileCalibrationSignature == "com.adobe");
            EXPECT_EQ(!adobe, HasExtra(p, tcProfileToneCurve));
            // Adobe profiles must allow copying and maker v1 profiles must have no restrictions,
            // while later maker kinds may use either embed-if-used or no restrictions.
            if (adobe) EXPECT_EQ(p.fEmbedPolicy, pepAllowCopying);
            else if (ref.kind == ProfileKind::kMakerV1) EXPECT_EQ(p.fEmbedPolicy, pepNoRestrictions);
            else EXPECT_TRUE(p.fEmbedPolicy == pepEmbedIfUsed || p.fEmbedPolicy == pepNoRestrictions);
        }
    }
}

// The profile step's refusals: embedding forbidden, not a profile, a truncated one.
TEST(ParseCameraProfile, RefusesWhatCannotBeEmbedded) {
    // Starts from a profile known to pass, so each later refusal is caused by the single change
    // made.
    std::vector<uint8_t> good = BuiltInProfileBytes(ChooseProfile(19, "X-T3", 2));
    ASSERT_TRUE(dngbuild::ParseCameraProfile(good));
    dng_dcp_file dcp;
    ASSERT_TRUE(ParseDcp(good.data(), good.size(), &dcp));
    dcp.profile.fEmbedPolicy = pepEmbedNever;
    // Round-trips the parsed profile through WriteDcp with only the embed policy changed to never,
    // which the step must refuse.
    EXPECT_FALSE(dngbuild::ParseCameraProfile(WriteDcp(dcp.profile, dcp.uniqueCameraModel)));
    EXPECT_FALSE(dngbuild::ParseCameraProfile({}));
    // A bare eight-byte header whose directory offset points at the end of the buffer, leaving no
    // tags to read.
    EXPECT_FALSE(dngbuild::ParseCameraProfile({'I', 'I', 'R', 'C', 8, 0, 0, 0}));
    // Halving the bytes cuts off tag data the header still points to, so parsing must fail rather
    // than read past the end.
    good.resize(good.size() / 2);
    EXPECT_FALSE(dngbuild::ParseCameraProfile(good));
}
