// A large batch of builder RAFs through the real workers with random cancels: several seconds,
// so labelled slow.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "BatchTestKit.h"
#include "RafBuilder.h"
#include "XmpToolkit.h"

using namespace batchtest;
namespace fs = std::filesystem;

namespace {

// Fixture for the suite: xmpkit is initialised once before the suite's first test and terminated
// after its last, so every test here shares one initialised toolkit.
class BatchPipeline : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xmpkit::Initialize(); }
    static void TearDownTestSuite() { xmpkit::Terminate(); }
};

// A file counts as a whole DNG when it opens with either TIFF byte-order header, "II" then 42,0 or
// "MM" then 0,42, and is over 4096 bytes. A file shorter than four bytes leaves zeros in head and
// fails the header test.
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

TEST_F(BatchPipeline, ManyRafsWithRandomCancelsLoseNoJob) {
    // 200 tiny RAFs, both sensor families, on four workers; cancels at random moments. Every job
    // a cancel stopped is queued again until each RAF has its DNG: exactly one per RAF, whole,
    // no temporary file left, the counters back at zero after every round.
    TempDir dir;
    const int count = 200;
    std::vector<fs::path> sources;
    for (int i = 0; i < count; ++i) {
        // Odd indices use the XT3-like spec and even ones the XA5-like spec, so the 200 sources
        // split 100 and 100 between the two sensor families.
        rafkit::RafSpec spec = i % 2 ? rafkit::XT3Like(true) : rafkit::XA5Like(true);
        std::string name = std::to_string(i);
        // Together with the next line this builds "F<i>.RAF", e.g. i = 7 gives "F7.RAF".
        name.insert(0, 1, 'F');
        name += ".RAF";
        sources.push_back(dir / name);
        ASSERT_TRUE(rafkit::WriteRaf(sources.back().string(), spec));
    }
    ConversionOptions options;
    options.previewSize = 0;
    RecordingSink sink;
    BatchEngine engine(sink);
    engine.StartWorkers(4);

    // A fixed seed makes the sleep before each cancel the same from run to run.
    std::mt19937 random(20261214);
    std::set<std::string> done;
    int rounds = 0, cancels = 0;
    // At most 50 rounds, so a RAF that never gets saved ends the loop with failed checks rather
    // than hanging the test.
    while (done.size() < sources.size() && rounds < 50) {
        ++rounds;
        const size_t before = sink.Outcomes().size();
        size_t queued = 0;
        for (const fs::path& s : sources)
            if (!done.count(s.string())) {
                engine.AddJob(MakeJob(s, options));
                ++queued;
            }
        // Only the first four rounds cancel, each after a random 0 to 299 ms. Later rounds run to
        // the end so every remaining RAF can save, and the final check of exactly 4 cancels
        // depends on this.
        if (rounds <= 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 300));
            engine.CancelAllJobs();
            ++cancels;
        }
        engine.WaitForIdle();
        {
            int percent = -1, completed = -1, queuedNow = -1;
            // Once idle, the three progress values are expected to be back at zero rather than
            // left over from the cancelled jobs.
            engine.GetProgress(&percent, &completed, &queuedNow);
            EXPECT_EQ(percent + completed + queuedNow, 0) << "round " << rounds;
        }
        const std::vector<JobOutcome> outcomes = sink.Outcomes();
        // A round gives at most one outcome per job it queued. Fewer are allowed, for jobs the
        // cancel dropped from the queue.
        EXPECT_LE(outcomes.size() - before, queued);
        for (size_t i = before; i < outcomes.size(); ++i) {
            const JobOutcome& o = outcomes[i];
            EXPECT_FALSE(o.failed) << o.source;
            // Each outcome must be exactly one of saved or canceled, never both and never neither.
            EXPECT_NE(o.saved, o.canceled) << o.source;
            if (o.saved) {
                // insert reports false when the source is already in done, which catches a second
                // save of the same RAF.
                EXPECT_TRUE(done.insert(o.source).second) << o.source << " saved twice";
            }
        }
        EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
    }
    EXPECT_EQ(done.size(), sources.size());
    EXPECT_EQ(cancels, 4);
    int dngs = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) {
        if (entry.path().extension() != ".dng") continue;
        ++dngs;
        // Each DNG must have a RAF with the same stem beside it, so no output appears under a name
        // that was never queued.
        EXPECT_TRUE(fs::exists(fs::path(entry.path()).replace_extension(".RAF"))) << entry.path() << " has no RAF";
        EXPECT_TRUE(LooksLikeWholeDng(entry.path())) << entry.path();
    }
    EXPECT_EQ(dngs, count);
}
