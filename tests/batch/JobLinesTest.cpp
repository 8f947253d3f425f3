// The lines and kinds a worker posts for every way a job ends, the side jobs, the post-save
// steps and the power request, with fake jobs and fake platform services.
#include <gtest/gtest.h>

#include "BatchTestKit.h"
#include "JobLines.h"
#include "SideJobs.h"
#include "StatusCodes.h"

using namespace batchtest;
namespace fs = std::filesystem;

namespace {

// Keeps only the file name, e.g. L"dir/-1030.RAF" gives "-1030.RAF".
std::string NameOf(const std::wstring& path) { return fs::path(path).filename().string(); }

// One worker whose conversions end with the status named by the source (e.g. "-1030.RAF"), after
// the loading line; a source named "saved..." goes through the save step and "saves".
struct Fixture {
    RecordingSink sink;
    FakeFiles files;
    FakePower power;
    BatchServices services;
    std::unique_ptr<BatchEngine> engine;
    // The services lambdas call these through this. A test can therefore set them after
    // construction and before Run, and a Fixture must stay where it was built.
    std::function<int(const std::string&, SideJobResult*)> preview, split;

    Fixture() {
        // The fake posts the loading line between progress reports of 0 and 1 units. A "saved"
        // name also posts the saving line, calls beforeSave and returns 0. Any other name is
        // parsed by stoi, which stops at the first non-digit, so "-1030.RAF" returns -1030.
        services.convert = [](const ConversionOptions&, const std::wstring& source, std::wstring& output, bool,
                              RawImageContext&, std::unique_ptr<ToneCurveLut>&, const PipelineCallbacks& cb,
                              std::string*) {
            const std::string name = NameOf(source);
            cb.reportUnits(0);
            cb.postLine(": Loading RAW image...\n", kLogStage);
            cb.reportUnits(1);
            if (name.rfind("saved", 0) == 0) {
                cb.postLine(": Saving...\n", kLogStage);
                cb.reportUnits(1);
                cb.beforeSave(output);
                return 0;
            }
            return std::stoi(name);
        };
        services.savePreviewJpeg = [this](const std::string& s, SideJobResult* r) { return preview(s, r); };
        services.splitHdr = [this](const std::string& s, SideJobResult* r) { return split(s, r); };
        services.files = &files;
        services.power = &power;
        // Sleeps requested through services return at once, so the tests spend no time waiting.
        services.sleep = [](int) {};
        // Only this exact path passes the executable check, so the empty path and "/etc/passwd"
        // are both refused.
        services.isExecutable = [](const std::string& path) { return path == "/opt/viewer/bin/view"; };
    }

    // Each Run builds a fresh engine from the services as they stand at that moment. With one
    // worker the jobs run in the order added. The engine is stopped once idle, before the test
    // reads the sink.
    void Run(std::vector<std::unique_ptr<ConversionJob>> jobs) {
        engine = std::make_unique<BatchEngine>(sink, services);
        engine->StartWorkers(1);
        for (auto& job : jobs) engine->AddJob(std::move(job));
        engine->WaitForIdle();
        engine->StopAllThreads();
    }
};

// Sets both process-type fields to the same mode. The tests below use 100 for a preview, 101 for
// an HDR split and 102 for an unknown kind.
ConversionOptions SideJob(int mode) {
    ConversionOptions o;
    o.rawProcessType = o.rawProcessTypeBayer = mode;
    return o;
}

// The first line every conversion job posts, with its prefix cut off by LinesOf.
const Line kLoading{": Loading RAW image...\n", kLogStage};

}  // namespace

