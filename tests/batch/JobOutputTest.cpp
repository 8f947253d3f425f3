// What a job leaves on the disk, on the real pipeline and builder RAFs: a Lightroom placeholder
// replaced only while it is still the one handed over, outputs flushed around their rename, the
// cause behind a failed save, and nothing written by a job cancelled while it waited for a path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "BatchTestKit.h"
#include "FileIntake.h"
#include "OutputFile.h"
#include "PathText.h"
#include "RafBuilder.h"
#include "TempFiles.h"
#include "XmpToolkit.h"

using namespace batchtest;
namespace fs = std::filesystem;

namespace {

// Fixture that initializes xmpkit once before the first test of the suite and terminates it after
// the last, so every test here runs between exactly one pair of those calls.
class JobOutput : public ::testing::Test {
protected:
    static void SetUpTestSuite() { xmpkit::Initialize(); }
    static void TearDownTestSuite() { xmpkit::Terminate(); }
};

// Reads the whole file as raw bytes; a missing or unreadable file yields an empty string rather
// than an error, which the callers compare against.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncates or creates the file and writes the bytes; the temporary stream is flushed and closed
// at the end of the statement, so the file is complete before the next line runs.
void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// True for a little-endian or big-endian TIFF header; a missing file, or one shorter than four
// bytes, gives a shorter string and so false.
bool IsTiff(const fs::path& path) {
    const std::string head = ReadAll(path).substr(0, 4);
    return head == std::string("II*\0", 4) || head == std::string("MM\0*", 4);
}

// The size check comes first so a text shorter than the ending never yields an offset that wraps
// around.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Runs the jobs on one worker until idle.
void RunJobs(RecordingSink& sink, std::vector<std::unique_ptr<ConversionJob>> jobs, BatchServices services = {}) {
    // The engine is destroyed when this function returns, after WaitForIdle, so every job has
    // finished before the caller looks at the sink or the folder.
    BatchEngine engine(sink, std::move(services));
    engine.StartWorkers(1);
    for (auto& job : jobs) engine.AddJob(std::move(job));
    engine.WaitForIdle();
}

}  // namespace

