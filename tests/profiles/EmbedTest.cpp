// SaveDng with the profiles, lens opcodes and previews, judged by exiftool: every profile tag,
// both opcode lists with their parameters, both previews; and the refusals that must leave no
// file behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "BuiltInProfiles.h"
#include "DngTestKit.h"
#include "LensCorrection.h"
#include "Memory.h"
#include "RawImageContext.h"
#include "SaveDng.h"
#include "StatusCodes.h"
#include "dng_camera_profile_io.h"

namespace fs = std::filesystem;
using dngtest::RunCommand;
using dngtest::TempDir;

namespace {

// The preview test expects both the thumbnail and the JPEG to have exactly this size.
constexpr int32_t kW = 120, kH = 80;

bool HaveExiftool() { return std::system("command -v exiftool >/dev/null 2>&1") == 0; }

// A flat grey developed image of a model; the white balance makes it neutral.
void Develop(RawImageContext& ctx, const char* model = "X-T3") {
    // Several tests call Develop again on a context already used, so Release runs before Reset on
    // each call.
    ctx.Release();
    ctx.Reset();
    // snprintf truncates to the field and always null-terminates.
    std::snprintf(ctx.model, sizeof ctx.model, "%s", model);
    ctx.width = kW;
    ctx.height = kH;
    // Three 16-bit channels per pixel, so 6 bytes each. The buffer below is 120 x 80 x 6 = 57600
    // bytes.
    ctx.rgbRowBytes = kW * 6;
    ctx.cropRight = kW;
    ctx.cropBottom = kH;
    ctx.bitsPerSample = 14;
    ctx.iso = 200;
    ctx.orientation = 1;
    ctx.whiteBalanceMultipliers[0] = 2.0f;
    ctx.whiteBalanceMultipliers[1] = 1.0f;
    ctx.whiteBalanceMultipliers[2] = 1.5f;
    for (int c = 0; c < 4; ++c) ctx.whiteLevels[c] = 65535;
    ctx.rgb = static_cast<uint16_t*>(pixelops::AlignedMalloc(size_t(kW) * kH * 6));
    // Camera values of a grey: 1 / multiplier each, so the neutral makes them equal.
    for (int32_t i = 0; i < kW * kH; ++i) {
        // With multipliers 2, 1 and 1.5, these give 9000 x 2 = 18000 x 1 = 12000 x 1.5 = 18000, so
        // each channel is equal after balancing.
        ctx.rgb[3 * i] = 9000;
        ctx.rgb[3 * i + 1] = 18000;
        ctx.rgb[3 * i + 2] = 12000;
    }
}

// The defaults are profile type 2, no user profile bytes and all lens opcodes off. Tests change
// only the fields they exercise.
struct Args {
    int32_t profileType = 2;
    const uint8_t* profile = nullptr;
    int32_t profileSize = 0;
    bool distortion = false, ca = false, vignetting = false;
    int32_t previewSize = 0, previewQuality = 0;
    bool monochrome = false;
};

// Wraps SaveDng with a fixed source name and fixed values for every option the tests do not vary.
// The tests treat a return of 0 as success.
int Save(RawImageContext& ctx, const fs::path& path, const Args& a, std::string* detail = nullptr) {
    std::wstring out = Utf8ToWide(path.string());
    return SaveDng(L"/tmp/DSCF0001.RAF", out, ctx, a.profileType, a.profile, a.profileSize, 16, 1, a.distortion, a.ca,
                   a.vignetting, 1, 1, 0, true, false, true, false, a.previewSize, a.previewQuality, true, a.monochrome,
                   detail);
}

// -m ignores minor errors, -s -s -s prints bare values one per line, and stderr is discarded. A
// tag that is absent therefore contributes nothing to the output.
std::string Exif(const std::string& args, const fs::path& file) {
    return RunCommand("exiftool -m -s -s -s " + args + " '" + file.string() + "' 2>/dev/null");
}

// -b prints the tag's raw binary value. The string's bytes are copied unchanged.
std::vector<uint8_t> ExifBinary(const std::string& tag, const fs::path& file) {
    const std::string s = RunCommand("exiftool -m -b -" + tag + " '" + file.string() + "' 2>/dev/null");
    return {s.begin(), s.end()};
}

// Assembles 8 bytes with the first byte most significant, as DNG opcode lists are stored, then
// reinterprets them as a double. For example, 3F F0 00 00 00 00 00 00 gives 1.0. at() throws past
// the end, so a short list fails instead of overreading.
double DoubleAt(const std::vector<uint8_t>& b, size_t at) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = bits << 8 | b.at(at + i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}
// Reads a big-endian 32-bit value. For example, 00 00 00 01 gives 1.
uint32_t LongAt(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 | b.at(at + 3);
}

// calloc zeroes every field not set here, including the tangential terms. Each plane gets
// different radial coefficients, so choosing CA correction changes what is written.
LensDistortionParams* ThreePlaneRecord() {
    auto* d = static_cast<LensDistortionParams*>(std::calloc(1, sizeof(LensDistortionParams)));
    d->planeCount = 3;
    d->lensModel = 1;
    const double radial[3][4] = {{1.002, -0.011, 0.004, -0.0007}, {1.0, -0.010, 0.003, -0.0005}, {0.998, -0.009, 0.002, -0.0003}};
    std::memcpy(d->radial, radial, sizeof radial);
    d->center[0] = 0.5;
    d->center[1] = 0.5;
    return d;
}

LensVignetteParams* VignetteRecord() {
    auto* v = static_cast<LensVignetteParams*>(std::calloc(1, sizeof(LensVignetteParams)));
    const double k[5] = {0.35, -0.12, 0.04, -0.002, 0.0001};
    std::memcpy(v->k, k, sizeof k);
    v->center[0] = 0.5;
    v->center[1] = 0.5;
    return v;
}

}  // namespace

