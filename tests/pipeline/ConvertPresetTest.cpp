// quillmark-convert -p: a preset's options on top of the user's store, which stays as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "DngTestKit.h"
#include "PresetFile.h"
#include "RafBuilder.h"

namespace fs = std::filesystem;

namespace {

std::string Quoted(const fs::path& p) {
    std::string s(1, '\'');
    s += p.string();
    s += '\'';
    return s;
}

std::string ReadText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ToolIn(const fs::path& home, const std::string& args, int* rc) {
    return dngtest::RunCommand("HOME=" + Quoted(home) + " XDG_CONFIG_HOME=" + Quoted(home / "config") + " timeout 300 " +
                                   std::string(QM_CONVERT_TOOL) + " " + args + " 2>&1",
                               rc);
}

}  // namespace

TEST(ConvertPresetTest, PresetOptionsOverTheStoreWhichStaysUnchanged) {
    if (dngtest::RunCommand("command -v exiftool").empty()) GTEST_SKIP() << "exiftool not installed";
    dngtest::TempDir dir;
    const fs::path raf = dir / "S.RAF", beside = dir / "S.dng";
    ASSERT_TRUE(rafkit::WriteRaf(raf.string(), rafkit::XA5Like(true)));
    const fs::path home = dir / "home", conf = home / "config" / "Vantorel Quillmark.conf";
    fs::create_directories(conf.parent_path());
    // The user's store: lossless JPEG, clarity 2, the make overridden.
    const std::string stored =
        "[rawOptions]\nclarityLevel=2\n[dngOptions]\ncompressionOptionV4=11\noverwriteMake=1\nmake=StoreMake\n";
    std::ofstream(conf) << stored;

    // A preset: uncompressed, another make, the custom profile of a real DCP, and an "open with"
    // program that a preset from anyone may not set.
    MemorySettingsStore source;
    source.WriteInt("/dngOptions/compressionOptionV4", 10);
    source.WriteBool("/dngOptions/overwriteMake", true);
    source.WriteText("/dngOptions/make", L"PresetMake");
    source.WriteInt("/dngOptions/cameraProfileTypeV3", 9910);
    source.WriteBool("/saveToOptions/openWithApp", true);
    source.WriteText("/saveToOptions/openWithAppPath", L"/bin/true");
    // Names "<name>_<sequence>.DNG" in a subfolder of the RAF's folder.
    source.WriteText("/fileNameOptions/part2", L"_");
    source.WriteText("/fileNameOptions/part3", L"Sequence Number");
    source.WriteInt("/fileNameOptions/sequenceStart", 7);
    source.WriteInt("/fileNameOptions/sequenceDigits", 3);
    source.WriteInt("/fileNameOptions/extFormat", 1);
    source.WriteInt("/saveToOptions/saveToLocation", 1);
    source.WriteText("/saveToOptions/saveToSubfolderName", L"FromPreset");
    std::ifstream dcpIn(fs::path(QM_SOURCE_DIR) / "tests/data/dcp/Nikon_D3S.dcp", std::ios::binary);
    const std::vector<uint8_t> dcp(std::istreambuf_iterator<char>(dcpIn), {});
    const fs::path preset = dir / "p.vqmp", rawOnly = dir / "raw.vqmp";
    ASSERT_TRUE(WritePresetFile(preset, EncodePreset(source, L"Nikon D3S", dcp, 3), nullptr));
    ASSERT_TRUE(WritePresetFile(rawOnly, EncodePreset(source, L"", {}, 1), nullptr));

    fs::path dng;
    auto exif = [&](const std::string& tags) {
        return dngtest::RunCommand("exiftool -m -s3 " + tags + " " + Quoted(dng) + " 2>/dev/null");
    };
    struct Case {
        std::string args;
        fs::path written;
        std::string compression, make, profile;
    };
    const fs::path named = dir / "FromPreset" / "S_007.DNG";
    const Case cases[] = {
        {"", beside, "JPEG\n", "StoreMake\n", "Vantorel Standard v2 (Fujifilm X-A5)\n"},
        {"-p " + Quoted(preset), named, "Uncompressed\n", "PresetMake\n", "Nikon D3S\n"},
        {"--preset " + Quoted(preset) + " --compression 1", named, "JPEG\n", "PresetMake\n", "Nikon D3S\n"},
        // A RAW-only preset leaves the DNG, naming and folder options as the store has them.
        {"-p " + Quoted(rawOnly), beside, "JPEG\n", "StoreMake\n", "Vantorel Standard v2 (Fujifilm X-A5)\n"},
    };
    for (const Case& c : cases) {
        int rc = -1;
        const std::string out = ToolIn(home, c.args + " " + Quoted(raf), &rc);
        ASSERT_EQ(rc, 0) << c.args << "\n" << out;
        dng = c.written;
        ASSERT_TRUE(fs::exists(dng)) << c.args << "\n" << out << dngtest::RunCommand("find " + Quoted(dir.Path()));
        EXPECT_EQ(exif("-IFD0:Compression -SubIFD:Compression").find(c.compression) != std::string::npos, true)
            << c.args << ": " << exif("-IFD0:Compression -SubIFD:Compression");
        EXPECT_EQ(exif("-Make"), c.make) << c.args;
        EXPECT_EQ(exif("-ProfileName"), c.profile) << c.args;
        fs::remove(dng);
    }
    EXPECT_EQ(ReadText(conf), stored);

    // A preset that cannot be read is a usage error, before any file.
    int rc = -1;
    const std::string out = ToolIn(home, "-p " + Quoted(dir / "missing.vqmp") + " " + Quoted(raf), &rc);
    EXPECT_EQ(rc, 2) << out;
    EXPECT_NE(out.find("cannot read the preset"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(beside));
}