// Each case changes the placeholder in one way, either before the job starts or from the replace
// observer at the commit; kept cases must leave the changed file exactly as it was and save under
// the next free name, the others must end with the DNG at the placeholder's name.
TEST_F(JobOutput, APlaceholderIsReplacedOnlyWhileItIsStillTheOneHandedOver) {
    // A real DNG's bytes, as a user would put under the placeholder's name.
    const std::string realDng = std::string("II*\0", 4) + std::string(5000, 'r');
    enum Change { kNone, kSwappedByRename, kRewrittenInPlace, kOtherMaster, kNewPlaceholder, kGrown, kRemoved };
    struct Case {
        const char* what;
        Change change;
        bool kept;  // the file at the name survives and the DNG takes "-2"
    } cases[] = {
        {"untouched", kNone, false},
        {"a real DNG renamed over it", kSwappedByRename, true},
        {"a real DNG written into the same file", kRewrittenInPlace, true},
        {"now naming another master, same size", kOtherMaster, true},
        // Harmless in themselves, but no longer the file that was recognised.
        {"another file with the same placeholder text", kNewPlaceholder, true},
        {"the same file, grown, naming the same master", kGrown, true},
        {"removed", kRemoved, false},
    };
    // Between the hand-over and the save, or at the save itself: after the check found the
    // placeholder, right before the DNG takes the name.
    for (const bool atCommit : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(atCommit ? "at the commit" : "before the job");
        TempDir dir;
        ASSERT_TRUE(rafkit::WriteRaf((dir / "X.RAF").string(), rafkit::XA5Like(true)));
        ASSERT_TRUE(rafkit::WriteRaf((dir / "Y.RAF").string(), rafkit::XA5Like(true)));
        // The placeholder holds only the master-path element naming X.RAF; Y.RAF exists so the
        // other-master case names a real file of the same size.
        const fs::path placeholder = dir / "X-VantorelEdit.dng";
        WriteAll(placeholder, "<masterRawFilePath>X.RAF</masterRawFilePath>");

        std::vector<intake::IntakeJob> planned;
        intake::IntakeCallbacks callbacks;
        callbacks.queue = [&](intake::IntakeJob&& job) { planned.push_back(std::move(job)); };
        naming::SequenceCounter counter(1, 1);
        // Opening the placeholder plans one job for its master, with the placeholder's path as
        // output, overwrite set and a mayReplace check carried in the plan.
        intake::OpenFiles({}, [&counter] { return counter.Take(); }, {placeholder}, true, -1, callbacks);
        ASSERT_EQ(planned.size(), 1u) << c.what;
        ASSERT_TRUE(planned[0].overwrite);

        std::string before;
        // Records the bytes left under the name so a kept case can prove they were not touched;
        // for kNone and kRemoved nothing is compared, since both expect the name to be replaced.
        const auto change = [&] {
            if (c.change == kSwappedByRename) {
                WriteAll(dir / "real.dng", realDng);
                fs::rename(dir / "real.dng", placeholder);
            } else if (c.change == kRewrittenInPlace) {
                WriteAll(placeholder, realDng);
            } else if (c.change == kOtherMaster) {
                WriteAll(placeholder, "<masterRawFilePath>Y.RAF</masterRawFilePath>");
            } else if (c.change == kNewPlaceholder) {
                WriteAll(dir / "copy.dng", ReadAll(placeholder));
                fs::rename(dir / "copy.dng", placeholder);
            } else if (c.change == kGrown) {
                std::ofstream(placeholder, std::ios::binary | std::ios::app) << "\n";
            } else if (c.change == kRemoved) {
                fs::remove(placeholder);
            }
            before = c.change == kNone || c.change == kRemoved ? "" : ReadAll(placeholder);
        };
        int commits = 0;
        if (atCommit) {
            // The observer fires once the check has found the placeholder, right before the DNG
            // takes the name; it must fire exactly once and only for the placeholder's path, so a
            // save under "-2" never reaches it.
            dngbuild::SetReplaceObserver([&](const std::string& path) {
                EXPECT_EQ(path, placeholder.string()) << c.what;
                if (commits++ == 0) change();
            });
        } else {
            change();
        }

        RecordingSink sink;
        std::vector<std::unique_ptr<ConversionJob>> jobs;
        jobs.push_back(MakeJob(planned[0].source, {}, planned[0].output, planned[0].overwrite));
        // The recheck moves from the plan into the job so the engine can ask again, at save time,
        // whether the file is still the one that was recognised.
        jobs.back()->mayReplace = std::move(planned[0].mayReplace);
        RunJobs(sink, std::move(jobs));
        // Cleared here so the next case, or a later test, does not run this case's change.
        dngbuild::SetReplaceObserver(nullptr);
        EXPECT_EQ(commits, atCommit ? 1 : 0) << c.what;

        const std::vector<Line> lines = sink.LinesOf("X.RAF");
        // The job needs at least a success line, and in a kept case a warning after it.
        ASSERT_GE(lines.size(), 2u) << c.what;
        const fs::path second = dir / "X-VantorelEdit-2.dng";
        if (c.kept) {
            EXPECT_EQ(ReadAll(placeholder), before) << c.what;
            EXPECT_TRUE(IsTiff(second)) << c.what;
            // In a kept case the success line is the second to last, naming the "-2" output
            // followed by its quote and an opening parenthesis.
            const Line& success = lines[lines.size() - 2];
            EXPECT_EQ(success.kind, kLogSuccess) << c.what;
            EXPECT_NE(success.text.find("X-VantorelEdit-2.dng\" ("), std::string::npos) << c.what << success.text;
            EXPECT_EQ(lines.back(),
                      (Line{": WARNING: \"X-VantorelEdit.dng\" is no longer the Lightroom placeholder this job was to "
                            "replace: it was kept and the DNG saved under the next free name.\n",
                            kLogNotice}))
                << c.what;
        } else {
            // The replaced name now holds the converted DNG, more than 4096 bytes, far beyond any
            // placeholder text; for kRemoved the name was free and the DNG simply took it.
            EXPECT_TRUE(IsTiff(placeholder)) << c.what;
            EXPECT_GT(fs::file_size(placeholder), 4096u) << c.what;
            EXPECT_FALSE(fs::exists(second)) << c.what;
            EXPECT_EQ(lines.back().kind, kLogSuccess) << c.what;
        }
        // Nothing else is left: no temporary file, no placeholder under another name.
        std::vector<std::string> names;
        // Sorted names: "X-VantorelEdit-2.dng" sorts before "X-VantorelEdit.dng" because '-'
        // precedes '.', which is also why inserting it at the front keeps the expected list
        // sorted.
        for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{"X-VantorelEdit.dng", "X.RAF", "Y.RAF"};
        if (c.kept) expected.insert(expected.begin(), "X-VantorelEdit-2.dng");
        EXPECT_EQ(names, expected) << c.what;
    }
}