TEST(EmbeddedProfile, ExiftoolReadsEveryProfileTag) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool missing";
    TempDir dir;
    RawImageContext ctx;
    Develop(ctx, "X-E3");
    ASSERT_EQ(Save(ctx, dir / "a.dng", {}), 0);
    // Ten tags are requested, and missing tags print nothing, so ten lines means every tag is
    // present, in the order requested.
    const std::string out = Exif("-ProfileName -AsShotProfileName -CalibrationIlluminant1 -CalibrationIlluminant2 "
                                 "-ProfileEmbedPolicy -ColorMatrix1 -ColorMatrix2 -ForwardMatrix1 -ForwardMatrix2 "
                                 "-ProfileCopyright",
                                 dir / "a.dng");
    std::istringstream lines(out);
    std::vector<std::string> v;
    for (std::string l; std::getline(lines, l);) v.push_back(l);
    ASSERT_EQ(v.size(), 10u) << out;
    EXPECT_EQ(v[0], "Vantorel Standard v2 (Fujifilm X-E3)");
    EXPECT_EQ(v[1], v[0]);
    EXPECT_EQ(v[2], "Standard Light A");
    EXPECT_EQ(v[3], "D65");
    EXPECT_EQ(v[4], "No Restrictions");
    EXPECT_EQ(v[5], v[6]);  // one matrix for both illuminants
    EXPECT_EQ(v[7], v[8]);
    EXPECT_NE(v[9].find("LibRaw"), std::string::npos);
    // The tone curve: 1025 points.
    const std::vector<uint8_t> curveText = ExifBinary("ProfileToneCurve", dir / "a.dng");
    const std::string curve(curveText.begin(), curveText.end());
    // The values are space-separated, so spaces + 1 counts them: 1025 x,y points give 2050
    // numbers.
    EXPECT_EQ(std::count(curve.begin(), curve.end(), ' ') + 1, 2050) << curve.substr(0, 80);
    // The profile's own camera restriction stays out of the DNG's model name.
    EXPECT_EQ(Exif("-UniqueCameraModel", dir / "a.dng"), "Fujifilm X-E3\n");

    // Type 0: the Adobe Standard kind, with its calibration signature and no tone curve.
    Develop(ctx, "X-E3");
    Args adobe;
    adobe.profileType = 0;
    // Four tags are requested but three lines are expected, because the tone curve is absent and
    // prints nothing.
    ASSERT_EQ(Save(ctx, dir / "b.dng", adobe), 0);
    EXPECT_EQ(Exif("-ProfileName -ProfileCalibrationSig -ProfileEmbedPolicy -ProfileToneCurve", dir / "b.dng"),
              "Adobe Standard\ncom.adobe\nAllow Copying\n");
}

