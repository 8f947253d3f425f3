// The workers on the real conversion pipeline and builder RAFs: a cancel at each stage, the
// post-save file options on real files, the tone-curve step, and a large batch with random cancels.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "BatchTestKit.h"
#include "RafBuilder.h"
#include "XmpToolkit.h"

using namespace batchtest;
namespace fs = std::filesystem;

namespace {

class BatchPipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xmpkit::Initialize(); }
    static void TearDownTestSuite() { xmpkit::Terminate(); }
};

bool LooksLikeWholeDng(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char head[4] = {};
    in.read(head, 4);
    std::error_code ec;
    const bool tiff = (head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0) ||
                      (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 42);
    return tiff && fs::file_size(path, ec) > 4096;
}

}  // namespace

TEST_F(BatchPipeline, CancelAtEachStage) {
    // X-Trans with every stage switched on; the cancel comes as the stage's line is posted, i.e.
    // after its alive check: the stage runs, the next one does not. A cancel during the save
    // lets the save finish.
    const std::vector<std::string> stages = {
        ": Loading RAW image...\n", ": RAW processing...\n", ": Lens correction...\n", ": Processing...\n",
        ": X-Trans processing...\n", ": Clarity...\n",       ": Sharpening...\n",      ": Saving...\n"};
    ConversionOptions options;
    options.clarityLevel = 1;
    options.lensCorrectionsType = 1;
    for (size_t at = 0; at < stages.size(); ++at) {
        TempDir dir;
        ASSERT_TRUE(rafkit::WriteRaf((dir / "X.RAF").string(), rafkit::XT3Like(true)));
        RecordingSink sink;
        BatchEngine engine(sink);
        sink.onLine = [&](const std::string& line) {
            if (line.size() >= stages[at].size() && line.compare(line.size() - stages[at].size(), std::string::npos,
                                                                stages[at]) == 0)
                engine.CancelAllJobs();
        };
        engine.StartWorkers(1);
        engine.AddJob(MakeJob(dir / "X.RAF", options));
        engine.WaitForIdle();

        std::vector<Line> expected;
        for (size_t i = 0; i <= at; ++i) expected.push_back({stages[i], kLogStage});
        const std::vector<Line> lines = sink.LinesOf("X.RAF");
        const bool saving = stages[at] == ": Saving...\n";
        ASSERT_EQ(lines.size(), expected.size() + 1) << stages[at];
        EXPECT_EQ(std::vector<Line>(lines.begin(), lines.end() - 1), expected) << stages[at];
        if (saving) {
            EXPECT_EQ(lines.back().kind, kLogSuccess);
            EXPECT_TRUE(LooksLikeWholeDng(dir / "X.dng"));
        } else {
            EXPECT_EQ(lines.back(), (Line{": Canceled.\n", kLogCanceled})) << stages[at];
            EXPECT_FALSE(fs::exists(dir / "X.dng")) << stages[at];
        }
        EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
        EXPECT_EQ(engine.GetQueuedJobCount(), 0u);
    }
}

TEST_F(BatchPipeline, PostSaveFileOptionsOnRealFiles) {
    TempDir dir;
    ASSERT_TRUE(rafkit::WriteRaf((dir / "A.RAF").string(), rafkit::XA5Like(true)));
    // A source time well in the past, to tell it from the save's.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "A.RAF").c_str(), old, 0), 0);
    ConversionOptions options;
    options.preserveOriginalFileDate = true;
    options.lockOutputFile = true;
    RecordingSink sink;
    {
        BatchEngine engine(sink);
        engine.StartWorkers(1);
        engine.AddJob(MakeJob(dir / "A.RAF", options));
        // Overwriting: only a creation time would be copied, which Linux does not keep.
        engine.AddJob(MakeJob(dir / "A.RAF", options, dir / "B.dng", true));
        engine.WaitForIdle();
    }
    struct stat a, b;
    ASSERT_EQ(stat((dir / "A.dng").c_str(), &a), 0) << sink.AllLines().back().text;
    ASSERT_EQ(stat((dir / "B.dng").c_str(), &b), 0);
    EXPECT_EQ(a.st_mtim.tv_sec, 1000000000);
    EXPECT_GT(b.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(a.st_mode & 0222, 0u);
    EXPECT_EQ(b.st_mode & 0222, 0u);
    EXPECT_NE(a.st_mode & 0400, 0u);
    for (const JobOutcome& o : sink.Outcomes()) EXPECT_TRUE(o.saved && !o.failed) << o.source;
}

TEST(BatchPipelineSteps, ToneCurveStepKeepsTheFirstErrorAndReportsAFailedBuild) {
    static ToneCurveLut tables;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int status;
        bool haveTables;
        float exposure;
        int expected;
    } cases[] = {
        {0, true, 1.5f, 0},
        {0, false, 1.5f, -1},          // no tables
        {-1030, false, 1.5f, -1030},   // the load's error stays the job's error
        {0, true, inf, -1},            // the curve cannot be splined: no stage runs on those tables
        {-1030, true, inf, -1030},
        {-9110, true, 1.5f, -9110},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildToneCurvesStep(c.status, c.haveTables ? &tables : nullptr, c.exposure, 1.0f), c.expected)
            << c.status << " " << c.haveTables << " " << c.exposure;
}
