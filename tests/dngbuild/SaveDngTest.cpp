// SaveDng on a synthetic developed image: names, the temporary file, failures that must leave
// nothing behind and touch no existing file, the XMP packet, and errors turned into statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "DngTestKit.h"
#include "Memory.h"
#include "OutputFile.h"
#include "RawImageContext.h"
#include "SaveDng.h"
#include "StatusCodes.h"
#include "TempFiles.h"
#include "XmpToolkit.h"

namespace fs = std::filesystem;
using dngtest::TempDir;

namespace {

constexpr int32_t kW = 96, kH = 64;

// A context as the last processing stage leaves it: 16-bit RGB at the given bit depth.
void Develop(RawImageContext& ctx, int32_t bits = 16) {
    ctx.Release();
    ctx.Reset();
    std::snprintf(ctx.model, sizeof ctx.model, "X-T3");
    ctx.width = kW;
    ctx.height = kH;
    ctx.rgbRowBytes = kW * 6;
    ctx.cropRight = kW;
    ctx.cropBottom = kH;
    ctx.bitsPerSample = 14;
    ctx.iso = 640;
    ctx.orientation = 1;
    ctx.whiteBalanceMultipliers[0] = 1.6f;
    ctx.whiteBalanceMultipliers[2] = 2.0f;
    const uint32_t max = (1u << bits) - 1;
    for (int c = 0; c < 4; ++c) ctx.whiteLevels[c] = static_cast<uint16_t>(max);
    ctx.rgb = static_cast<uint16_t*>(pixelops::AlignedMalloc(kW * kH * 6));
    const std::vector<uint16_t> pixels = dngtest::MakeRgb16(kW, kH, 3, max);
    std::memcpy(ctx.rgb, pixels.data(), pixels.size() * 2);
}

struct SaveArgs {
    int32_t profileType = 0;
    std::vector<uint8_t> profile;
    int32_t bits = 16;
    int32_t code = 1;
    bool passExif = true, passIptc = true;
    bool overwrite = false;
    bool monochrome = false;
};

int Save(RawImageContext& ctx, std::wstring& out, const SaveArgs& a = {}, std::string* detail = nullptr) {
    return SaveDng(L"/tmp/DSCF0001.RAF", out, ctx, a.profileType, a.profile.empty() ? nullptr : a.profile.data(),
                   static_cast<int32_t>(a.profile.size()), a.bits, a.code, false, false, false, 1, 1, 1, a.passExif,
                   true, a.passIptc, false, 0, 0, a.overwrite, a.monochrome, detail);
}

std::wstring W(const fs::path& p) { return Utf8ToWide(p.string()); }

// Every entry of the folder, hidden ones included.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs SaveDng in a child whose files may not grow beyond `limit` bytes, so the write fails in
// the middle of the file; returns the child's status.
int SaveWithFileSizeLimit(const fs::path& out, rlim_t limit, bool overwrite, std::string* detail = nullptr) {
    std::fflush(nullptr);
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::signal(SIGXFSZ, SIG_IGN);  // as both programs do (ProgramTest, ConvertToolTest)
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        RawImageContext ctx;
        Develop(ctx);
        std::wstring path = W(out);
        SaveArgs a;
        a.code = 0;
        a.overwrite = overwrite;
        std::string why;
        const int st = Save(ctx, path, a, &why);
        why.resize(std::min<size_t>(why.size(), 1000));
        const bool sent = write(fds[1], &st, sizeof st) == sizeof st &&
                          write(fds[1], why.data(), why.size()) == static_cast<ssize_t>(why.size());
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    int st = 1;
    if (read(fds[0], &st, sizeof st) != sizeof st) st = 1;
    char why[1000];
    const ssize_t got = read(fds[0], why, sizeof why);
    if (detail) detail->assign(why, got > 0 ? static_cast<size_t>(got) : 0);
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    return st;
}

}  // namespace

TEST(SaveDngTest, NoDevelopedImageTouchesNothing) {
    TempDir dir;
    RawImageContext ctx;
    std::wstring out = W(dir / "a.dng");
    EXPECT_EQ(Save(ctx, out), status::kNoMemory);
    EXPECT_TRUE(Listing(dir.Path()).empty());
}