// A user profile goes in unchanged apart from its calibration signature; one that forbids
// embedding, or none at all, is refused with -1193 and no file, however it arrived.
TEST(EmbeddedProfile, CustomProfilesAndTheirRefusals) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool missing";
    TempDir dir;
    RawImageContext ctx;
    // Takes a valid built-in profile for a different model and passes its bytes as a user profile.
    const std::vector<uint8_t> other = dngprofiles::BuiltInProfileBytes(dngprofiles::ChooseProfile(38, "X-A3", 2));
    Develop(ctx);
    Args custom;
    custom.profileType = 9910;
    custom.profile = other.data();
    custom.profileSize = int32_t(other.size());
    ASSERT_EQ(Save(ctx, dir / "custom.dng", custom), 0);
    // The name arrives unchanged while the calibration signature is replaced, as the heading
    // comment says.
    EXPECT_EQ(Exif("-ProfileName -ProfileCalibrationSig", dir / "custom.dng"),
              "Vantorel Standard v2 (Fujifilm X-A3)\ncom.adobe\n");

    dng_dcp_file dcp;
    ASSERT_TRUE(ParseDcp(other.data(), other.size(), &dcp));
    dcp.profile.fEmbedPolicy = pepEmbedNever;
    // The forbidden case re-encodes the same profile with only its embed policy changed, so that
    // policy alone triggers the refusal.
    const std::vector<uint8_t> forbidden = WriteDcp(dcp.profile, dcp.uniqueCameraModel);
    // The truncated case keeps only the first third of the bytes.
    const std::vector<uint8_t> truncated(other.begin(), other.begin() + long(other.size() / 3));
    struct Case {
        const char* what;
        const uint8_t* bytes;
        int32_t size;
    };
    const Case cases[] = {
        {"embedding forbidden", forbidden.data(), int32_t(forbidden.size())},
        {"negative byte count", other.data(), -5},
        {"no bytes", nullptr, 0},
        {"truncated profile", truncated.data(), int32_t(truncated.size())},
    };
    for (const Case& c : cases) {
        Develop(ctx);
        Args a = custom;
        a.profile = c.bytes;
        a.profileSize = c.size;
        const fs::path path = dir / (std::string(c.what) + ".dng");
        // Each refusal must return kProfileNotUsable and leave no file at the target path.
        EXPECT_EQ(Save(ctx, path, a), status::kProfileNotUsable) << c.what;
        EXPECT_FALSE(fs::exists(path)) << c.what;
    }
}

TEST(EmbeddedProfile, MonochromeHasNoProfile) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool missing";
    TempDir dir;
    RawImageContext ctx;
    Develop(ctx);
    Args a;
    a.monochrome = true;
    a.previewSize = 1;
    ASSERT_EQ(Save(ctx, dir / "m.dng", a), 0);
    // Empty output means none of the three colour tags were written.
    EXPECT_EQ(Exif("-ProfileName -AsShotProfileName -ColorMatrix1", dir / "m.dng"), "");
    // Gray-gamma previews.
    EXPECT_EQ(Exif("-a -PreviewColorSpace", dir / "m.dng"), "Gray Gamma 2.2\nGray Gamma 2.2\n");
}

TEST(LensOpcodes, ExiftoolFindsTheParametersOfTheSharedSelection) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool missing";
    TempDir dir;
    struct Case {
        const char* what;
        bool distortion, ca;
    };
    // Vignetting is on in every case, so OpcodeList2 always holds its opcode. Only the distortion
    // and CA flags vary.
    const Case cases[] = {{"distortion and CA", true, true}, {"CA only", false, true}, {"distortion only", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawImageContext ctx;
        Develop(ctx);
        ctx.lensDistortion = ThreePlaneRecord();
        ctx.lensVignette = VignetteRecord();
        Args a;
        a.distortion = c.distortion;
        a.ca = c.ca;
        a.vignetting = true;
        const fs::path path = dir / (std::string(c.what) + ".dng");
        ASSERT_EQ(Save(ctx, path, a), 0);
        EXPECT_EQ(Exif("-OpcodeList2 -OpcodeList3", path), "FixVignetteRadial\nWarpRectilinear\n");

        LensWarpSelection sel;
        // The expected coefficients come from SelectLensWarp on the same record and flags. The
        // test therefore checks that the file matches that shared selection, not fixed numbers.
        ASSERT_EQ(SelectLensWarp(*ctx.lensDistortion, c.distortion, c.ca, false, &sel), 0);
        const std::vector<uint8_t> list3 = ExifBinary("OpcodeList3", path);
        ASSERT_GE(list3.size(), 20u);
        EXPECT_EQ(LongAt(list3, 0), 1u);         // one opcode
        EXPECT_EQ(LongAt(list3, 4), 1u);         // WarpRectilinear
        EXPECT_EQ(LongAt(list3, 8), 0x01030000u);  // DNG 1.3
        EXPECT_EQ(LongAt(list3, 12), 1u);        // optional
        // Parameters start at offset 20. Before them come the opcode count, the opcode id,
        // version, flags and the parameter byte count.
        const size_t p = 20;
        ASSERT_EQ(LongAt(list3, p), sel.planeCount);
        for (uint32_t pl = 0; pl < sel.planeCount; ++pl) {
            // Each plane takes 48 bytes: 4 radial and 2 tangential doubles. The values are
            // compared exactly, so the written doubles must equal the selection bit for bit.
            for (int k = 0; k < 4; ++k) EXPECT_EQ(DoubleAt(list3, p + 4 + 48 * pl + 8 * k), sel.radial[pl][k]);
            for (int k = 0; k < 2; ++k) EXPECT_EQ(DoubleAt(list3, p + 4 + 48 * pl + 32 + 8 * k), sel.tangential[pl][k]);
        }
        // After the planes comes the centre x, which is the record's 0.5.
        EXPECT_EQ(DoubleAt(list3, p + 4 + 48 * sel.planeCount), 0.5);
        if (!c.distortion) {
            EXPECT_EQ(DoubleAt(list3, p + 4 + 48), 1.0);  // green is the identity
        }

        const std::vector<uint8_t> list2 = ExifBinary("OpcodeList2", path);
        // 20 header bytes plus 56 parameter bytes: 5 coefficients and 2 centre coordinates, 7
        // doubles of 8 bytes each. The opcode id 3 sits at offset 4.
        ASSERT_EQ(list2.size(), 20u + 56u);
        EXPECT_EQ(LongAt(list2, 4), 3u);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(DoubleAt(list2, 20 + 8 * k), ctx.lensVignette->k[k]);
        // The file says it follows a DNG version that knows these opcodes; optional opcodes
        // do not shut out older readers.
        EXPECT_EQ(Exif("-DNGVersion -DNGBackwardVersion", path), "1.4.0.0\n1.1.0.0\n");
        ctx.Release();
    }
}