// Records each sync call together with whether the final name already existed at that moment;
// exactly two calls are expected, the file before its rename and the folder after it.
TEST_F(JobOutput, OutputsAreFlushedBeforeTheirRenameAndTheirFolderAfter) {
    // The DNG and a side job's JPEG: when the file is flushed no final name exists yet; when the
    // folder is, the final name is there.
    struct Step {
        SyncTarget target;
        bool finalNameExisted;
    };
    struct Case {
        const char* what;
        int mode;
        const char* finalName;
    } cases[] = {
        {"DNG", 0, "X.dng"},
        {"preview JPEG", kJobModeSavePreviewJpeg, "X_PREVIEW.JPG"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(rafkit::WriteRaf((dir / "X.RAF").string(), rafkit::XT3Like(true)));
        // The observer runs on the engine's worker thread, so the lock guards the vector while it
        // is appended to.
        std::mutex lock;
        std::vector<Step> steps;
        SetSyncObserver([&](SyncTarget target, const std::string&) {
            std::lock_guard<std::mutex> l(lock);
            steps.push_back({target, fs::exists(dir / c.finalName)});
        });
        ConversionOptions options;
        // Mode 0 writes the DNG as X.dng; the preview-JPEG mode writes X_PREVIEW.JPG instead, with
        // the same flush order.
        options.rawProcessType = c.mode;
        RecordingSink sink;
        std::vector<std::unique_ptr<ConversionJob>> jobs;
        jobs.push_back(MakeJob(dir / "X.RAF", options));
        RunJobs(sink, std::move(jobs));
        SetSyncObserver(nullptr);
        ASSERT_TRUE(fs::exists(dir / c.finalName)) << c.what;
        ASSERT_EQ(steps.size(), 2u) << c.what;
        EXPECT_EQ(steps[0].target, SyncTarget::kFile) << c.what;
        EXPECT_FALSE(steps[0].finalNameExisted) << c.what;
        EXPECT_EQ(steps[1].target, SyncTarget::kFolder) << c.what;
        EXPECT_TRUE(steps[1].finalNameExisted) << c.what;
    }
}

// Each case makes the save or load fail for a different operating-system reason; the error line
// must be followed by a notice whose text ends with ": " and that system message.
TEST_F(JobOutput, AFailedSaveOrLoadNamesItsCauseOnTheLineAfter) {
    const std::string saveFailed =
        ": ERROR: File save failed. Check disk space, permissions and ensure save to location exists (err=-1095).\n";
    const std::string unknown = ": ERROR: Unknown error occurred while processing (err=-99).\n";
    // A single name of 304 bytes exceeds the usual 255-byte limit for one path component, so
    // creating it fails with "File name too long".
    const std::string longName = std::string(300, 'n') + ".dng";
    struct Case {
        const char* what;
        const char* source;  // in the folder; "X.RAF" exists
        std::string output;  // relative to the folder
        bool overwrite;
        std::string errorLine;
        const char* cause;  // the reason line ends with it
    } cases[] = {
        {"a folder deleted since", "X.RAF", "gone/X.dng", false, saveFailed, "No such file or directory"},
        {"a name too long", "X.RAF", longName, false, saveFailed, "File name too long"},
        {"a name too long, overwriting", "X.RAF", longName, true, saveFailed, "File name too long"},
        {"a file where the folder should be", "X.RAF", "X.RAF/X.dng", false, saveFailed, "Not a directory"},
        {"a missing source", "M.RAF", "M.dng", false, unknown, "No such file or directory"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(rafkit::WriteRaf((dir / "X.RAF").string(), rafkit::XA5Like(true)));
        // Creating and removing "gone" leaves a folder path that existed but no longer does.
        fs::create_directory(dir / "gone");
        fs::remove(dir / "gone");
        RecordingSink sink;
        std::vector<std::unique_ptr<ConversionJob>> jobs;
        jobs.push_back(MakeJob(dir / c.source, {}, dir / c.output, c.overwrite));
        RunJobs(sink, std::move(jobs));
        // Lines are keyed by the source's file name, so the missing source is looked up as
        // "M.RAF".
        const std::vector<Line> lines = sink.LinesOf(c.source);
        ASSERT_GE(lines.size(), 2u) << c.what;
        EXPECT_EQ(lines[lines.size() - 2], (Line{c.errorLine, kLogError})) << c.what;
        EXPECT_EQ(lines.back().kind, kLogNotice) << c.what;
        EXPECT_TRUE(EndsWith(lines.back().text, std::string(": ") + c.cause + "\n")) << c.what << ": " << lines.back().text;
        // No temporary file may remain, even when the save failed part-way.
        EXPECT_TRUE(TempFilesIn(dir.Path()).empty()) << c.what;
    }
}

// Both jobs share one output path on two workers: A claims the path and blocks, B waits for it,
// and the busy callback cancels everything and only then releases A, so B's wait ends under
// cancellation.
TEST_F(JobOutput, AJobCancelledWhileWaitingForItsOutputPathWritesNothing) {
    TempDir dir;
    ASSERT_TRUE(rafkit::WriteRaf((dir / "B.RAF").string(), rafkit::XA5Like(true)));
    const fs::path output = dir / "same.dng";
    Gate aHolds, releaseA;
    RecordingSink sink;
    BatchServices services;
    // A holds the path (a save in progress) until B waits for it; B runs the real pipeline.
    services.convert = [&](const ConversionOptions& o, const std::wstring& source, std::wstring& out, bool overwrite,
                           RawImageContext& ctx, std::unique_ptr<ToneCurveLut>& tone, const PipelineCallbacks& cb,
                           std::string* detail) {
        if (fs::path(WideToPath(source)).filename() == "A.RAF") {
            cb.beforeSave(out);
            aHolds.Open();
            releaseA.Wait();
            // A returns success without writing anything, so any file at the output path could
            // only have come from B.
            return 0;
        }
        return RunConversionPipeline(o, source, out, overwrite, ctx, tone, cb, detail);
    };
    // Declared before the callbacks so outputBusy can capture it by reference; it is only assigned
    // after services are complete.
    std::unique_ptr<BatchEngine> engine;
    // B finds the path held: the cancel comes while it waits.
    services.outputBusy = [&] {
        engine->CancelAllJobs();
        releaseA.Open();
    };
    engine = std::make_unique<BatchEngine>(sink, services);
    engine->StartWorkers(2);
    engine->AddJob(MakeJob(dir / "A.RAF", {}, output, true));
    // B is added only after A holds the path, so B is certain to find it busy.
    ASSERT_TRUE(aHolds.Wait());
    engine->AddJob(MakeJob(dir / "B.RAF", {}, output, true));
    engine->WaitForIdle();
    EXPECT_FALSE(fs::exists(output));
    EXPECT_TRUE(TempFilesIn(dir.Path()).empty());
    EXPECT_EQ(sink.LinesOf("B.RAF").back(), (Line{": Canceled.\n", kLogCanceled}));
}