TEST(JobLines, ErrorLineOfEveryStatus) {
    struct Case {
        int status;
        const char* line;
    } cases[] = {
        {-1030, ": ERROR: Unsupported model or file format (err=-1030).\n"},
        {-1, ": ERROR: Memory error, could not allocate required memory buffer (err=-1).\n"},
        {-1090, ": ERROR: File save failed. Check disk space, permissions and ensure save to location exists (err=-1090).\n"},
        {-1095, ": ERROR: File save failed. Check disk space, permissions and ensure save to location exists (err=-1095).\n"},
        {19711, ": ERROR: File save failed. Check disk space, permissions and ensure save to location exists (err=19711).\n"},
        {19712, ": ERROR: File save failed. Check disk space, permissions and ensure save to location exists (err=19712).\n"},
        {-99, ": ERROR: Unknown error occurred while processing (err=-99).\n"},
        {-1010, ": ERROR: Unknown error occurred while processing (err=-1010).\n"},
        {-9110, ": ERROR: Unknown error occurred while processing (err=-9110).\n"},
        {-1193, ": ERROR: Unknown error occurred while processing (err=-1193).\n"},
        {-2929, ": ERROR: Unknown error occurred while processing (err=-2929).\n"},
        {-4433, ": ERROR: Unknown error occurred while processing (err=-4433).\n"},
        {-9902, ": ERROR: Unknown error occurred while processing (err=-9902).\n"},
        {-8899, ": ERROR: Unknown error occurred while processing (err=-8899).\n"},
    };
    Fixture f;
    std::vector<std::unique_ptr<ConversionJob>> jobs;
    // Each source is named after its status, e.g. "-1030.RAF", so the fake conversion returns that
    // status.
    for (const Case& c : cases) jobs.push_back(MakeJob(std::to_string(c.status) + ".RAF"));
    f.Run(std::move(jobs));
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.status) + ".RAF";
        // A failed job posts exactly two lines: the loading line, then its error line of kind
        // kLogError.
        EXPECT_EQ(f.sink.LinesOf(name), (std::vector<Line>{kLoading, {c.line, kLogError}})) << c.status;
    }
    // Every outcome must be failed only, never saved or canceled.
    for (const JobOutcome& o : f.sink.Outcomes()) EXPECT_TRUE(o.failed && !o.saved && !o.canceled) << o.source;
    // The prefix is the worker's 1-based number and the file name.
    EXPECT_EQ(f.sink.AllLines().front().text, "[T1] -1030.RAF: Loading RAW image...\n");
}

// A file name reaches the log window and the terminal only escaped: a newline would forge a line
// of another job, an ESC or C1 sequence would drive the terminal. Printable UTF-8 stays as it is.
TEST(JobLines, NamesWithControlBytesAreEscaped) {
    struct Case {
        std::string name;
        std::string shown;
    };
    // Each case pairs a raw name with the form it must take in every line. Control bytes, DEL and
    // bytes outside valid UTF-8 become \xNN, while valid multibyte UTF-8 passes through unchanged.
    const Case cases[] = {
        {"-1030\n[T2] x.RAF: Success.RAF", "-1030\\x0A[T2] x.RAF: Success.RAF"},
        {"-1030\x1B[2J\x1B]0;title\x07.RAF", "-1030\\x1B[2J\\x1B]0;title\\x07.RAF"},
        {"-1030\tb\r.RAF", "-1030\\x09b\\x0D.RAF"},
        {"-1030\x7F.RAF", "-1030\\x7F.RAF"},
        {"-1030\xC2\x9B" "31m.RAF", "-1030\\xC2\\x9B31m.RAF"},
        {"-1030 caf\xE9.RAF", "-1030 caf\\xE9.RAF"},
        {"-1030 caf\xC3\xA9 \xE2\x80\x94 ok.RAF", "-1030 caf\xC3\xA9 \xE2\x80\x94 ok.RAF"},
    };
    for (const Case& c : cases) {
        Fixture f;
        std::vector<std::unique_ptr<ConversionJob>> jobs;
        // Each name starts with "-1030", which stoi still reads as -1030, so each job ends with
        // the same loading and error lines whatever follows in the name.
        jobs.push_back(MakeJob(c.name));
        f.Run(std::move(jobs));
        // Every line of the job, whatever it says, starts with the escaped name.
        const std::vector<Line> lines = f.sink.AllLines();
        ASSERT_FALSE(lines.empty()) << c.shown;
        // rfind at position 0 works as a prefix test. Each line must begin with "[T1] ", the
        // escaped name and ": ", so an embedded newline cannot start a line that looks like it
        // came from another job.
        for (const Line& line : lines) EXPECT_EQ(line.text.rfind("[T1] " + c.shown + ": ", 0), 0u) << line.text;
    }
}