// Records with a value that is not finite give no opcode; no record, no opcode.
TEST(LensOpcodes, NonFiniteOrMissingRecordsAreLeftOut) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool missing";
    TempDir dir;
    RawImageContext ctx;
    Develop(ctx);
    ctx.lensDistortion = ThreePlaneRecord();
    // A NaN in the last plane's radial terms and an infinite vignette centre. The save must still
    // succeed while writing neither opcode list.
    ctx.lensDistortion->radial[2][1] = std::nan("");
    ctx.lensVignette = VignetteRecord();
    ctx.lensVignette->center[1] = INFINITY;
    Args a;
    a.distortion = a.ca = a.vignetting = true;
    ASSERT_EQ(Save(ctx, dir / "nan.dng", a), 0);
    EXPECT_EQ(Exif("-OpcodeList2 -OpcodeList3", dir / "nan.dng"), "");

    // Develop resets the context again, leaving no lens records.
    Develop(ctx);  // no records at all
    ASSERT_EQ(Save(ctx, dir / "none.dng", a), 0);
    EXPECT_EQ(Exif("-OpcodeList2 -OpcodeList3", dir / "none.dng"), "");
}

TEST(Previews, ExiftoolFindsBothWithTheirInformation) {
    if (!HaveExiftool()) GTEST_SKIP() << "exiftool missing";
    TempDir dir;
    RawImageContext ctx;
    Develop(ctx);
    Args a;
    a.previewSize = 1;
    a.previewQuality = 2;
    ASSERT_EQ(Save(ctx, dir / "p.dng", a), 0);
    const fs::path file = dir / "p.dng";
    // IFD 0 is the thumbnail, the JPEG sits in a sub-IFD.
    EXPECT_EQ(Exif("-IFD0:ImageWidth -IFD0:ImageHeight -IFD0:PhotometricInterpretation", file), "120\n80\nRGB\n");
    // -a prints the tag from each of the two previews, so every value appears twice.
    EXPECT_EQ(Exif("-a -PreviewApplicationName -PreviewApplicationVersion -PreviewSettingsName -PreviewColorSpace", file),
              "Vantorel Quillmark\nVantorel Quillmark\n4.0\n4.0\nDefault\nDefault\nsRGB\nsRGB\n");
    const std::vector<uint8_t> jpeg = ExifBinary("PreviewImage", file);
    ASSERT_GT(jpeg.size(), 100u);
    // FF D8 is the JPEG start-of-image marker.
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    std::ofstream(dir / "p.jpg", std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), long(jpeg.size()));
    // The JPEG is written out on its own so that exiftool reports its pixel size.
    EXPECT_EQ(Exif("-ImageSize", dir / "p.jpg"), "120x80\n");
    const std::string when = Exif("-PreviewDateTime", file);
    // The timestamp is the time of the save, so only its length is checked. The sample string
    // stands for a date-time with a zone offset plus the newline.
    EXPECT_EQ(when.size(), std::string("2026-12-14T09:30:00+01:00\n").size()) << when;
}
