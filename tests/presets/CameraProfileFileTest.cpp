// The custom camera profile from a file: a real DCP, the profile inside a DNG this program
// wrote, refused files with their failure, and a loaded profile reaching the next DNG.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CameraProfileFile.h"
#include "DngTestKit.h"
#include "PipelineTestKit.h"
#include "dng_camera_profile_io.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

const fs::path kD3s = fs::path(QM_SOURCE_DIR) / "tests/data/dcp/Nikon_D3S.dcp";

Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

dng_camera_profile Parsed(const Bytes& dcp) {
    dng_dcp_file f;
    std::string why;
    EXPECT_TRUE(ParseDcp(dcp.data(), dcp.size(), &f, &why)) << why;
    return f.profile;
}

// Converts a builder RAF with these options; the DNG's path.
fs::path ConvertWith(const dngtest::TempDir& dir, ConversionOptions o, const std::string& stem) {
    const pipetest::Result r = pipetest::Convert(rafkit::XA5Like(true), o, dir.Path(), stem);
    EXPECT_EQ(r.status, 0) << r.detail;
    return r.written;
}

// Sets the inline value of a SHORT or LONG entry of a DNG's first directory.
void PatchFirstIfdValue(const fs::path& dng, uint16_t tag, uint32_t value) {
    Bytes b = ReadAll(dng);
    ASSERT_GE(b.size(), 8u);
    const bool big = b[0] == 'M';
    auto u16 = [&](size_t at) { return big ? uint16_t(b[at] << 8 | b[at + 1]) : uint16_t(b[at + 1] << 8 | b[at]); };
    auto u32 = [&](size_t at) {
        return big ? uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3]
                   : uint32_t(b[at + 3]) << 24 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 1]) << 8 | b[at];
    };
    const size_t ifd = u32(4);
    for (size_t i = 0, n = u16(ifd); i < n; ++i) {
        const size_t at = ifd + 2 + 12 * i;
        if (u16(at) != tag) continue;
        const bool isShort = u16(at + 2) == 3;
        for (size_t k = 0; k < 4; ++k) b[at + 8 + k] = 0;
        if (isShort) b[at + 8 + (big ? 1 : 0)] = uint8_t(value);
        else b[at + 8 + (big ? 3 : 0)] = uint8_t(value);
        WriteAll(dng, b);
        return;
    }
    FAIL() << "no tag " << tag << " in " << dng;
}

ConversionOptions CustomProfileOptions(const Bytes& dcp) {
    ConversionOptions o = pipetest::ShortRoad();
    o.cameraProfileType = 9910;
    o.cameraProfileData = dcp;
    return o;
}

}  // namespace

