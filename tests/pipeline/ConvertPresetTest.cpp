// quillmark-convert -p: a preset's options on top of the user's store, which stays as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Cbor.h"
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

struct ToolRun {
    int rc = -1;
    std::string out;   // stdout and stderr
    long maxRssKiB = 0;
};

// The converter in a child of its own, so its peak memory is its own. A run that hangs is ended
// by the alarm it inherits.
ToolRun RunTool(const fs::path& home, const std::vector<std::string>& args) {
    const fs::path log = home / "tool.log";
    std::vector<std::string> argv{QM_CONVERT_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    ToolRun run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::alarm(300);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    if (pid < 0) return run;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.maxRssKiB = usage.ru_maxrss;
    run.out = ReadText(log);
    return run;
}

}  // namespace

// Files that give no preset are refused before any work (a FIFO without waiting, a huge file
// without reading it); a damaged preset is applied up to the damage, with one warning.
TEST(ConvertPresetTest, UnusablePresetsAreRefusedAndDamagedOnesWarned) {
    dngtest::TempDir dir;
    const fs::path raf = dir / "S.RAF", home = dir / "home";
    ASSERT_TRUE(rafkit::WriteRaf(raf.string(), rafkit::XA5Like(true)));
    fs::create_directories(home / "config");
    auto write = [&](const char* name, const std::vector<uint8_t>& b) {
        const fs::path p = dir / name;
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
        return p;
    };
    // Into the subfolder "FromPreset", then the make: the damage lies in the make's value.
    CborWriter w;
    w.MapHead(4);
    w.Text("saveToOptions_saveToLocation");
    w.Int(1);
    w.Text("saveToOptions_saveToSubfolderName");
    w.Text("FromPreset");
    w.Text("dngOptions_overwriteMake");
    w.Bool(true);
    w.Text("dngOptions_make");
    w.Text("Pro");
    std::vector<uint8_t> truncated = w.Out(), deep = w.Out(), twice = w.Out(), latin = w.Out();
    latin[latin.size() - 2] = 0xE9;  // the make "P\xE9o": no UTF-8
    truncated.resize(truncated.size() - 2);
    deep.resize(deep.size() - 4);
    deep.insert(deep.end(), 20, 0x81);  // 20 nested arrays
    deep.push_back(0x01);
    // The make given twice more: it cannot be told, and is left out.
    twice[0] = 0xA6;
    for (const char* make : {"Other", "Third"}) {
        CborWriter pair;
        pair.Text("dngOptions_make");
        pair.Text(make);
        twice.insert(twice.end(), pair.Out().begin(), pair.Out().end());
    }
    const fs::path fifo = dir / "fifo.vqmp", huge = write("huge.vqmp", w.Out());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::resize_file(huge, uint64_t{3} << 30);  // sparse
    const std::string text = "saveToOptions_saveToLocation=1\n";

    struct Case {
        fs::path preset;
        int rc;
        std::string said;  // a line of the output holds it
    };
    const Case cases[] = {
        {fifo, 2, "cannot read the preset: " + fifo.string() + " is not a regular file"},
        {huge, 2, "cannot read the preset: " + huge.string() + " is larger than"},
        {write("empty.vqmp", {}), 2, "cannot use the preset: " + (dir / "empty.vqmp").string() + " is empty"},
        {write("text.vqmp", {text.begin(), text.end()}), 2,
         "cannot use the preset: " + (dir / "text.vqmp").string() + " is not a preset file"},
        {write("list.vqmp", {0x82, 0x01, 0x02}), 2,
         "cannot use the preset: " + (dir / "list.vqmp").string() + " is not a preset file"},
        {write("truncated.vqmp", truncated), 0,
         "preset " + (dir / "truncated.vqmp").string() + " is damaged (truncated or malformed)"},
        {write("deep.vqmp", deep), 0, "preset " + (dir / "deep.vqmp").string() + " is damaged (nested too deeply)"},
        {write("twice.vqmp", twice), 0,
         "quillmark-convert: preset " + (dir / "twice.vqmp").string() +
             " is damaged (entries given more than once, left out: dngOptions_make): its other entries were applied\n"},
        {write("latin.vqmp", latin), 0,
         "quillmark-convert: preset " + (dir / "latin.vqmp").string() +
             " is damaged (unusable texts, left out: dngOptions_make (is not valid UTF-8)): its other entries were "
             "applied\n"},
    };
    const fs::path placed = dir / "FromPreset" / "S.dng";
    for (const Case& c : cases) {
        const ToolRun run = RunTool(home, {"-p", c.preset.string(), raf.string()});
        EXPECT_EQ(run.rc, c.rc) << c.preset << "\n" << run.out;
        EXPECT_NE(run.out.find(c.said), std::string::npos) << c.preset << "\n" << run.out;
        if (c.rc == 2) {
            // A file that cannot be used is no usage error.
            EXPECT_EQ(run.out.find("--help"), std::string::npos) << c.preset << "\n" << run.out;
            // Nothing converted, and the huge file never in memory.
            EXPECT_FALSE(fs::exists(dir / "S.dng") || fs::exists(placed)) << c.preset;
            EXPECT_LT(run.maxRssKiB, 512L * 1024) << c.preset;
        } else {
            // The entries before the damage took effect; one warning, naming the file.
            EXPECT_TRUE(fs::exists(placed)) << c.preset << "\n" << run.out;
            size_t warnings = 0;
            for (size_t at = run.out.find("damaged"); at != std::string::npos; at = run.out.find("damaged", at + 1))
                ++warnings;
            EXPECT_EQ(warnings, 1u) << run.out;
            fs::remove(placed);
        }
    }
}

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

    // A preset that cannot be read is refused before any file, the reason said once.
    int rc = -1;
    const std::string out = ToolIn(home, "-p " + Quoted(dir / "missing.vqmp") + " " + Quoted(raf), &rc);
    EXPECT_EQ(rc, 2) << out;
    EXPECT_EQ(out, "quillmark-convert: cannot read the preset " + (dir / "missing.vqmp").string() +
                       ": No such file or directory\n");
    EXPECT_FALSE(fs::exists(beside));
}
