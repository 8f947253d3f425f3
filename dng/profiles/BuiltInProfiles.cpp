/*
 * Builds camera profiles from public colour data. ChooseProfile maps a body group, model text and
 * profile type to a ProfileRef, and BuiltInProfileBytes turns a ref into serialized profile bytes.
 * Building reads a D65 colour matrix from LibRaw's table for the ref's colour model and derives
 * forward matrices by Bradford adaptation to D50. Maker kinds also get a tone curve, and the
 * profile is written with WriteDcp. Results are cached by name and colour model under one mutex,
 * while LibRaw is called under another.
 */
#include "BuiltInProfiles.h"

#include <libraw/libraw.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

#include "dng_camera_profile_io.h"

namespace dngprofiles {

namespace {

// Compares the first strlen(prefix) characters without regard to case, so lower-case model text
// matches an upper-case prefix. A null model never matches.
bool HasPrefix(const char* model, const char* prefix) {
    return model && strncasecmp(model, prefix, std::strlen(prefix)) == 0;
}

ProfileRef V1(const char* model) { return {ProfileKind::kMakerV1, model, 0}; }
ProfileRef V2(const char* model) { return {ProfileKind::kMakerV2, model, 0}; }

}  // namespace

// Types 0 and 3 give a standard-kind ref carrying the group, using the older standard kind for
// group 41. Type 1 asks for the older maker profile where a group has one, and any other type asks
// for the newer. Some groups choose by model prefix, groups 37 and 42 to 45 fall back to the
// standard ref for type 1, and unlisted groups take the default. E.g. group 5 gives a kMakerV1 ref
// for type 1 and a kMakerV2 ref for type 2, both with the same model.
ProfileRef ChooseProfile(int32_t group, const char* exifModel, int32_t type) {
    // A null model becomes empty text, so every prefix test fails and the group's last branch is
    // taken.
    const char* m = exifModel ? exifModel : "";
    const ProfileRef adobe{group == 41 ? ProfileKind::kAdobeStandardOlder : ProfileKind::kAdobeStandard, "", group};
    if (type == 0 || type == 3) return adobe;
    const bool older = type == 1;
    switch (group) {
        case 1: return V2("X-T200");
        case 2: return older ? V1("X-T20") : HasPrefix(m, "X-E3") ? V2("X-E3") : V2("X-T20");
        case 3: return V2("X100VI");
        case 4: return V2("X100V");
        case 5: return older ? V1("X100F") : V2("X100F");
        case 6: return V2("X-Pro3");
        case 7: return V2("X-T30 III");
        case 8: return V2("X-T30");
        case 9: return V2("X-H2S");
        case 10: return V2("X-H2");
        case 11: return V2("X-T50");
        case 12: return V2("X-T5");
        case 13: return V2("X-E5");
        case 14: return V2("X-E4");
        case 15: return V2("X-M5");
        case 16: return V2("X-S20");
        case 17: return V2("X-S10");
        case 18: return V2("X-T4");
        case 19: return V2("X-T3");
        case 20:
            if (older) return HasPrefix(m, "X-T2") || HasPrefix(m, "X-H1") ? V1("X-T2") : V1("X-Pro2");
            if (HasPrefix(m, "X-H1")) return V2("X-H1");
            if (HasPrefix(m, "X-E3")) return V2("X-E3");  // never: group 2 takes the X-E3
            if (HasPrefix(m, "X-Pro2")) return V2("X-Pro2");
            return V2("X-T2");
        case 21: return V2("GFX 50S");
        case 22: return older ? V1("GFX 50S") : V2("GFX 50S");
        case 23: return V2("GFX100S II");
        case 24: return V2("GFX100 II");
        case 25: return V2("GFX100RF");
        case 26: return V2("GFX100S");
        case 27: return V2("GFX 100");
        case 28: return older ? V1("GFX 50S") : V2("GFX 50R");
        case 29: return older ? V1("X-E2S") : V2("X-E2S");
        case 30: return older ? V1("X-A3") : V2("X-A7");
        case 31:
            if (older) return V1("X-A3");
            return HasPrefix(m, "XF10") ? V2("XF10") : HasPrefix(m, "X-T100") ? V2("X-T100") : V2("X-A5");
        case 32:
            if (HasPrefix(m, "X-T1")) return older ? V1("X-T1") : V2("X-T1");
            return older ? V1("X-E2") : V2("X-E2");
        case 33: return older ? V1("X70") : V2("X70");
        case 34:
            if (HasPrefix(m, "X100T")) return older ? V1("X100T") : V2("X100T");
            return older ? V1("X100S") : V2("X100S");
        case 35: return older ? V1("X-M1") : V2("X-M1");
        case 36: return older ? (HasPrefix(m, "X-E1") ? V1("X-E1") : V1("X-Pro1")) : V2("X-Pro1");
        case 37: return older ? adobe : HasPrefix(m, "X-A10") ? V2("X-A3") : V2("X-A5");
        case 38: return older ? V1("X-A3") : V2("X-A3");
        case 39: return older ? V1("X-A2") : V2("X-A2");
        case 40: return older ? V1("X-A1") : V2("X-A1");
        case 41: return V1("X100");
        case 42: return older ? adobe : V2("XQ2");
        case 43: return older ? adobe : V2("XQ1");
        case 44: return older ? adobe : V2("X30");
        case 45: return older ? adobe : V2("X20");
        default: return older ? V1("X-E2") : V2("X-E2");  // 46: no prefix matched
    }
}

const std::vector<ColourSource>& ColourSources() {
    // LibRaw looks models up by prefix, which would quietly give a newer body an older body's
    // matrix (the X100VI the X100V's, the GFX100S the GFX 100's); every model is therefore named
    // here with the LibRaw entry that is read. LibRaw 0.20 has no matrix for the bodies marked
    // approximate: they take a body with the same sensor generation (X-Trans IV 26 MP for the
    // X-Trans 5 bodies, which 0.20 predates; the GFX 100 and GFX 50S for the later GFX bodies),
    // so their colour is approximate.
    static const std::vector<ColourSource> table = {
        {"X-T200", "X-T200", false},    {"X-T20", "X-T20", false},      {"X-E3", "X-E3", false},
        {"X100VI", "X-T4", true},       {"X100V", "X100V", false},      {"X100F", "X100F", false},
        {"X-Pro3", "X-Pro3", false},    {"X-T30 III", "X-T30", true},   {"X-T30", "X-T30", false},
        {"X-H2S", "X-T4", true},        {"X-H2", "X-T4", true},         {"X-T50", "X-T4", true},
        {"X-T5", "X-T4", true},         {"X-E5", "X-T4", true},         {"X-E4", "X-T4", true},
        {"X-M5", "X-S10", true},        {"X-S20", "X-S10", true},       {"X-S10", "X-S10", false},
        {"X-T4", "X-T4", false},        {"X-T3", "X-T3", false},        {"X-H1", "X-H1", false},
        {"X-T2", "X-T2", false},        {"X-Pro2", "X-Pro2", false},    {"GFX 50S", "GFX 50S", false},
        {"GFX50S II", "GFX 50S", true}, {"GFX100S II", "GFX 100", true}, {"GFX100 II", "GFX 100", true},
        {"GFX100RF", "GFX 100", true},  {"GFX100S", "GFX 100", true},   {"GFX 100", "GFX 100", false},
        {"GFX 50R", "GFX 50R", false},  {"X-E2S", "X-E2S", false},      {"X-A7", "X-A7", false},
        {"XF10", "XF10", false},        {"X-T100", "X-T100", false},    {"X-A5", "X-A5", false},
        {"X-T1", "X-T1", false},        {"X-E2", "X-E2", false},        {"X70", "X70", false},
        {"X100T", "X100T", false},      {"X100S", "X100S", false},      {"X-M1", "X-M1", false},
        {"X-E1", "X-E1", false},        {"X-Pro1", "X-Pro1", false},    {"X-A10", "X-A10", false},
        {"X-A3", "X-A3", false},        {"X-A2", "X-A2", false},        {"X-A1", "X-A1", false},
        {"X100", "X100", false},        {"XQ2", "XQ2", false},          {"XQ1", "XQ1", false},
        {"X30", "X30", false},          {"X20", "X20", false},
    };
    // The table is built once, on the first call, and entries are matched by exact model text.
    return table;
}

// Gives the colour model that a standard-kind ref of this group uses. Any group outside 1..46,
// including 0, uses entry 46.
const char* AdobeStandardModel(int32_t group) {
    static const char* const kModels[47] = {
        "X-T1",                                                                // 0: unused
        "X-T200", "X-T20", "X100VI", "X100V", "X-T20", "X100V", "X-T30 III",   // 1-7
        "X-T30", "X-H2S", "X-H2", "X-T50", "X-T5", "X-E5", "X-E4", "X-M5",     // 8-15
        "X-S20", "X-S10", "X-T4", "X-T3", "X-T20", "GFX50S II", "GFX 50S",     // 16-22
        "GFX100S II", "GFX100 II", "GFX100RF", "GFX100S", "GFX 100", "GFX 50S", // 23-28
        "X-E2S", "X-T200", "XF10", "X-T1", "X70", "X100T", "X-M1", "X-E1",      // 29-36
        "X-A10", "X-A3", "X-A2", "X-A1", "X100", "XQ2", "XQ2", "X30", "X20",    // 37-45
        "X-T1",                                                                // 46
    };
    return group >= 1 && group <= 46 ? kModels[group] : kModels[46];
}

// Finds the model by exact match, then has LibRaw's adobe_coeff fill cam_xyz for its librawModel.
// The matrix is cleared and colours set to 3 beforehand, so if nothing is written the sum is zero
// and the result false. out receives the first three rows in order and is written even on failure.
bool CameraMatrixD65(const std::string& model, double out[9]) {
    const ColourSource* source = nullptr;
    for (const ColourSource& s : ColourSources())
        if (model == s.model) source = &s;
    if (!source) return false;
    // The LibRaw object is large and its table look-up not known to be reentrant.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    auto raw = std::make_unique<LibRaw>();
    raw->imgdata.idata.colors = 3;
    std::memset(raw->imgdata.color.cam_xyz, 0, sizeof raw->imgdata.color.cam_xyz);
    raw->adobe_coeff(LIBRAW_CAMERAMAKER_Fujifilm, source->librawModel);
    double sum = 0;
    for (int i = 0; i < 9; ++i) {
        out[i] = raw->imgdata.color.cam_xyz[i / 3][i % 3];
        sum += std::fabs(out[i]);
    }
    return sum > 0 && std::isfinite(sum);
}

namespace {

// Works through a temporary, so out may be the same array as a or b, as at the second
// multiplication into adapt.
void Mul3(const double a[9], const double b[9], double out[9]) {
    double t[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
    std::memcpy(out, t, sizeof t);
}

// Divides the adjugate by the determinant. A determinant of magnitude 1e-12 or less, or NaN, which
// the negated test catches, fails and leaves out untouched.
bool Invert3(const double m[9], double out[9]) {
    const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                       m[2] * (m[3] * m[7] - m[4] * m[6]);
    if (!(std::fabs(det) > 1e-12)) return false;
    const double t[9] = {m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                         m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
                         m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3]};
    for (int i = 0; i < 9; ++i) out[i] = t[i] / det;
    return true;
}

// CIE white points (XYZ, Y = 1) of D65 and D50.
constexpr double kD65[3] = {0.95047, 1.0, 1.08883};
constexpr double kD50[3] = {0.96422, 1.0, 0.82521};

}  // namespace

// Computes FM = adapt × inverse(CM) × diag(CM × D65 white), where adapt = inverse(B) × S × B, B is
// the Bradford matrix and S scales each cone response. A singular colour matrix gives all zeros.
void DeriveForwardMatrix(const double cm[9], double out[9]) {
    // Bradford: cone responses, scaled from the D65 to the D50 white, back to XYZ.
    const double b[9] = {0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
    double bInv[9];
    Invert3(b, bInv);
    double cone65[3], cone50[3];
    for (int r = 0; r < 3; ++r) {
        cone65[r] = b[r * 3] * kD65[0] + b[r * 3 + 1] * kD65[1] + b[r * 3 + 2] * kD65[2];
        cone50[r] = b[r * 3] * kD50[0] + b[r * 3 + 1] * kD50[1] + b[r * 3 + 2] * kD50[2];
    }
    // Holds the D50 to D65 ratio of each cone response, so multiplying by B first and by
    // inverse(B) last gives the adaptation in XYZ.
    const double scale[9] = {cone50[0] / cone65[0], 0, 0, 0, cone50[1] / cone65[1], 0, 0, 0, cone50[2] / cone65[2]};
    double adapt[9];
    Mul3(scale, b, adapt);
    Mul3(bInv, adapt, adapt);
    // Camera neutral of D65; inverse(CM) * diag(neutral) takes (1, 1, 1) to the D65 white.
    double neutral[3];
    for (int r = 0; r < 3; ++r) neutral[r] = cm[r * 3] * kD65[0] + cm[r * 3 + 1] * kD65[1] + cm[r * 3 + 2] * kD65[2];
    double cmInv[9];
    if (!Invert3(cm, cmInv)) {
        std::memset(out, 0, 9 * sizeof(double));
        return;
    }
    const double d[9] = {neutral[0], 0, 0, 0, neutral[1], 0, 0, 0, neutral[2]};
    double fm[9];
    Mul3(cmInv, d, fm);
    Mul3(adapt, fm, out);
}

// Our own tone curve for the maker profiles: a gentle S in a gamma 2.2 space, half an S-curve
// u^p / (u^p + (1 - u)^p) with p = 1.5 and half the identity, so mid-tones gain a little
// contrast, the shadows are not crushed and u = 0.5 (linear 0.218) stays where it is. It maps 0
// to 0 and 1 to 1, rises strictly and, applied to each channel alike, keeps greys grey.
double ToneCurveValue(double x) {
    // NaN and anything at or below 0 give 0. E.g. x = 0.5 gives u ≈ 0.730, a ≈ 0.623 and b ≈
    // 0.141, so yu ≈ 0.365 + 0.408 = 0.773 and the result ≈ 0.567, a little above the input.
    if (!(x > 0)) return 0.0;
    if (x >= 1) return 1.0;
    const double u = std::pow(x, 1 / 2.2);
    const double a = std::pow(u, 1.5), b = std::pow(1 - u, 1.5);
    const double yu = 0.5 * u + 0.5 * a / (a + b);
    return std::pow(yu, 2.2);
}

// Returns interleaved x, y pairs at evenly spaced x from 0 to 1. Fewer than 2 points are raised to
// 2, so both ends are present. Build asks for 1025 points, which gives 2050 floats with an x step
// of 1/1024.
std::vector<float> MakerToneCurve(uint32_t points) {
    std::vector<float> out;
    if (points < 2) points = 2;
    for (uint32_t i = 0; i < points; ++i) {
        const double x = double(i) / (points - 1);
        out.push_back(static_cast<float>(x));
        out.push_back(static_cast<float>(ToneCurveValue(x)));
    }
    return out;
}

namespace {

// The three models named here get the v3 profile name and, under kMakerV2, the embed-if-used
// policy.
bool IsV3(const std::string& model) { return model == "GFX100S II" || model == "GFX100 II" || model == "GFX100RF"; }

// Standard kinds take their colour from the group's table entry, while maker kinds use their own
// model.
std::string ColourModelOf(const ProfileRef& ref) {
    if (ref.kind == ProfileKind::kAdobeStandard || ref.kind == ProfileKind::kAdobeStandardOlder)
        return AdobeStandardModel(ref.group);
    return ref.model;
}

const ColourSource* SourceOf(const std::string& model) {
    for (const ColourSource& s : ColourSources())
        if (model == s.model) return &s;
    return nullptr;
}

// Each entry is rounded to four decimals as n/10000, e.g. 0.71234 becomes 7123/10000.
std::vector<dng_srational> Rationals(const double m[9]) {
    std::vector<dng_srational> out;
    for (int i = 0; i < 9; ++i) out.emplace_back(static_cast<int32_t>(std::lround(m[i] * 10000)), 10000);
    return out;
}

// Returns empty bytes, and so no profile, when the colour model has no entry or LibRaw gives no
// matrix.
std::vector<uint8_t> Build(const ProfileRef& ref) {
    const std::string model = ColourModelOf(ref);
    const ColourSource* source = SourceOf(model);
    double cm[9];
    if (!source || !CameraMatrixD65(model, cm)) return {};
    double fm[9];
    DeriveForwardMatrix(cm, fm);

    dng_camera_profile p;
    p.fName = ProfileNameOf(ref);
    // One matrix for both illuminants: the public data is measured for D65 only.
    p.fCalibrationIlluminant1 = 17;
    p.fCalibrationIlluminant2 = 21;
    // Both slots get the same values, so interpolation between the two illuminants changes
    // nothing.
    p.fColorMatrix1 = p.fColorMatrix2 = Rationals(cm);
    p.fForwardMatrix1 = p.fForwardMatrix2 = Rationals(fm);
    const bool adobeKind = ref.kind == ProfileKind::kAdobeStandard || ref.kind == ProfileKind::kAdobeStandardOlder;
    // Standard kinds carry the calibration signature and allow copying. Maker kinds get no
    // signature but do get the tone curve tag, with no restrictions except the IsV3 models under
    // kMakerV2, which are embed-if-used.
    if (adobeKind) {
        p.fProfileCalibrationSignature = "com.adobe";
        p.fEmbedPolicy = pepAllowCopying;
    } else {
        p.fEmbedPolicy = ref.kind == ProfileKind::kMakerV2 && IsV3(ref.model) ? pepEmbedIfUsed : pepNoRestrictions;
        p.fExtraTags.push_back(TagReal32(tcProfileToneCurve, MakerToneCurve(1025)));
    }
    // The note names the LibRaw entry actually read and, for approximate entries, the model that
    // entry is used for.
    std::string copyright = "Colour matrix from LibRaw's public camera table (Fujifilm " + std::string(source->librawModel) +
                            (source->approximate ? ", standing in for the " + model + ": approximate" : "") +
                            "); forward matrices derived from it";
    if (!adobeKind) copyright += "; tone curve by Vantorel Quillmark";
    p.fCopyright = copyright + ".";
    // Standard kinds pass an empty unique camera model.
    return WriteDcp(p, UniqueCameraModelOf(ref));
}

}  // namespace

// Standard kinds share one name except for group 19. Maker names are built from the model, with v3
// wording for IsV3 models and one model that has its own spelling.
std::string ProfileNameOf(const ProfileRef& ref) {
    switch (ref.kind) {
        case ProfileKind::kAdobeStandard: return ref.group == 19 ? "Adobe Standard v2" : "Adobe Standard";
        case ProfileKind::kAdobeStandardOlder: return "Adobe Standard";
        case ProfileKind::kMakerV1: return "VQv100b4 Vantorel Standard (Fujifilm " + ref.model + ")";
        case ProfileKind::kMakerV2:
            if (ref.model == "X100V") return "Vantorel Standard V2 (Fujifilm X100V)";
            return std::string(IsV3(ref.model) ? "Vantorel Standard v3" : "Vantorel Standard v2") + " (Fujifilm " +
                   ref.model + ")";
    }
    // Reached only for a kind value outside the enumerators, which gets an empty name.
    return {};
}

// A few models get spellings that differ from their ref text, and the rest are the model after a
// fixed prefix.
std::string UniqueCameraModelOf(const ProfileRef& ref) {
    if (ref.kind == ProfileKind::kAdobeStandard || ref.kind == ProfileKind::kAdobeStandardOlder) return {};
    if (ref.model == "X100") return "Fujifilm FinePix X100";
    if (ref.model == "GFX100S II") return "Fujifilm GFX 100S II";
    if (ref.model == "GFX100 II") return "Fujifilm GFX 100 II";
    if (ref.model == "GFX100RF") return "Fujifilm GFX 100RF";
    return "Fujifilm " + ref.model;
}

// The key combines name and colour model, because standard-kind refs of different groups share a
// name but not a colour model. The lock is not held while Build runs, so two callers can build the
// same key, and emplace keeps the first. Empty results are not cached, so a failed build is
// retried on each call. The caller receives a copy of the bytes.
std::vector<uint8_t> BuiltInProfileBytes(const ProfileRef& ref) {
    static std::mutex mutex;
    static std::map<std::string, std::vector<uint8_t>> cache;
    const std::string key = ProfileNameOf(ref) + "|" + ColourModelOf(ref);
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = cache.find(key);
        if (it != cache.end()) return it->second;
    }
    std::vector<uint8_t> bytes = Build(ref);
    std::lock_guard<std::mutex> lock(mutex);
    if (!bytes.empty()) cache.emplace(key, bytes);
    return bytes;
}

}  // namespace dngprofiles