TEST(CameraProfileFile, FilesAndTheirResults) {
    dngtest::TempDir dir;
    const Bytes d3s = ReadAll(kD3s);
    ASSERT_GT(d3s.size(), 1000u);
    dng_camera_profile forbidding = Parsed(d3s);
    forbidding.fEmbedPolicy = pepEmbedNever;
    WriteAll(dir / "forbids.dcp", WriteDcp(forbidding, "Nikon D3S"));
    // A DNG whose profile forbids embedding (the program itself never embeds one, so its policy
    // is changed afterwards).
    const fs::path forbidsDng = ConvertWith(dir, CustomProfileOptions(d3s), "forbids");
    PatchFirstIfdValue(forbidsDng, 50941, pepEmbedNever);
    dng_camera_profile singular = Parsed(d3s);
    singular.fColorMatrix1.assign(9, dng_srational(1, 1));  // cannot be inverted
    WriteAll(dir / "singular.dcp", WriteDcp(singular, ""));
    WriteAll(dir / "truncated.dcp", Bytes(d3s.begin(), d3s.begin() + 100));
    WriteAll(dir / "text.dcp", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    WriteAll(dir / "orf.dcp", Bytes{'I', 'I', 'R', 'O', 8, 0, 0, 0, 0, 0});  // a TIFF-like file of another kind
    WriteAll(dir / "empty.dcp", {});
    ConversionOptions mono = pipetest::ShortRoad();
    mono.rawProcessTypeBayer = 20;
    const fs::path monoDng = ConvertWith(dir, mono, "mono");  // no colour profile at all

    struct Case {
        fs::path path;
        int result;
        ProfileLoadFailure failure;
        std::string name;
    };
    const Case cases[] = {
        {kD3s, 0, ProfileLoadFailure::kNone, "Nikon D3S"},
        {dir / "forbids.dcp", -99, ProfileLoadFailure::kFileError, ""},
        {forbidsDng, -99, ProfileLoadFailure::kFileError, ""},
        {dir / "singular.dcp", -1, ProfileLoadFailure::kFileError, ""},
        {monoDng, -1, ProfileLoadFailure::kFileError, ""},
        {dir / "orf.dcp", -1, ProfileLoadFailure::kFileError, ""},
        {dir / "truncated.dcp", -1, ProfileLoadFailure::kParseError, ""},
        {dir / "text.dcp", -1, ProfileLoadFailure::kParseError, ""},
        {dir / "empty.dcp", -1, ProfileLoadFailure::kUnreadable, ""},
        {dir / "missing.dcp", -1, ProfileLoadFailure::kUnreadable, ""},
        {dir.Path(), -1, ProfileLoadFailure::kUnreadable, ""},
        {"/dev/zero", -1, ProfileLoadFailure::kUnreadable, ""},
    };
    for (const Case& c : cases) {
        const CameraProfileLoad r = ReadCameraProfileFile(c.path);
        EXPECT_EQ(r.result, c.result) << c.path << ": " << r.why;
        EXPECT_EQ(r.failure, c.failure) << c.path << ": " << r.why;
        EXPECT_EQ(r.name, c.name) << c.path;
        EXPECT_EQ(r.data.empty(), c.result != 0) << c.path;
    }
    // A DCP is held byte for byte as read.
    EXPECT_EQ(ReadCameraProfileFile(kD3s).data, d3s);
}

// The profile a DNG of this program carries comes back as a DCP equal to the one it was given
// (the writer signs embedded profiles "com.adobe"), restricted to the DNG's camera model.
TEST(CameraProfileFile, ProfileInsideOurDngLoadsBackEqual) {
    dngtest::TempDir dir;
    const Bytes d3s = ReadAll(kD3s);
    const fs::path dng = ConvertWith(dir, CustomProfileOptions(d3s), "custom");
    const CameraProfileLoad r = ReadCameraProfileFile(dng);
    ASSERT_EQ(r.result, 0) << r.why;
    EXPECT_EQ(r.name, "Nikon D3S");
    dng_dcp_file back;
    ASSERT_TRUE(ParseDcp(r.data.data(), r.data.size(), &back));
    dng_camera_profile given = Parsed(d3s);
    given.fProfileCalibrationSignature = "com.adobe";
    EXPECT_EQ(WriteDcp(back.profile, ""), WriteDcp(given, ""));
    EXPECT_EQ(back.uniqueCameraModel, dngtest::RunCommand("exiftool -s3 -UniqueCameraModel '" + dng.string() + "'").substr(
                                          0, back.uniqueCameraModel.size()));
    EXPECT_FALSE(back.uniqueCameraModel.empty());
    // A built-in profile comes out of the DNG just as well.
    const CameraProfileLoad builtIn = ReadCameraProfileFile(ConvertWith(dir, pipetest::ShortRoad(), "builtin"));
    EXPECT_EQ(builtIn.result, 0) << builtIn.why;
    EXPECT_FALSE(builtIn.name.empty());
}

// What the window holds after a load is what the next job embeds.
TEST(CameraProfileFile, LoadedProfileReachesTheNextDng) {
    dngtest::TempDir dir;
    const CameraProfileLoad r = ReadCameraProfileFile(kD3s);
    ASSERT_EQ(r.result, 0) << r.why;
    const fs::path dng = ConvertWith(dir, CustomProfileOptions(r.data), "next");
    EXPECT_EQ(dngtest::RunCommand("exiftool -s3 -ProfileName -AsShotProfileName '" + dng.string() + "'"),
              "Nikon D3S\nNikon D3S\n");
}

// A DNG's first directory, made from the real DCP by giving it the TIFF magic: the image's own
// tags are skipped whatever their type; a profile tag whose values lie outside the file refuses
// it before anything is read out of bounds; a profile tag of unknown type or the wrong count is
// skipped alone and the rest loads (left without its colour matrix, the profile is no valid one).
TEST(CameraProfileFile, DngDirectoryEntriesAreBoundsChecked) {
    const Bytes d3s = ReadAll(kD3s);
    ASSERT_EQ(d3s[0], 'I');
    auto put16 = [](Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); };
    auto put32 = [](Bytes& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    auto entryOf = [](const Bytes& b, uint16_t code) {
        const size_t ifd = b[4] | b[5] << 8 | b[6] << 16 | size_t(b[7]) << 24;
        for (size_t i = 0, n = b[ifd] | b[ifd + 1] << 8; i < n; ++i) {
            const size_t at = ifd + 2 + 12 * i;
            if ((b[at] | b[at + 1] << 8) == code) return at;
        }
        ADD_FAILURE() << "no tag " << code;
        return size_t(0);
    };
    Bytes dng = d3s;
    put16(dng, 2, 42);
    const size_t model = entryOf(dng, 50708), cm1 = entryOf(dng, 50721), ill1 = entryOf(dng, 50778),
                 policy = entryOf(dng, 50941);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        int result;
        ProfileLoadFailure failure;
    };
    const Case cases[] = {
        {"as it is", [](Bytes&) {}, 0, ProfileLoadFailure::kNone},
        {"an image tag of unknown type and huge count",
         [&](Bytes& b) { put16(b, model, 65000), put16(b, model + 2, 99), put32(b, model + 4, 0xFFFFFFFFu); }, 0,
         ProfileLoadFailure::kNone},
        {"the embed policy of unknown type", [&](Bytes& b) { put16(b, policy + 2, 0); }, 0, ProfileLoadFailure::kNone},
        {"the illuminant of count 2", [&](Bytes& b) { put32(b, ill1 + 4, 2); }, 0, ProfileLoadFailure::kNone},
        {"the colour matrix of unknown type", [&](Bytes& b) { put16(b, cm1 + 2, 0); }, -1,
         ProfileLoadFailure::kFileError},
        {"count x size wrapping to 0 in 32 bits", [&](Bytes& b) { put32(b, cm1 + 4, 0x20000000u); }, -1,
         ProfileLoadFailure::kParseError},
        {"values past the end", [&](Bytes& b) { put32(b, cm1 + 8, 0xFFFFFFF0u); }, -1, ProfileLoadFailure::kParseError},
        {"directory past the end", [&](Bytes& b) { put32(b, 4, uint32_t(b.size()) - 1); }, -1,
         ProfileLoadFailure::kParseError},
    };
    for (const Case& c : cases) {
        Bytes b = dng;
        c.change(b);
        const CameraProfileLoad r = ReadCameraProfile(b);
        EXPECT_EQ(r.result, c.result) << c.what << ": " << r.why;
        EXPECT_EQ(r.failure, c.failure) << c.what << ": " << r.why;
        if (c.result == 0) {
            EXPECT_EQ(r.name, "Nikon D3S") << c.what;
            // Written anew as a DCP, never the DNG's bytes.
            EXPECT_EQ(r.data[2], 0x52) << c.what;
        }
    }
}