TEST(SaveDngTest, NamesAreNumberedAndReportedBack) {
    TempDir dir;
    RawImageContext ctx;
    fs::create_directory(dir / "b.dng");  // a folder bearing the planned name
    const char* expected[] = {"a.dng", "a-2.dng", "a-3.dng"};
    for (const char* name : expected) {
        Develop(ctx);
        std::wstring out = W(dir / "a.dng");
        ASSERT_EQ(Save(ctx, out), 0);
        EXPECT_EQ(out, W(dir / name));
    }
    Develop(ctx);
    std::wstring out = W(dir / "b.dng");
    ASSERT_EQ(Save(ctx, out), 0);
    EXPECT_EQ(out, W(dir / "b-2.dng"));
    // Overwriting writes the first name every time.
    for (int i = 0; i < 2; ++i) {
        Develop(ctx);
        out = W(dir / "a.dng");
        SaveArgs a;
        a.overwrite = true;
        ASSERT_EQ(Save(ctx, out, a), 0);
        EXPECT_EQ(out, W(dir / "a.dng"));
    }
    EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"a-2.dng", "a-3.dng", "a.dng", "b-2.dng", "b.dng"}));
}

TEST(SaveDngTest, JobsRacingForOneNameAllGetTheirOwnFile) {
    TempDir dir;
    constexpr int kJobs = 4;
    std::vector<std::wstring> outs(kJobs, W(dir / "race.dng"));
    std::vector<int> results(kJobs, -12345);
    std::vector<std::thread> threads;
    for (int i = 0; i < kJobs; ++i) {
        threads.emplace_back([&, i] {
            RawImageContext ctx;
            Develop(ctx);
            results[i] = Save(ctx, outs[i]);
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::wstring> names(outs.begin(), outs.end());
    for (int r : results) EXPECT_EQ(r, 0);
    EXPECT_EQ(names.size(), size_t(kJobs));
    EXPECT_EQ(Listing(dir.Path()).size(), size_t(kJobs));
}

TEST(SaveDngTest, UnwritableFolderGives1095AndNoFile) {
    TempDir dir;
    RawImageContext ctx;
    Develop(ctx);
    std::wstring out = W(dir / "missing" / "a.dng");
    EXPECT_EQ(Save(ctx, out), status::kOutputNotCreated);
    std::ofstream(dir / "plain") << "x";
    Develop(ctx);
    out = W(dir / "plain" / "a.dng");
    EXPECT_EQ(Save(ctx, out), status::kOutputNotCreated);
    if (geteuid() != 0) {
        fs::create_directory(dir / "ro");
        chmod((dir / "ro").c_str(), 0555);
        Develop(ctx);
        out = W(dir / "ro" / "a.dng");
        EXPECT_EQ(Save(ctx, out), status::kOutputNotCreated);
        EXPECT_TRUE(Listing(dir / "ro").empty());
    }
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"plain"});
}

TEST(SaveDngTest, FullNameSequenceGives1095AndNoFile) {
    TempDir dir;
    std::ofstream(dir / "a.dng") << "mine";
    for (int k = 2; k <= dngbuild::kMaxNameNumber; ++k) std::ofstream(dngbuild::CandidateName((dir / "a.dng").string(), k));
    RawImageContext ctx;
    Develop(ctx);
    std::wstring out = W(dir / "a.dng");
    EXPECT_EQ(Save(ctx, out), status::kOutputNotCreated);
    EXPECT_EQ(out, W(dir / "a.dng"));
    EXPECT_EQ(Listing(dir.Path()).size(), size_t(dngbuild::kMaxNameNumber));
    EXPECT_EQ(ReadAll(dir / "a.dng"), "mine");
}

TEST(SaveDngTest, WriteErrorLeavesNoFileAndKeepsThePreviousDng) {
    TempDir dir;
    // Without overwrite: the failed write leaves nothing that looks like a result.
    std::string why;
    EXPECT_EQ(SaveWithFileSizeLimit(dir / "a.dng", 4096, false, &why), status::kDngWriteError);
    EXPECT_TRUE(Listing(dir.Path()).empty());
    // The cause, as a full disk would give its own.
    EXPECT_EQ(why, "cannot write the output file " + (dir / "a.dng").string() + ": File too large");

    // With overwrite: the user's previous DNG survives a failed replacement.
    RawImageContext ctx;
    Develop(ctx);
    std::wstring out = W(dir / "a.dng");
    ASSERT_EQ(Save(ctx, out), 0);
    const std::string before = ReadAll(dir / "a.dng");
    EXPECT_EQ(SaveWithFileSizeLimit(dir / "a.dng", 4096, true), status::kDngWriteError);
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"a.dng"});
    EXPECT_EQ(ReadAll(dir / "a.dng"), before);
}