TEST(JobLines, SideJobsAndUnknownKinds) {
    struct Case {
        const char* name;
        int mode;
        int result;
        Line line;
        bool failed;
    } cases[] = {
        {"p0.RAF", 100, 0, {": Success. Preview JPEG saved. (", kLogSuccess}, false},
        {"p470.RAF", 100, -470,
         {": ERROR: JPEG preview could not be saved. Check disk space, permissions and ensure save to location "
          "exists (err=-470).\n",
          kLogError},
         true},
        {"h0.RAF", 101, 0, {": Success. HDR-RAF frames saved. (", kLogSuccess}, false},
        {"h270.RAF", 101, -270, {": Original RAF is not in HDR-RAF format, skipped.\n", kLogSuccess}, false},
        {"h370.RAF", 101, -370,
         {": ERROR: HDR-RAF frames could not be parsed or saved. Check disk space, permissions and ensure save to "
          "location exists (err=-370).\n",
          kLogError},
         true},
        {"h170.RAF", 101, -170,
         {": ERROR: HDR-RAF frames could not be parsed or saved. Check disk space, permissions and ensure save to "
          "location exists (err=-170).\n",
          kLogError},
         true},
    };
    Fixture f;
    // The shared stub records "reason of <name>" as the detail and returns the case's result. A
    // name it does not know gets 12345.
    auto result = [&](const std::string& path, SideJobResult* r) {
        r->detail = "reason of " + fs::path(path).filename().string();
        for (const Case& c : cases)
            if (fs::path(path).filename() == c.name) return c.result;
        return 12345;
    };
    f.preview = result;
    f.split = result;
    std::vector<std::unique_ptr<ConversionJob>> jobs;
    // The empty output falls back to the source with ".dng", as in MakeJob.
    for (const Case& c : cases) jobs.push_back(MakeJob(c.name, SideJob(c.mode), ""));
    // Kind 102 matches neither the preview nor the split mode.
    jobs.push_back(MakeJob("k102.RAF", SideJob(102), ""));
    f.Run(std::move(jobs));
    for (const Case& c : cases) {
        const std::vector<Line> lines = f.sink.LinesOf(c.name);
        // A failure's reason follows its error line, as a notice.
        ASSERT_EQ(lines.size(), c.failed ? 3u : 2u) << c.name;
        if (c.failed) {
            EXPECT_EQ(lines[2], (Line{": reason of " + std::string(c.name) + "\n", kLogNotice}));
        }
        EXPECT_EQ(lines[0], kLoading);
        // Success lines end with the elapsed time.
        EXPECT_EQ(lines[1].text.substr(0, std::string(c.line.text).size()), c.line.text) << c.name;
        EXPECT_EQ(lines[1].kind, c.line.kind) << c.name;
        // The elapsed-time ending is checked only for results of 0. The -270 skip line ends
        // without a time.
        if (c.line.kind == kLogSuccess && c.result == 0) {
            EXPECT_NE(lines[1].text.find("s total).\n"), std::string::npos);
        }
    }
    EXPECT_EQ(f.sink.LinesOf("k102.RAF"),
              (std::vector<Line>{{": ERROR: Unknown job kind, nothing done (kind=102).\n", kLogError}}));
    for (const JobOutcome& o : f.sink.Outcomes()) {
        bool failed = o.source == "k102.RAF";
        for (const Case& c : cases)
            if (o.source == c.name) failed = c.failed;
        EXPECT_EQ(o.failed, failed) << o.source;
        // Every outcome's status is expected to be 0, failed side jobs included. The side job's
        // own result appears only in its line.
        EXPECT_EQ(o.status, 0) << o.source;
    }
}

