/*
 * Tests the fitting of lens-correction records from raw-information tables: distortion (0xF00B),
 * vignetting (0xF010) and chromatic aberration, in entry layouts of 17 to 31 values. One part
 * writes a table into a builder RAF and checks what LoadRaf leaves in RawImageContext. The other
 * part adds tables to an EntryFile, opens it against a Walk's context, and calls the Decode*Entry
 * functions with a shared LensFitState; FoldChromaticAberration then merges the aberration into
 * the distortion record. That order (Add, Open, decode, fold) is kept in every test, and each Walk
 * starts from a reset context with a 6000 x 4000 active area.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>

#include "LensFits.h"
#include "LensTables.h"
#include "RafBuilder.h"
#include "RafLoader.h"
#include "RawImageContext.h"

using lenstest::BrightnessValues;
using lenstest::DistortionValues;
using lenstest::EntryFile;
using lenstest::Scaled;
using lenstest::Table;

namespace {

// TIFF type code passed to every decoder call; type 5 (RATIONAL) is rejected below.
constexpr uint16_t kSRational = 10;
// A 6000 x 4000 active area: half-diagonal 3605, so a header numerator of 3605 gives knots in
// corner units.
constexpr uint32_t kW = 6000, kH = 4000;
// Factor for knots of tables whose header numerator is 645 rather than 3605, so they read back in
// corner units.
constexpr double kScale645 = 645.0 / 3605.0;

// Coefficients the distortion fits must recover; only indices 1..3 are compared directly, since
// the constant term is rechecked against FindDistortionScale.
const double kDistortion[4] = {1.0, -0.03, 0.01, -0.004};
// Coefficients of the gain polynomial in even powers of r (r^2 up to r^10), compared as a curve
// rather than term by term.
const double kVignette[5] = {0.3, -0.1, 0.05, 0.02, -0.01};

// ---- the fits through whole builder RAFs, one case per layout -------------------------------

struct LayoutCase {
    // Used as the generated test name.
    const char* name;
    // 0xF00B selects the distortion checks, 0xF010 the vignette checks.
    uint16_t tag;
    // Entry count given to the builder; the tables below are built for 17, 19 or 23.
    uint32_t count;
    // Numerator/denominator pairs written as the SRATIONAL entry.
    std::vector<int32_t> values;
};

// Eight knots under a 645 / 1 header, so the knots go through kScale645; 0.96 is the distortion
// factor given to DistortionValues.
std::vector<int32_t> Distortion17() {
    const std::vector<double> r = {0.1, 0.2, 0.3, 0.45, 0.6, 0.75, 0.9, 1.0};
    return Table(645, 1, {Scaled(r, kScale645), DistortionValues(r, 0.96, kDistortion)}, 17);
}
// Nine knots under 3605 / 9, with factor 1.0.
std::vector<int32_t> Distortion19() {
    const std::vector<double> r = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.85, 1.0};
    return Table(3605, 9, {r, DistortionValues(r, 1.0, kDistortion)}, 19);
}
// Eleven knots under 3605 / 11, with factor 0.96.
std::vector<int32_t> Distortion23() {
    const std::vector<double> r = {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    return Table(3605, 11, {r, DistortionValues(r, 0.96, kDistortion)}, 23);
}
// Eleven points starting at radius 0, the way the aberration tables pair with them.
std::vector<int32_t> Distortion23FromZero() {
    // Ten knots here plus the prepended zero give eleven points, matching the header denominator
    // 11.
    const std::vector<double> r = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    std::vector<double> knots = {0.0}, values = {0.0};
    const std::vector<double> v = DistortionValues(r, 0.96, kDistortion);
    knots.insert(knots.end(), r.begin(), r.end());
    values.insert(values.end(), v.begin(), v.end());
    return Table(3605, 11, {knots, values}, 23);
}
// Vignette tables use a 3605 header whose denominator equals the knot count (8, 9, 11).
std::vector<int32_t> Vignette17() {
    const std::vector<double> r = {0.1, 0.2, 0.35, 0.5, 0.6, 0.75, 0.9, 1.0};
    return Table(3605, 8, {r, BrightnessValues(r, kVignette)}, 17);
}
std::vector<int32_t> Vignette19() {
    const std::vector<double> r = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.75, 0.9, 1.0};
    return Table(3605, 9, {r, BrightnessValues(r, kVignette)}, 19);
}
std::vector<int32_t> Vignette23() {
    const std::vector<double> r = {0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    return Table(3605, 11, {r, BrightnessValues(r, kVignette)}, 23);
}

// Parameterised over LayoutCase; each case writes one raw-information entry into a full RAF.
class FitLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FitLayouts, ReproduceTheKnownPolynomialThroughTheRafReader) {
    const LayoutCase& c = GetParam();
    // The small preset keeps the file a few KB.
    rafkit::RafSpec s = rafkit::XT3Like(true);
    // The active area sets the knot scale; 6000 x 4000 pairs with the 3605 numerators.
    s.activeWidth = kW;
    s.activeHeight = kH;
    // Entry bytes must follow the CFA TIFF's byte order, which the spec carries.
    s.extraRawInfoEntries = {rafkit::SRationalEntry(c.tag, c.values, s.cfaBigEndian)};
    const std::string path = rafkit::TempPath("lensfit.raf");
    ASSERT_TRUE(rafkit::WriteRaf(path, s));
    RawImageContext ctx;
    ctx.Reset();
    // LoadRaf returns 0 when loading succeeds.
    ASSERT_EQ(LoadRaf(path, ctx, RafLoadOptions{}), 0);
    // Removed before the remaining assertions so a failing check does not leave the scratch file
    // behind.
    std::remove(path.c_str());
    ASSERT_EQ(ctx.activeWidth, kW);
    // A distortion table must yield only a distortion record, a vignette table only a vignette
    // record.
    if (c.tag == 0xF00B) {
        ASSERT_NE(ctx.lensDistortion, nullptr);
        EXPECT_EQ(ctx.lensVignette, nullptr);
        const LensDistortionParams& d = *ctx.lensDistortion;
        EXPECT_EQ(d.planeCount, 1);
        EXPECT_EQ(d.lensModel, 1);
        for (int j = 1; j < 4; ++j) EXPECT_NEAR(d.radial[0][j], kDistortion[j], 2e-5) << j;
        // The constant term is not fitted freely: it is the scale found for the fitted higher
        // terms.
        EXPECT_DOUBLE_EQ(d.radial[0][0],
                         FindDistortionScale(kW, kH, d.radial[0][1], d.radial[0][2], d.radial[0][3]));
        // The centre is exactly the image middle, hence EXPECT_EQ on doubles.
        EXPECT_EQ(d.center[0], 0.5);
        EXPECT_EQ(d.center[1], 0.5);
    } else {
        ASSERT_NE(ctx.lensVignette, nullptr);
        EXPECT_EQ(ctx.lensDistortion, nullptr);
        // The gain curve is what matters; compare it over the radius range.
        for (double r = 0.0; r <= 1.0; r += 0.05) {
            // p starts at r^2 and steps by r^2, so term i weighs r^(2i+2); at r = 1 both sums
            // equal the coefficient sum, 0.26 for kVignette.
            double want = 0.0, got = 0.0, p = r * r;
            for (int i = 0; i < 5; ++i) want += kVignette[i] * p, got += ctx.lensVignette->k[i] * p, p *= r * r;
            EXPECT_NEAR(got, want, 1e-5) << r;
        }
    }
}

// The lambda turns each case's name into the test suffix.
INSTANTIATE_TEST_SUITE_P(Layouts, FitLayouts,
                         ::testing::Values(LayoutCase{"Distortion17", 0xF00B, 17, Distortion17()},
                                           LayoutCase{"Distortion19", 0xF00B, 19, Distortion19()},
                                           LayoutCase{"Distortion23", 0xF00B, 23, Distortion23()},
                                           LayoutCase{"Vignette17", 0xF010, 17, Vignette17()},
                                           LayoutCase{"Vignette19", 0xF010, 19, Vignette19()},
                                           LayoutCase{"Vignette23", 0xF010, 23, Vignette23()}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- scale search -----------------------------------------------------------------------------

TEST(FindDistortionScale, KnownValuesAndTheIdentity) {
    // Known results for a single linear term; a negative term gives a scale above 1.
    EXPECT_NEAR(FindDistortionScale(6000, 4000, 0.02, 0, 0), 0.97988043, 1e-8);
    EXPECT_NEAR(FindDistortionScale(6000, 4000, -0.03, 0, 0), 1.00916266, 1e-8);
    // No distortion must give exactly 1, not merely close.
    EXPECT_EQ(FindDistortionScale(6000, 4000, 0, 0, 0), 1.0);
    // The chosen scale keeps the corner inside: P(1) <= 1 within the search tolerance.
    const double k = FindDistortionScale(6000, 4000, 0.05, -0.01, 0.002);
    // k + k1 + k2 + k3 is P(1); it may exceed 1 only by the margin 1/4000.
    EXPECT_LE(k + 0.05 - 0.01 + 0.002, 1.0 + 1.0 / 4000);
}

// ---- decoder state and the fold, on tables written straight into a file ----------------------

struct Walk {
    // Context the decoders write records into and that Open reads the active area from.
    RawImageContext ctx;
    // Holds the tables; Add returns each table's offset for the decoder calls.
    EntryFile file;
    // Carries factors, radii and point counts from one decoder call to the next and into the fold.
    LensFitState state;
    Walk() {
        // Reset first, then the active area, so Open sees 6000 x 4000.
        ctx.Reset();
        ctx.activeWidth = kW;
        ctx.activeHeight = kH;
    }
};

// Three tables in one file: knots with no values, a valid 6450 / 10 header, and a 646 / 1 header.
TEST(LensDecoders, HeaderChecksAndTheDistortionFactor) {
    Walk w;
    const std::vector<double> r = {0.1, 0.2, 0.3, 0.45, 0.6, 0.75, 0.9, 1.0};
    const auto zeros = Table(645, 1, {Scaled(r, kScale645)}, 17);
    const auto good = Table(6450, 10, {Scaled(r, kScale645), DistortionValues(r, 0.96, kDistortion)}, 17);
    const auto wrongHeader = Table(646, 1, {Scaled(r, kScale645), DistortionValues(r, 0.96, kDistortion)}, 17);
    const uint32_t a = w.file.Add(zeros), b = w.file.Add(good), c = w.file.Add(wrongHeader);
    w.file.Open(w.ctx);

    // Preset to 0.5 to show that the decoder sets the factor even when it writes no record.
    w.state.distortionFactor = 0.5;
    DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, 17, a);
    // Eight zero values yield no record, yet the factor becomes 0.96.
    EXPECT_EQ(w.ctx.lensDistortion, nullptr);  // all eight values 0
    EXPECT_EQ(w.state.distortionFactor, 0.96);

    // An unknown header leaves both the record and the state untouched.
    DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, 17, c);  // 646 / 1: ignored
    EXPECT_EQ(w.ctx.lensDistortion, nullptr);

    DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, 17, b);  // 6450 / 10 = 645
    ASSERT_NE(w.ctx.lensDistortion, nullptr);
    EXPECT_EQ(w.state.distortionPointCount, 9);
    // Knots written at 645-based scale read out larger under numerator 6450, reaching 10 at the
    // last knot.
    EXPECT_NEAR(w.state.radii[8], 10.0, 1e-5);  // the numerator 6450 also scales the knots

    // A wrong type and a wrong count are both rejected: the point count from the good call stays
    // 9.
    DecodeDistortionEntry(w.state, w.ctx, 0, 5, 17, b);  // RATIONAL, not SRATIONAL
    DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, 18, b);
    EXPECT_EQ(w.state.distortionPointCount, 9);
}

// Ten knots starting at 0.1 under layout 23; the decoder must add the origin itself.
TEST(LensDecoders, Layout23PutsAZeroPointInFrontOfANonZeroFirstKnot) {
    Walk w;
    const std::vector<double> r = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};
    const uint32_t at = w.file.Add(Table(3605, 10, {r, DistortionValues(r, 0.96, kDistortion)}, 23));
    w.file.Open(w.ctx);
    DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, 23, at);
    ASSERT_NE(w.ctx.lensDistortion, nullptr);
    EXPECT_EQ(w.state.distortionPointCount, 11);
    // With numerator 3605 the factor comes out 0.96.
    EXPECT_EQ(w.state.distortionFactor, 0.96);  // N = 3605
    EXPECT_EQ(w.state.radii[0], 0.0);
    EXPECT_EQ(w.state.distortion[0], 0.0);
    EXPECT_NEAR(w.state.radii[1], 0.1, 1e-9);
    EXPECT_NEAR(w.state.radii[10], 1.0, 1e-9);
}

// Values are brightness percentages; 100 everywhere means no falloff.
TEST(LensDecoders, BrightnessAllAt100WritesNoRecordOneAt95Does) {
    Walk w;
    std::vector<double> knots = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.8, 1.0};
    std::vector<double> flat(8, 100.0), one = flat;
    one[7] = 95.0;
    const uint32_t a = w.file.Add(Table(3605, 8, {knots, flat}, 17));
    const uint32_t b = w.file.Add(Table(3605, 8, {knots, one}, 17));
    w.file.Open(w.ctx);
    DecodeVignettingEntry(w.state, w.ctx, 0, kSRational, 17, a);
    EXPECT_EQ(w.ctx.lensVignette, nullptr);
    DecodeVignettingEntry(w.state, w.ctx, 0, kSRational, 17, b);
    // A single 95 % point is enough to produce a record.
    EXPECT_NE(w.ctx.lensVignette, nullptr);
}

// Regression: fits that are not finite must never become records, since the warp turns the
// coefficients into pixel indices. Each case starts with a valid record that must survive.
TEST(LensDecoders, NonFiniteFitsAreDroppedAndTheEarlierRecordStays) {
    // Each fault follows a good decode of the same kind, so the test can check the earlier record
    // is kept.
    Walk w;
    const std::vector<double> r8 = {0.1, 0.2, 0.35, 0.5, 0.6, 0.75, 0.9, 1.0};
    std::vector<double> withZero = BrightnessValues(r8, kVignette);
    // A zero brightness value becomes an infinite gain in the fit.
    withZero[3] = 0.0;  // read as 0: 100 / 0 is infinite
    std::vector<double> withNoData = BrightnessValues(r8, kVignette);
    const uint32_t good = w.file.Add(Vignette17());
    const uint32_t zeroB = w.file.Add(Table(3605, 8, {r8, withZero}, 17));
    // Layout 23 with K = 2: three points for four distortion unknowns, a singular system.
    const uint32_t singular = w.file.Add(Table(3605, 2, {{0.5, 1.0}, {1.0, 2.0}}, 23));
    const uint32_t goodD = w.file.Add(Distortion19());
    w.file.Open(w.ctx);

    DecodeVignettingEntry(w.state, w.ctx, 0, kSRational, 17, good);
    ASSERT_NE(w.ctx.lensVignette, nullptr);
    // Copied by value so the comparison is not with the possibly rewritten record.
    const LensVignetteParams before = *w.ctx.lensVignette;
    DecodeVignettingEntry(w.state, w.ctx, 0, kSRational, 17, zeroB);
    ASSERT_NE(w.ctx.lensVignette, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(w.ctx.lensVignette->k[i], before.k[i]);

    DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, 19, goodD);
    ASSERT_NE(w.ctx.lensDistortion, nullptr);
    const double k0 = w.ctx.lensDistortion->radial[0][0];
    DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, 23, singular);
    ASSERT_NE(w.ctx.lensDistortion, nullptr);
    // The singular fit must not replace the layout-19 record, including its constant term.
    EXPECT_EQ(w.ctx.lensDistortion->radial[0][0], k0);
    for (double k : w.ctx.lensDistortion->radial[0]) EXPECT_TRUE(std::isfinite(k));
}

// Regression: a green fit with a zero linear term made the fold's rescaling infinite.
TEST(LensFold, ZeroGreenScaleKeepsTheOnePlaneRecord) {
    Walk w;
    const std::vector<double> r = {0.1, 0.2, 0.3, 0.45, 0.6, 0.75, 0.9, 1.0};
    // -100 % everywhere: every target is 0, so every fitted coefficient is 0.
    const uint32_t d = w.file.Add(Table(645, 1, {Scaled(r, kScale645), std::vector<double>(8, -100.0)}, 17));
    // Aberration table with header 645 / 1 and three columns: knots, red and blue offsets.
    const uint32_t ca = w.file.Add(Table(645, 1, {r, std::vector<double>(8, 0.001), std::vector<double>(8, 0.001)}, 25));
    w.file.Open(w.ctx);
    DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, 17, d);
    DecodeChromaticAberrationEntry(w.state, w.ctx, 0, kSRational, 25, ca);
    ASSERT_NE(w.ctx.lensDistortion, nullptr);
    // The fold must give up rather than divide by the zero linear term.
    FoldChromaticAberration(w.state, w.ctx);
    ASSERT_NE(w.ctx.lensDistortion, nullptr);
    // The one-plane record survives unchanged in plane count and stays finite.
    EXPECT_EQ(w.ctx.lensDistortion->planeCount, 1);
    for (double k : w.ctx.lensDistortion->radial[0]) EXPECT_TRUE(std::isfinite(k));
}

// A distortion layout and the aberration layout it folds with.
struct PairCase {
    const char* name;
    uint32_t distortionCount;
    std::vector<int32_t> distortion;
    uint32_t caCount;
    // Header denominator of the aberration table.
    int32_t caM;
    // caPointCount is expected one higher, counting the added origin.
    int points;  // aberration values per colour
};

class LensFoldPairs : public ::testing::TestWithParam<PairCase> {};

// The layouts that belong together fold into three planes: green keeps the one-plane scale, and a
// constant aberration scales the red (blue) target by 1 + c (1 + kCA) / 2, kCA = 2/3 here.
TEST_P(LensFoldPairs, GiveThreePlanesWithGreenAtTheOnePlaneScale) {
    const PairCase& c = GetParam();
    Walk w;
    // Constant offsets per colour, so the expected red and blue planes are plain multiples of
    // green.
    const double cR = 0.002, cB = -0.001;
    const uint32_t d = w.file.Add(c.distortion);
    const uint32_t ca = w.file.Add(Table(645, c.caM,
                                         {std::vector<double>(c.points, 0.1), std::vector<double>(c.points, cR),
                                          std::vector<double>(c.points, cB)},
                                         c.caCount));
    w.file.Open(w.ctx);
    DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, c.distortionCount, d);
    ASSERT_NE(w.ctx.lensDistortion, nullptr);
    const LensDistortionParams single = *w.ctx.lensDistortion;
    DecodeChromaticAberrationEntry(w.state, w.ctx, 0, kSRational, c.caCount, ca);
    // Aberration header numerator recorded by the decoder, 645 in every pair case.
    EXPECT_EQ(w.state.caFirstNumerator, 645);
    EXPECT_EQ(w.state.caPointCount, c.points + 1);
    FoldChromaticAberration(w.state, w.ctx);
    ASSERT_NE(w.ctx.lensDistortion, nullptr);
    const LensDistortionParams& p = *w.ctx.lensDistortion;
    EXPECT_EQ(p.planeCount, 3);
    // Plane 1 is green and must equal the record fitted before the fold.
    EXPECT_DOUBLE_EQ(p.radial[1][0], single.radial[0][0]);
    for (int j = 1; j < 4; ++j) EXPECT_NEAR(p.radial[1][j], single.radial[0][j], 1e-9);
    // With kCA = 2/3: red = 1 + 0.002 * (5/3) / 2 = 1.0016667, blue = 1 - 0.001 * 5/6 = 0.9991667.
    const double red = 1 + cR * (1 + 2.0 / 3.0) / 2, blue = 1 + cB * (1 + 2.0 / 3.0) / 2;
    for (int j = 0; j < 4; ++j) {
        EXPECT_NEAR(p.radial[0][j], p.radial[1][j] * red, 1e-9) << j;
        EXPECT_NEAR(p.radial[2][j], p.radial[1][j] * blue, 1e-9) << j;
    }
}

// D23 pairs with Distortion23FromZero, whose points include the origin as the aberration table's
// do.
INSTANTIATE_TEST_SUITE_P(Layouts, LensFoldPairs,
                         ::testing::Values(PairCase{"D17_CA25", 17, Distortion17(), 25, 1, 8},
                                           PairCase{"D19_CA29", 19, Distortion19(), 29, 9, 9},
                                           PairCase{"D23_CA31", 23, Distortion23FromZero(), 31, 7, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

// Distortion23 has 11 points, the layout-25 table 8 + 1 = 9, so the fold is skipped.
TEST(LensFold, UnequalPointCountsDoNotFold) {
    Walk w;
    const std::vector<double> r = {0.1, 0.2, 0.3, 0.45, 0.6, 0.75, 0.9, 1.0};
    const uint32_t d = w.file.Add(Distortion23());
    const uint32_t ca = w.file.Add(Table(645, 1, {r, std::vector<double>(8, 0.002), std::vector<double>(8, 0.0)}, 25));
    w.file.Open(w.ctx);
    DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, 23, d);
    DecodeChromaticAberrationEntry(w.state, w.ctx, 0, kSRational, 25, ca);
    FoldChromaticAberration(w.state, w.ctx);
    ASSERT_NE(w.ctx.lensDistortion, nullptr);
    // The distortion record stays the one-plane fit.
    EXPECT_EQ(w.ctx.lensDistortion->planeCount, 1);
}

// Header numerator of a layout-31 aberration table and the kCA it must give.
struct KcaCase {
    int32_t numerator;
    double kCA;
};

class LensFoldKca : public ::testing::TestWithParam<KcaCase> {};

// Layout 31 without a distortion entry folds against the initial radii: green is the identity.
TEST_P(LensFoldKca, AberrationFactorFollowsTheHeader) {
    // No distortion entry is decoded, so the fold works from the state's initial radii.
    Walk w;
    const double c = 0.003;
    const uint32_t ca = w.file.Add(
        Table(GetParam().numerator, 7, {std::vector<double>(10, 0.1), std::vector<double>(10, c), std::vector<double>(10, 0.0)},
              31));
    w.file.Open(w.ctx);
    DecodeChromaticAberrationEntry(w.state, w.ctx, 0, kSRational, 31, ca);
    FoldChromaticAberration(w.state, w.ctx);
    ASSERT_NE(w.ctx.lensDistortion, nullptr);
    const LensDistortionParams& p = *w.ctx.lensDistortion;
    EXPECT_EQ(p.planeCount, 3);
    // Green is the identity: constant 1, higher terms 0.
    EXPECT_NEAR(p.radial[1][0], 1.0, 1e-12);
    for (int j = 1; j < 4; ++j) EXPECT_NEAR(p.radial[1][j], 0.0, 1e-9);
    // For numerator 2030 and c = 0.003: 1 + 0.003 * 2.1 / 2 = 1.00315.
    EXPECT_NEAR(p.radial[0][0], 1 + c * (1 + GetParam().kCA) / 2, 1e-9);
    // Blue offsets are all 0, so blue stays at 1.
    EXPECT_NEAR(p.radial[2][0], 1.0, 1e-9);
}

// 2030 and 4096 give their own factors; 4095 and -5000 both give 2/3.
INSTANTIATE_TEST_SUITE_P(Numerators, LensFoldKca,
                         ::testing::Values(KcaCase{2030, 1.1}, KcaCase{4096, 0.75}, KcaCase{4095, 2.0 / 3.0},
                                           KcaCase{-5000, 2.0 / 3.0}));

// Aberration that varies over the radius: c_i = a + alpha r_i^2 on the initial radii 0.1 i. The
// fold's red target r (1 + (mean + kCA c_i) / 2) is then exactly r (1 + (mean + kCA a) / 2) +
// (kCA alpha / 2) r^3, so the fit returns those two coefficients: the mean and the per-point term
// weigh differently in each.
TEST(LensFold, VaryingAberrationGivesTheMeanAndPerPointTerms) {
    const struct {
        int32_t numerator;
        double kCA;
        double aR, alphaR, aB, alphaB;
    } cases[] = {
        {645, 2.0 / 3.0, 0.002, 0.004, -0.001, -0.003},
        {2030, 1.1, -0.003, 0.006, 0.001, 0.002},
        {4096, 0.75, 0.0, -0.005, 0.004, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.numerator);
        std::vector<double> knots, red, blue;
        // Mean of r^2 over the ten knots: (0.01 + 0.04 + ... + 1.0) / 10 = 0.385.
        double r2 = 0.0;
        for (int i = 1; i <= 10; ++i) {
            const double r = 0.1 * i;
            knots.push_back(r);
            red.push_back(c.aR + c.alphaR * r * r);
            blue.push_back(c.aB + c.alphaB * r * r);
            r2 += r * r / 10;
        }
        Walk w;
        const uint32_t ca = w.file.Add(Table(c.numerator, 7, {knots, red, blue}, 31));
        w.file.Open(w.ctx);
        DecodeChromaticAberrationEntry(w.state, w.ctx, 0, kSRational, 31, ca);
        FoldChromaticAberration(w.state, w.ctx);
        ASSERT_NE(w.ctx.lensDistortion, nullptr);
        const LensDistortionParams& p = *w.ctx.lensDistortion;
        ASSERT_EQ(p.planeCount, 3);
        // The mean enters only the constant term, alpha only through kCA in the cubic.
        const double meanR = c.aR + c.alphaR * r2, meanB = c.aB + c.alphaB * r2;
        // Rows are red, green, blue; green is the identity since no distortion was decoded.
        const double want[3][4] = {{1 + (meanR + c.kCA * c.aR) / 2, c.kCA * c.alphaR / 2, 0, 0},
                                   {1, 0, 0, 0},
                                   {1 + (meanB + c.kCA * c.aB) / 2, c.kCA * c.alphaB / 2, 0, 0}};
        for (int plane = 0; plane < 3; ++plane)
            for (int j = 0; j < 4; ++j) EXPECT_NEAR(p.radial[plane][j], want[plane][j], 1e-9) << plane << " " << j;
    }
}

// Half of the 7211 diagonal is 3605, the numerator that leaves knots unscaled.
TEST(LensDecoders, KnotScaleFromTheActiveArea) {
    // 6000 x 4000: d = 7211, h = 3605: numerator 3605 puts a knot of 0.5 at radius 0.5.
    Walk w;
    const std::vector<double> r = {0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 1.1, 1.2, 1.3};
    const uint32_t at = w.file.Add(Table(3605, 9, {r, DistortionValues(r, 1.0, kDistortion)}, 19));
    w.file.Open(w.ctx);
    DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, 19, at);
    // Index 1 holds the first written knot, 0.5.
    EXPECT_NEAR(w.state.radii[1], 0.5, 1e-9);
    // Without an active size the scale is 1 whatever the numerator.
    Walk v;
    const uint32_t at2 = v.file.Add(Table(1000, 9, {r, DistortionValues(r, 1.0, kDistortion)}, 19));
    // Cleared before Open so the file is opened against a context without an active width.
    v.ctx.activeWidth = 0;
    v.file.Open(v.ctx);
    DecodeDistortionEntry(v.state, v.ctx, 0, kSRational, 19, at2);
    // Numerator 1000 would otherwise rescale the knot; with no active size it still reads 0.5.
    EXPECT_NEAR(v.state.radii[1], 0.5, 1e-9);
}

}  // namespace

namespace {

// Arbitrary tables (random headers, zeros, huge and tiny values, unreadable tails) never leave a
// record with a coefficient that is not finite.
TEST(LensDecoders, ArbitraryTablesLeaveOnlyFiniteRecords) {
    // Fixed seed keeps the 300 rounds the same on every run.
    std::mt19937 rng(20261214);
    // Picks one listed value uniformly (up to modulo bias).
    auto pick = [&](std::initializer_list<int32_t> v) { return *(v.begin() + rng() % v.size()); };
    for (int round = 0; round < 300; ++round) {
        Walk w;
        // Sizes include 0 and 65535 to reach the no-scale and extreme-scale paths.
        w.ctx.activeWidth = pick({0, 1, 6000, 65535});
        w.ctx.activeHeight = pick({0, 1, 4000, 65535});
        uint32_t at[4];
        // Distortion, aberration and vignette counts, each picked from its own layouts.
        const uint32_t counts[4] = {static_cast<uint32_t>(pick({17, 19, 23})), static_cast<uint32_t>(pick({25, 29, 31})),
                                    static_cast<uint32_t>(pick({17, 19, 23})), 0};
        for (int e = 0; e < 3; ++e) {
            std::vector<int32_t> nd;
            // Header numerators include 0, negatives and both int32 limits.
            nd.push_back(pick({645, 6450, 3605, 2030, 4096, 0, -1, INT32_MIN, INT32_MAX}));
            nd.push_back(pick({1, 10, 8, 9, 11, 2, 0, -1, 100, INT32_MIN}));
            // One pair per remaining entry, so each table holds count pairs in all.
            for (uint32_t i = 1; i < counts[e]; ++i) {
                nd.push_back(pick({0, 1, -1, 100, 95, 1000000, INT32_MAX, INT32_MIN, static_cast<int32_t>(rng() % 2000000) - 1000000}));
                nd.push_back(pick({0, 1, -1, 100, 1000000, INT32_MAX, INT32_MIN}));
            }
            at[e] = w.file.Add(nd);
        }
        at[3] = 0;
        w.file.Open(w.ctx);
        // Offsets past the end of the file read as zeros.
        const uint32_t d = rng() % 8 == 0 ? 1u << 30 : at[0];
        DecodeDistortionEntry(w.state, w.ctx, 0, kSRational, counts[0], d);
        DecodeChromaticAberrationEntry(w.state, w.ctx, 0, kSRational, counts[1], at[1]);
        DecodeVignettingEntry(w.state, w.ctx, 0, kSRational, counts[2], at[2]);
        // The fold runs every round, whatever the decoders produced.
        FoldChromaticAberration(w.state, w.ctx);
        if (w.ctx.lensDistortion) {
            const int planes = w.ctx.lensDistortion->planeCount;
            // A record other than the one-plane fit or the three-plane fold is a failure.
            ASSERT_TRUE(planes == 1 || planes == 3);
            for (int p = 0; p < planes; ++p) {
                for (double k : w.ctx.lensDistortion->radial[p]) ASSERT_TRUE(std::isfinite(k)) << round;
            }
        }
        if (w.ctx.lensVignette) {
            // Every vignette coefficient that was written must be finite too.
            for (double k : w.ctx.lensVignette->k) ASSERT_TRUE(std::isfinite(k)) << round;
        }
    }
}

}  // namespace