TEST(SaveDngTest, RefusedSettingsLeaveNoFile) {
    struct Case {
        const char* what;
        SaveArgs args;
        int want;
        int upFront;  // what CheckSaveChoices says before any work
    };
    SaveArgs packed12;
    packed12.code = 0;
    packed12.bits = 12;
    SaveArgs badBits;
    badBits.bits = 20;
    SaveArgs emptyProfile;
    emptyProfile.profileType = 9910;
    SaveArgs junkProfile;
    junkProfile.profileType = 9910;
    junkProfile.profile = {1, 2, 3, 4};
    const Case cases[] = {
        {"12-bit packing", packed12, status::kDngWriteError, status::kDngWriteError},
        {"20 bits", badBits, status::kDngWriteError, status::kDngWriteError},
        {"empty custom profile", emptyProfile, status::kProfileNotUsable, status::kProfileNotUsable},
        // Only the writer can tell a profile's bytes are no profile.
        {"custom profile that is no profile", junkProfile, status::kProfileNotUsable, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RawImageContext ctx;
        Develop(ctx, c.args.bits > 16 ? 16 : c.args.bits);
        std::wstring out = W(dir / "a.dng");
        std::string detail;
        EXPECT_EQ(Save(ctx, out, c.args, &detail), c.want) << c.what;
        EXPECT_FALSE(detail.empty()) << c.what;
        EXPECT_TRUE(Listing(dir.Path()).empty()) << c.what;
        std::string why;
        EXPECT_EQ(CheckSaveChoices(c.args.bits, c.args.code, 0, c.args.profileType,
                                   static_cast<int32_t>(c.args.profile.size()), true, &why),
                  c.upFront)
            << c.what;
        EXPECT_EQ(why.empty(), c.upFront == 0) << c.what;
    }
}

// What the up-front check lets through, the writer stores; what it refuses, the writer refuses.
TEST(SaveDngTest, UpFrontCheckAgreesWithTheWriter) {
    struct Case {
        int32_t bits, code, previewSize;
        int want;
    };
    const Case cases[] = {
        {8, 0, 0, 0},   {16, 0, 0, 0},  {12, 1, 0, 0},  {8, 3, 0, 0},  {10, 10, 0, 0},
        {12, 0, 0, status::kDngWriteError}, {14, 4, 0, status::kDngWriteError}, {9, 3, 0, status::kDngWriteError},
        {12, 0, 1, status::kDngWriteError}, {7, 1, 0, status::kDngWriteError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, compression " + std::to_string(c.code) + ", previews " +
                     std::to_string(c.previewSize));
        std::string why;
        EXPECT_EQ(CheckSaveChoices(c.bits, c.code, c.previewSize, 0, 0, true, &why), c.want) << why;
        if (c.previewSize == 0 && c.bits >= 8) {
            TempDir dir;
            RawImageContext ctx;
            Develop(ctx, c.bits);
            std::wstring out = W(dir / "a.dng");
            SaveArgs a;
            a.bits = c.bits;
            a.code = c.code;
            EXPECT_EQ(Save(ctx, out, a), c.want);
        }
        // 0: the sensor's depth, not known yet.
        EXPECT_EQ(CheckSaveChoices(0, c.code, c.previewSize, 0, 0, true, &why), 0);
    }
    // A monochrome image takes no profile: the custom type without one is fine then.
    std::string why;
    EXPECT_EQ(CheckSaveChoices(16, 1, 0, 9910, 0, false, &why), 0);
}

// The source under the output's name (a RAF called y.dng, or a hard link) is never replaced.
TEST(SaveDngTest, OutputThatIsTheSourceIsRefused) {
    TempDir dir;
    const std::string raf = "FUJIFILMCCD-RAW source bytes";
    std::ofstream(dir / "y.dng", std::ios::binary) << raf;
    fs::create_directory(dir / "out");
    ASSERT_EQ(link((dir / "y.dng").c_str(), (dir / "out" / "y.dng").c_str()), 0);
    for (const fs::path& out : {dir / "y.dng", dir / "out" / "y.dng"}) {
        for (bool overwrite : {true, false}) {
            SCOPED_TRACE(out.string() + (overwrite ? " overwrite" : ""));
            RawImageContext ctx;
            Develop(ctx);
            std::wstring path = W(out);
            std::string detail;
            EXPECT_EQ(SaveDng(W(dir / "y.dng"), path, ctx, 0, nullptr, 0, 16, 1, false, false, false, 1, 1, 1, true,
                              true, true, false, 0, 0, overwrite, false, &detail),
                      status::kOutputNotCreated);
            EXPECT_NE(detail.find("source"), std::string::npos) << detail;
            EXPECT_EQ(ReadAll(dir / "y.dng"), raf);
            EXPECT_EQ(Listing(dir / "out"), std::vector<std::string>{"y.dng"});
        }
    }
}

// An output being written can be removed from outside (a cancel, a SIGINT): the registry of live
// temporary files knows it, and the job then fails without a file.
TEST(SaveDngTest, LiveTemporaryFileCanBeRemovedFromOutside) {
    TempDir dir;
    const std::string longest = std::string(251, 'n') + ".dng";  // the longest name a folder takes
    dngbuild::PendingOutput output;
    ASSERT_EQ(output.Create((dir / longest).string(), false), 0);
    const std::vector<std::string> names = Listing(dir.Path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(".qm-tmp-", 0), 0u) << names[0];
    EXPECT_EQ(RemoveLiveTempFiles(), 1u);
    EXPECT_TRUE(Listing(dir.Path()).empty());
    EXPECT_EQ(output.Close(), 0);
    std::string final;
    EXPECT_EQ(output.Commit(&final), status::kOutputNotCreated);
    EXPECT_TRUE(Listing(dir.Path()).empty());
}

// Another process renaming its own file over the name an overwrite may replace, at any moment
// around the commit: its file is never the one replaced, whatever the timing. The racer's start
// is swept across the commit in steps finer than the commit takes.
TEST(SaveDngTest, AFileRenamedOverTheReplacedNameAtTheCommitSurvives) {
    // In memory where there is such a file system, so that the flushes cost nothing.
    std::string shm = "/dev/shm/qm-race-XXXXXX";
    const struct Removed {
        fs::path path;
        ~Removed() {
            std::error_code ec;
            if (!path.empty()) fs::remove_all(path, ec);
        }
    } inMemory{fs::is_directory("/dev/shm") && mkdtemp(shm.data()) ? fs::path(shm) : fs::path()};
    TempDir scratch;
    const fs::path folder = inMemory.path.empty() ? scratch.Path() : inMemory.path;
    const fs::path name = folder / "X-VantorelEdit.dng", theirs = folder / "theirs.dng";
    int lost = 0;
    for (int attempt = 0; attempt < 300; ++attempt) {
        std::ofstream(name, std::ios::binary | std::ios::trunc) << "placeholder";
        std::ofstream(theirs, std::ios::binary | std::ios::trunc) << "theirs";
        struct stat st {};
        ASSERT_EQ(lstat(name.c_str(), &st), 0);
        const ino_t replaceable = st.st_ino;
        // As a placeholder's check: only that very file may be replaced.
        const dngbuild::ReplaceCheck mayReplace = [replaceable](const std::string& path) {
            struct stat now {};
            return lstat(path.c_str(), &now) == 0 && now.st_ino == replaceable;
        };
        dngbuild::PendingOutput output;
        ASSERT_EQ(output.Create(name.string(), true), 0);
        std::fputs("ours", output.File());
        ASSERT_EQ(output.Close(), 0);
        std::atomic<bool> ready{false}, go{false};
        std::thread racer([&] {
            ready.store(true);
            while (!go.load()) {
            }
            const auto at = std::chrono::steady_clock::now() + std::chrono::nanoseconds(attempt * 15);
            while (std::chrono::steady_clock::now() < at) {
            }
            fs::rename(theirs, name);
        });
        while (!ready.load()) {
        }
        go.store(true);
        std::string final;
        const int committed = output.Commit(&final, mayReplace);
        racer.join();
        ASSERT_EQ(committed, 0);
        if (ReadAll(name) != "theirs") ++lost;
        std::error_code ec;
        fs::remove(dngbuild::CandidateName(name.string(), 2), ec);
        const std::vector<std::string> names = Listing(folder);
        ASSERT_EQ(names, std::vector<std::string>{"X-VantorelEdit.dng"}) << attempt;
    }
    EXPECT_EQ(lost, 0);
}

TEST(SaveDngTest, XmpPacketGoesInOnlyWhenPassedThrough) {
    xmpkit::Initialize();
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
        "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" "
        "tiff:Make=\"FUJIFILM\" tiff:Model=\"X-T3\" exif:DateTimeOriginal=\"2024-05-17T10:11:12\" "
        "exif:ExposureTime=\"1/250\" crs:CameraProfileDigest=\"ABCDEF\"/></rdf:RDF></x:xmpmeta>";
    TempDir dir;
    RawImageContext ctx;
    Develop(ctx);
    ctx.xmpPacket = packet;
    SaveArgs off;
    off.passExif = off.passIptc = false;
    std::wstring out = W(dir / "off.dng");
    ASSERT_EQ(Save(ctx, out, off), 0);
    EXPECT_EQ(ctx.xmpPacket, packet);
    EXPECT_EQ(dngtest::RunCommand("exiftool -s3 -XMP-tiff:Make '" + (dir / "off.dng").string() + "'"), "");

    Develop(ctx);
    ctx.xmpPacket = packet;
    out = W(dir / "on.dng");
    ASSERT_EQ(Save(ctx, out), 0);
    EXPECT_TRUE(ctx.xmpPacket.empty());
    const std::string on = (dir / "on.dng").string();
    EXPECT_EQ(dngtest::RunCommand("exiftool -s3 -IFD0:Make -IFD0:Model -ExifIFD:DateTimeOriginal -ExposureTime '" +
                                  on + "'"),
              "FUJIFILM\nX-T3\n2024:05:17 10:11:12\n1/250\n");
    // The stale digest goes and the embedded profile (type 0 for the X-T3) is named.
    EXPECT_EQ(dngtest::RunCommand("exiftool -s3 -XMP-crs:all '" + on + "'"), "Adobe Standard v2\n");

    // A packet that does not parse is an error of this call, not an exception.
    Develop(ctx);
    ctx.xmpPacket = "<x:xmpmeta><broken";
    out = W(dir / "bad.dng");
    EXPECT_EQ(Save(ctx, out), status::kDngWriteError);
    EXPECT_FALSE(fs::exists(dir / "bad.dng"));
}

TEST(SaveDngTest, MonochromeHasOnePlaneAndNoNeutral) {
    TempDir dir;
    RawImageContext ctx;
    Develop(ctx);
    std::wstring out = W(dir / "m.dng");
    SaveArgs a;
    a.monochrome = true;
    ASSERT_EQ(Save(ctx, out, a), 0);
    const std::string tags = dngtest::RunCommand("exiftool -s -SamplesPerPixel -AsShotNeutral -PhotometricInterpretation '" +
                                                 (dir / "m.dng").string() + "'");
    EXPECT_NE(tags.find("SamplesPerPixel                 : 1"), std::string::npos) << tags;
    EXPECT_EQ(tags.find("AsShotNeutral"), std::string::npos) << tags;
}