TEST(JobLines, CanceledOnlyForWorkThatStoppedEarly) {
    Fixture f;
    // The preview job is cancelled (with the rest of the queue) while its extraction runs: it
    // finished its work, so its success line stands alone.
    f.preview = [&](const std::string&, SideJobResult*) {
        // The cancel fires while P's preview runs and Q is still queued. P's work has already
        // returned 0, so it keeps its success. Q is dropped and leaves no lines and no outcome,
        // hence a single outcome.
        f.engine->CancelAllJobs();
        return 0;
    };
    std::vector<std::unique_ptr<ConversionJob>> jobs;
    jobs.push_back(MakeJob("P.RAF", SideJob(100), ""));
    jobs.push_back(MakeJob("Q.RAF", SideJob(100), ""));
    f.Run(std::move(jobs));
    const std::vector<Line> lines = f.sink.LinesOf("P.RAF");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].kind, kLogSuccess);
    EXPECT_TRUE(f.sink.LinesOf("Q.RAF").empty());
    ASSERT_EQ(f.sink.Outcomes().size(), 1u);
    EXPECT_FALSE(f.sink.Outcomes()[0].canceled);

    // A side job whose alive flag is already clear posts only the cancel line.
    Fixture g;
    // jobTaken cancels just after the worker takes R and before any of its work, so R posts only
    // the cancel line, with no loading line.
    g.services.jobTaken = [&] { g.engine->CancelAllJobs(); };
    g.preview = [](const std::string&, SideJobResult*) { return 0; };
    std::vector<std::unique_ptr<ConversionJob>> more;
    more.push_back(MakeJob("R.RAF", SideJob(100), ""));
    g.Run(std::move(more));
    EXPECT_EQ(g.sink.LinesOf("R.RAF"), (std::vector<Line>{{": Canceled.\n", kLogCanceled}}));
}

TEST(JobLines, PostSaveStepsAndTheirFailures) {
    Fixture f;
    // On Linux EACCES is 13 and EPERM is 1, the numbers that appear as (err=13) and (err=1) in the
    // warnings below.
    f.files.timesResult = EACCES;
    f.files.readOnlyResult = EPERM;
    // The saved "file" must exist for the date step: the fake conversion writes nothing, so use
    // real paths that exist.
    TempDir dir;
    const fs::path source = dir / "saved1.RAF";
    // Quotes in the output name check that the open-with request passes the path as it is.
    const fs::path output = dir / "saved1 \"x\".dng";
    std::FILE* a = std::fopen(source.c_str(), "w");
    std::FILE* b = std::fopen(output.c_str(), "w");
    ASSERT_TRUE(a && b);
    std::fclose(a);
    std::fclose(b);
    ConversionOptions all;
    all.preserveOriginalFileDate = all.lockOutputFile = all.openWithApp = true;
    all.openWithAppPath = L"/opt/viewer/bin/view";
    ConversionOptions noProgram = all;
    noProgram.openWithAppPath = L"";
    ConversionOptions notExecutable = all;
    notExecutable.openWithAppPath = L"/etc/passwd";
    std::vector<std::unique_ptr<ConversionJob>> jobs;
    // saved2 and saved3 share saved1's output path, but their own sources are never created.
    jobs.push_back(MakeJob(source, all, output, true));
    jobs.push_back(MakeJob(dir / "saved2.RAF", noProgram, output));
    jobs.push_back(MakeJob(dir / "saved3.RAF", notExecutable, output));
    f.Run(std::move(jobs));

    const Line saving{": Saving...\n", kLogStage};
    EXPECT_EQ(f.sink.LinesOf("saved1.RAF"),
              (std::vector<Line>{kLoading, saving,
                                 {": WARNING: The original file date could not be copied to the saved file (err=13).\n",
                                  kLogNotice},
                                 {": WARNING: The saved file could not be made read-only (err=1).\n", kLogNotice}}));
    // The source of saved2 and saved3 does not exist: no date copy for them.
    EXPECT_EQ(f.files.timesCalls.load(), 1);
    EXPECT_EQ(f.files.readOnlyCalls.load(), 3);
    const Line skipped{": WARNING: Open with skipped, the application path is empty or not executable.\n", kLogNotice};
    EXPECT_EQ(f.sink.LinesOf("saved2.RAF").back(), skipped);
    EXPECT_EQ(f.sink.LinesOf("saved3.RAF").back(), skipped);
    // One request, as an argument vector: no quoting, the quote in the name stays a character.
    EXPECT_EQ(f.sink.OpenWith(), (std::vector<std::vector<std::string>>{{"/opt/viewer/bin/view", output.string()}}));
    // Post-save notices are not failures.
    for (const JobOutcome& o : f.sink.Outcomes()) EXPECT_FALSE(o.failed) << o.source;
}

TEST(JobLines, OverwrittenOutputCopiesOnlyTheCreationTime) {
    for (const bool overwrite : {false, true}) {
        Fixture f;
        TempDir dir;
        const fs::path source = dir / "saved.RAF";
        std::fclose(std::fopen(source.c_str(), "w"));
        std::fclose(std::fopen((dir / "out.dng").c_str(), "w"));
        ConversionOptions o;
        o.preserveOriginalFileDate = true;
        std::vector<std::unique_ptr<ConversionJob>> jobs;
        jobs.push_back(MakeJob(source, o, dir / "out.dng", overwrite));
        f.Run(std::move(jobs));
        EXPECT_EQ(f.files.timesCalls.load(), 1);
        // A new output gets all times copied (flag false). An overwritten one gets the creation
        // time only (flag true).
        EXPECT_EQ(f.files.lastCreationOnly.load(), overwrite);
    }
}

TEST(JobLines, PowerRequestPerJob) {
    struct Case {
        bool create, set;
        int cleared;
    } cases[] = {{true, true, 2}, {true, false, 0}, {false, false, 0}};
    for (const Case& c : cases) {
        Fixture f;
        f.power.createSucceeds = c.create;
        f.power.setSucceeds = c.set;
        std::vector<std::unique_ptr<ConversionJob>> jobs;
        jobs.push_back(MakeJob("saved1.RAF"));
        jobs.push_back(MakeJob("saved2.RAF"));
        f.Run(std::move(jobs));
        // The jobs run whatever the request did.
        EXPECT_EQ(f.sink.LinesOf("saved2.RAF").size(), 2u);
        EXPECT_EQ(f.power.created.load(), c.create ? 2 : 0);
        // closed counts FakeRequest destructors, so it checks that every request created was also
        // destroyed.
        EXPECT_EQ(f.power.closed.load(), c.create ? 2 : 0);
        EXPECT_EQ(f.power.cleared.load(), c.cleared);
        if (c.create) {
            EXPECT_EQ(f.power.lastReason, "Vantorel Quillmark is processing images.");
        }
    }
}

// Every fixed text the worker posts, written out word for word: the tests above find most of them
// through the worker, some only by their start.
TEST(JobLines, TextsWordForWord) {
    struct Case {
        std::string text;
        const char* want;
    } cases[] = {
        {joblines::kLoading, ": Loading RAW image...\n"},
        {joblines::kCanceled, ": Canceled.\n"},
        {joblines::kPreviewSaved + joblines::TotalSeconds(2.5), ": Success. Preview JPEG saved. (2.50s total).\n"},
        {joblines::kHdrSaved + joblines::TotalSeconds(61.0), ": Success. HDR-RAF frames saved. (61.00s total).\n"},
        {joblines::kNotHdr, ": Original RAF is not in HDR-RAF format, skipped.\n"},
        {joblines::kPowerReason, "Vantorel Quillmark is processing images."},
        {joblines::ErrorLine(-1030), ": ERROR: Unsupported model or file format (err=-1030).\n"},
        {joblines::ErrorLine(-1), ": ERROR: Memory error, could not allocate required memory buffer (err=-1).\n"},
        {joblines::ErrorLine(-9110), ": ERROR: Unknown error occurred while processing (err=-9110).\n"},
        {joblines::ErrorLine(19711),
         ": ERROR: File save failed. Check disk space, permissions and ensure save to location exists (err=19711).\n"},
        {joblines::PreviewFailedLine(-470),
         ": ERROR: JPEG preview could not be saved. Check disk space, permissions and ensure save to location exists "
         "(err=-470).\n"},
        {joblines::HdrFailedLine(-370),
         ": ERROR: HDR-RAF frames could not be parsed or saved. Check disk space, permissions and ensure save to "
         "location exists (err=-370).\n"},
    };
    // Each std::string is compared with a C string, so the test checks text content and ignores
    // the pointer.
    for (const Case& c : cases) EXPECT_EQ(c.text, c.want);
}
