// File intake against temporary trees: folder walks, save-to folders, type checks, sequence
// numbers and the Lightroom hand-over.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "FileIntake.h"
#include "IntakeTestKit.h"

namespace {

namespace fs = std::filesystem;
using intake::IntakeJob;
using intaketest::TempTree;

// Collects what the callbacks report during one intake: queued jobs and messages in the order they
// arrive, the intermediates asked about before being replaced, and how many times the counter was
// flushed.
struct IntakeRun {
    std::vector<IntakeJob> jobs;
    std::vector<std::string> messages;
    std::vector<fs::path> asked;
    int flushes = 0;
};

// Wires every callback into a fresh IntakeRun and runs intake::OpenFiles once. The number source
// takes from the caller's counter, so a test can read counter.Peek() afterwards to see how many
// numbers were used. The answer is what every overwrite question gets; it defaults to false, a
// refusal.
IntakeRun Intake(const intake::IntakeSettings& settings, naming::SequenceCounter& counter,
                 const std::vector<fs::path>& paths, bool checkTypes, int32_t rootDirCount,
                 bool answer = false) {
    IntakeRun run;
    intake::IntakeCallbacks cb;
    // Jobs are kept in queue order, so comparisons through Sources() also check that order.
    cb.queue = [&](IntakeJob&& job) { run.jobs.push_back(std::move(job)); };
    cb.message = [&](const std::string& text) { run.messages.push_back(text); };
    // Only the first path (the intermediate) is recorded; the second argument is ignored.
    cb.confirmOverwrite = [&](const fs::path& intermediate, const fs::path&) {
        run.asked.push_back(intermediate);
        return answer;
    };
    cb.flushCounter = [&] { ++run.flushes; };
    // Each call takes one number. With SequenceCounter(7, 2), the calls give 7, 9, 11 in turn.
    intake::OpenFiles(settings, [&counter] { return counter.Take(); }, paths, checkTypes, rootDirCount, cb);
    return run;
}

// Gives the source path of each queued job, in queue order.
std::vector<fs::path> Sources(const IntakeRun& run) {
    std::vector<fs::path> out;
    for (const IntakeJob& j : run.jobs) out.push_back(j.source);
    return out;
}

// A walk must take regular files with a RAF extension in any case, hidden ones included. It must
// skip other types, a file merely named "raf" and a folder named "folder.RAF". Every link, to a
// folder or a file, must be reported as skipped and never entered.
TEST(FolderWalkTest, FindsRafInAnyCaseNeverFollowsLinks) {
    TempTree t;
    const fs::path root = t.Folder("shoot");
    t.File("shoot/a.RAF");
    t.File("shoot/b.raf");
    t.File("shoot/c.Raf");
    t.File("shoot/.hidden.RAF");
    t.File("shoot/notes.txt");
    t.File("shoot/x.jpg");
    t.File("shoot/sub/d.RAF");
    t.File("shoot/sub/deep/e.raf");
    t.File("shoot/sub/deep/raf");  // no extension
    t.Folder("shoot/folder.RAF");
    t.File("elsewhere/outside.RAF");
    // A link from the root to itself: a walk that followed links would never end.
    fs::create_directory_symlink(root, root / "loop");
    fs::create_directory_symlink(root / "sub", root / "sub/deep/up");
    fs::create_directory_symlink(t / "elsewhere", root / "out");
    // A file link to a RAF: it must land in skipped even though its target is also listed
    // directly.
    fs::create_symlink(root / "a.RAF", root / "link.RAF");

    const intake::FolderWalk walk = intake::CollectRafFiles(root);
    EXPECT_EQ(walk.rafFiles,
              (std::vector<fs::path>{root / ".hidden.RAF", root / "a.RAF", root / "b.raf", root / "c.Raf",
                                     root / "sub/d.RAF", root / "sub/deep/e.raf"}));
    // A sorted copy, since only which links were skipped is checked, not the walk order.
    std::vector<fs::path> skipped = walk.skipped;
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped,
              (std::vector<fs::path>{root / "link.RAF", root / "loop", root / "out", root / "sub/deep/up"}));

    // The command line's folder items: RAF files directly inside, no hidden files, links or subfolders.
    const std::vector<fs::path> items =
        intake::ExpandCommandLineItems({root, t / "missing.RAF", root / "sub/d.RAF"});
    // The folder gives its direct RAF files in place. A named file is kept as named even when it
    // does not exist, and so is a file that lives in a subfolder.
    EXPECT_EQ(items, (std::vector<fs::path>{root / "a.RAF", root / "b.raf", root / "c.Raf", t / "missing.RAF",
                                            root / "sub/d.RAF"}));
}

// One rule for the window's and the converter's command lines: what a folder gives, and a file
// named more than once (any spelling, a link, through its folder) taken once, where first met.
TEST(FolderWalkTest, CommandLineItemsTakeEachFileOnce) {
    // Each case below gathers its items on its own, so duplicates are only looked for within one
    // list.
    TempTree t;
    const fs::path d = t.Folder("d");
    const fs::path a = t.File("d/a.RAF"), b = t.File("d/b.raf");
    t.File("d/.hidden.RAF");
    t.File("d/notes.txt");
    t.Folder("d/sub.RAF");
    t.File("elsewhere/far.RAF");
    fs::create_symlink(a, d / "link-to-a.RAF");
    fs::create_symlink(t / "elsewhere/far.RAF", d / "link-far.RAF");
    fs::create_hard_link(b, t / "hard-b.RAF");
    // A second spelling of a; only its lexical form differs.
    const fs::path dotted = t / "d/../d/./a.RAF";
    struct Case {
        const char* what;
        std::vector<fs::path> items;
        std::vector<fs::path> files;
    };
    // The first spelling met is the one kept. In "a hard link and its folder", hard-b comes first,
    // so the folder adds only a, because b is the same file. A missing path has no file to
    // compare, yet t/d/../gone.RAF is still dropped as a spelling of t/gone.RAF.
    const Case cases[] = {
        {"a folder: no hidden file, no link, no subfolder, no other type", {d}, {a, b}},
        {"a hidden file named on its own is taken", {d / ".hidden.RAF"}, {d / ".hidden.RAF"}},
        {"a link named on its own is taken", {d / "link-far.RAF"}, {d / "link-far.RAF"}},
        {"the same file twice", {a, a}, {a}},
        {"two spellings", {a, dotted}, {a}},
        {"a link and its target", {d / "link-to-a.RAF", a}, {d / "link-to-a.RAF"}},
        {"a hard link and its folder", {t / "hard-b.RAF", d}, {t / "hard-b.RAF", a}},
        {"a folder and a file of it", {d, dotted}, {a, b}},
        {"the folder twice", {d, t / "d/"}, {a, b}},
        {"a missing file twice", {t / "gone.RAF", t / "d/../gone.RAF"}, {t / "gone.RAF"}},
    };
    for (const Case& c : cases) {
        // Names the case in any failure reported inside the loop.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(intake::GatherCommandLineItems(c.items).files, c.files);
    }
    // A folder that gives nothing is told, with what it holds, each time it is named.
    const intake::GatheredItems empty =
        intake::GatherCommandLineItems({t / "d/sub.RAF", t.Folder("e"), t / "e/."});
    EXPECT_TRUE(empty.files.empty());
    EXPECT_EQ(empty.notes, (std::vector<std::string>{
                               "no RAF file in the folder " + (t / "d/sub.RAF").string() + " (it holds 0 other files and 0 folders)",
                               "no RAF file in the folder " + (t / "e").string() + " (it holds 0 other files and 0 folders)",
                               "no RAF file in the folder " + (t / "e/.").string() + " (it holds 0 other files and 0 folders)"}));
}

// A second start may name one big folder tens of thousands of times: it is listed once, not once
// a copy (which runs far past the limit below), and a stop ends the work at once.
TEST(FolderWalkTest, AFolderNamedAgainIsListedOnce) {
    TempTree t;
    const fs::path big = t.Folder("big");
    // 2000 other files make each listing of the folder slow, so listing it once per mention would
    // pass the 20-second limit.
    for (int i = 0; i < 2000; ++i) t.File("big/note" + std::to_string(i) + ".txt");
    const fs::path raf = t.File("big/a.RAF");
    // 30000 mentions of the same folder, then a dot spelling of it and a link to it. All of them
    // together must yield the one RAF inside.
    std::vector<fs::path> items(30000, big);
    items.push_back(t / "big/.");
    fs::create_directory_symlink(big, t / "link");
    items.push_back(t / "link");

    // The stop flag is read by the gathering task through a pointer, so it can be raised from this
    // thread.
    std::atomic<bool> stop{false};
    auto gathered =
        std::async(std::launch::async, [&] { return intake::GatherCommandLineItems(items, &stop); });
    // Waits at most 20 seconds, so a slow gather shows up as a failure rather than a hung run.
    const bool done = gathered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Raised whatever the outcome, so a gather still running ends at once and get() below returns
    // soon.
    stop = true;
    EXPECT_TRUE(done) << "the folder is listed again for each time it is named";
    EXPECT_EQ(gathered.get().files, std::vector<fs::path>{raf});

    // With stop already raised, nothing is gathered, not even a file named directly: the flag is
    // honoured before any item is taken.
    EXPECT_TRUE(intake::GatherCommandLineItems({big, raf}, &stop).files.empty());
}

TEST(FileIntakeTest, OutputFolders) {
    TempTree t;
    const fs::path src = t.File("Photos/Trip/Day1/DSCF0001.RAF");
    const fs::path out = t.Folder("Out");
    // The depth counts the named folders in the path without its root. The ASSERT below checks
    // this: the Day1 folder, one level deeper, has exactly depth + 1 parts.
    const int32_t depth = intake::FolderDepth(t / "Photos/Trip");
    const std::vector<std::string> chain = [&] {
        std::vector<std::string> names;
        for (const fs::path& part : (t / "Photos/Trip/Day1").relative_path()) names.push_back(part.string());
        return names;
    }();
    // The output path when the whole source folder chain is preserved under out, which a
    // rootDirCount of 0 asks for.
    fs::path fullChain = out;
    for (const std::string& n : chain) fullChain /= n;
    ASSERT_EQ(depth + 1, static_cast<int32_t>(chain.size()));

    // SaveToOptions reads as {location, subfolder name, chosen folder, preserve}. Location 0 is
    // beside the source, 1 a subfolder there, 2 the chosen folder; any other value falls back to
    // beside. A rootDirCount above 0 drops that many leading folders of the source path before the
    // rest is kept, and -1 keeps none of them.
    struct Case {
        const char* what;
        intake::SaveToOptions saveTo;
        int32_t rootDirCount;
        fs::path source;
        fs::path folder;
    };
    const fs::path day = src.parent_path();
    const Case cases[] = {
        {"beside the source", {0, "Sub", out, true}, 0, src, day},
        {"subfolder", {1, "VantorelExports", out, true}, 0, src, day / "VantorelExports"},
        {"chosen folder", {2, "", out, false}, 0, src, out},
        {"preserved below the chosen source folder", {2, "", out, true}, depth, src, out / "Day1"},
        {"preserved, drop", {2, "", out, true}, -1, src, out},
        {"preserved, command line: whole chain", {2, "", out, true}, 0, src, fullChain},
        {"preserved, dot-dot in the source path",
         {2, "", out, true},
         depth,
         t / "Photos/Trip/x/../Day1/DSCF0001.RAF",
         out / "Day1"},
        {"location 7 falls back to beside", {7, "Sub", out, true}, 0, src, day},
        {"location -1 falls back to beside", {-1, "Sub", out, true}, 0, src, day},
    };
    for (const Case& c : cases) {
        // A fresh counter for each case, so one case's numbers cannot shift another's names.
        naming::SequenceCounter counter;
        // Type checks are off, so the source file is not inspected and the default naming gives
        // just the stem plus ".dng".
        const IntakeRun run =
            Intake({naming::NamingOptions{}, c.saveTo}, counter, {c.source}, false, c.rootDirCount);
        ASSERT_EQ(run.jobs.size(), 1u) << c.what;
        EXPECT_EQ(run.jobs[0].output, c.folder / "DSCF0001.dng") << c.what;
        EXPECT_FALSE(run.jobs[0].overwrite) << c.what;
        // The output folder must exist as soon as intake returns, before any conversion.
        EXPECT_TRUE(fs::is_directory(c.folder)) << c.what << ": created at intake";
        EXPECT_TRUE(run.messages.empty()) << c.what;
    }
}

// Save to Folder settings that cannot take any file are refused for the whole intake, said once,
// before a number is taken or a folder made: the files never land beside their sources instead.
TEST(FileIntakeTest, UnusableSaveToSettingsQueueNoFileAndAreSaidOnce) {
    // Bad settings must stop the whole intake before anything is done: no job, one message, no
    // number taken, no flush, nothing made.
    TempTree t;
    const fs::path a = t.File("in/one.RAF"), b = t.File("in/two.RAF");
    // A regular file where the chosen folder should be; it counts as a missing folder.
    const fs::path file = t.File("out-file", "not a folder");
    const struct {
        const char* what;
        intake::SaveToOptions saveTo;
        std::string problem;
    } cases[] = {
        {"missing folder", {2, "", t / "gone", false}, "the output folder \"" + (t / "gone").string() + "\" does not exist"},
        {"no folder chosen", {2, "", {}, false}, "the output folder \"\" does not exist"},
        {"a file as the folder", {2, "", file, true}, "the output folder \"" + file.string() + "\" does not exist"},
        {"subfolder ..", {1, "..", {}, false}, "the subfolder name \"..\" cannot be used"},
        {"subfolder ../x", {1, "../x", {}, false}, "the subfolder name \"../x\" cannot be used"},
        {"absolute subfolder", {1, "/tmp/x", {}, false}, "the subfolder name \"/tmp/x\" cannot be used"},
        {"subfolder .", {1, ".", {}, false}, "the subfolder name \".\" cannot be used"},
        {"empty subfolder", {1, "", {}, false}, "the subfolder name \"\" cannot be used"},
        {"subfolder with a colon", {1, "a:b", {}, false}, "the subfolder name \"a:b\" cannot be used"},
        // Shown whole, control bytes escaped as in names.
        {"subfolder with NUL", {1, std::string("a\0b", 3), {}, false},
         "the subfolder name \"a\\x00b\" cannot be used"},
        {"subfolder with ESC", {1, "\x1B[2J/x\n", {}, false},
         "the subfolder name \"\\x1B[2J/x\\x0A\" cannot be used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(intake::SaveToProblem(c.saveTo).find(c.problem), std::string::npos) << intake::SaveToProblem(c.saveTo);
        // Starts at 1 and steps by 1, so Peek() staying at 1 proves that no number was taken.
        naming::SequenceCounter counter(1, 1);
        const IntakeRun run = Intake({naming::NamingOptions{}, c.saveTo}, counter, {a, b}, false, -1);
        EXPECT_TRUE(run.jobs.empty());
        ASSERT_EQ(run.messages.size(), 1u);
        EXPECT_NE(run.messages[0].find(c.problem), std::string::npos) << run.messages[0];
        EXPECT_EQ(counter.Peek(), 1);
        EXPECT_EQ(run.flushes, 0);
        // Lists "in" after the intake: only the two sources may be there, so no subfolder such as
        // ".." or "../x" was created next to them.
        std::vector<fs::path> in;
        for (const auto& e : fs::directory_iterator(t / "in")) in.push_back(e.path());
        std::sort(in.begin(), in.end());
        EXPECT_EQ(in, (std::vector<fs::path>{a, b}));
    }
    // Usable settings say nothing.
    for (const intake::SaveToOptions& fine : {intake::SaveToOptions{0, "..", t / "gone", false},
                                              intake::SaveToOptions{1, "Sub", t / "gone", false},
                                              intake::SaveToOptions{2, "..", t / "in", false}})
        EXPECT_EQ(intake::SaveToProblem(fine), "");
}

TEST(FileIntakeTest, OutputFolderFailuresAreReportedPerFileInOneSummary) {
    TempTree t;
    const fs::path a = t.File("in/a/one.RAF"), b = t.File("in/b/two.RAF"), c = t.File("in/c/three.RAF");
    t.Folder("out");
    // A file named "b" in out blocks the folder that preserving would make for in/b. The folders
    // for a and c can still be made.
    t.File("out/b", "a file where a folder should be");
    naming::SequenceCounter counter(1, 1);
    const intake::SaveToOptions preserve{2, "", t / "out", true};
    // Drops the leading folders up to and including "in", so a, b and c go to out/a, out/b and
    // out/c.
    const int32_t depth = intake::FolderDepth(t / "in");
    IntakeRun run = Intake({naming::NamingOptions{}, preserve}, counter, {a, b, c}, false, depth);
    // Only b fails, and the others are still queued in their order.
    EXPECT_EQ(Sources(run), (std::vector<fs::path>{a, c}));
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_NE(run.messages[0].find(b.string()), std::string::npos) << run.messages[0];
    // The cause on the line after, as for the other file errors.
    EXPECT_NE(run.messages[0].find(b.string() + ": unable to create the output folder \"" + (t / "out/b").string() +
                                   "\"\ncannot create " + (t / "out/b").string() + ": "),
              std::string::npos)
        << run.messages[0];
    // a and c took 1 and 2, so the next number is 3; b took none.
    EXPECT_EQ(counter.Peek(), 3) << "a file not queued takes no number";

    // A chosen folder that is gone is caught at intake, not at the save.
    const intake::SaveToOptions gone{2, "", t / "gone", false};
    // This gone folder is found per file here; both files appear in the single summary message.
    run = Intake({naming::NamingOptions{}, gone}, counter, {a, c}, false, -1);
    EXPECT_TRUE(run.jobs.empty());
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_NE(run.messages[0].find(a.string()), std::string::npos);
    EXPECT_NE(run.messages[0].find(c.string()), std::string::npos);
    EXPECT_NE(run.messages[0].find("does not exist"), std::string::npos);

    // A subfolder that cannot be made (a file holds its name).
    t.File("in/a/VantorelExports", "");
    run = Intake({naming::NamingOptions{}, {1, "VantorelExports", {}, false}}, counter, {a}, false, -1);
    EXPECT_TRUE(run.jobs.empty());
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_NE(run.messages[0].find("unable to create the output folder \"" + (t / "in/a/VantorelExports").string() +
                                   "\"\ncannot create " + (t / "in/a/VantorelExports").string() + ": File exists"),
              std::string::npos)
        << run.messages[0];
}

// With type checks on, the RAFs and a link to a RAF are queued and the rest is not.
TEST(FileIntakeTest, TypeChecksAndOneSummaryForUnsupportedFiles) {
    TempTree t;
    const fs::path a = t.File("d/a.RAF"), b = t.File("d/b.raf");
    const fs::path jpg = t.File("d/x.jpg"), png = t.File("d/y.PNG");
    const fs::path xmp = t.File("d/a.xmp"), txt = t.File("d/readme.TXT");
    fs::create_symlink(a, t / "d/alias.RAF");
    naming::SequenceCounter counter;
    const std::vector<fs::path> paths{a,   xmp, jpg, t / "d",          t / "d/missing.RAF",
                                      png, txt, b,   t / "d/alias.RAF"};
    // An empty settings object means the default naming and the default save-to location.
    IntakeRun run = Intake({}, counter, paths, true, -1);
    EXPECT_EQ(Sources(run), (std::vector<fs::path>{a, b, t / "d/alias.RAF"}));
    ASSERT_EQ(run.messages.size(), 1u);
    const std::string& m = run.messages[0];
    // A rfind at position 0 only matches at the very start, so this checks that the message begins
    // with the unsupported-type text.
    EXPECT_EQ(m.rfind(intake::kMsgUnsupportedType, 0), 0u) << m;
    EXPECT_NE(m.find(jpg.string()), std::string::npos);
    EXPECT_NE(m.find(png.string()), std::string::npos);
    // The .xmp file is not named in the summary, unlike jpg and png.
    EXPECT_EQ(m.find(xmp.string()), std::string::npos);

    // Without type checks every path is taken as a RAF, even one that does not exist.
    run = Intake({}, counter, {t / "d/missing.RAF"}, false, -1);
    ASSERT_EQ(run.jobs.size(), 1u);
    EXPECT_EQ(run.jobs[0].output, t / "d/missing.dng");
}

TEST(FileIntakeTest, SequenceNumbersInListOrderAndDateSpots) {
    TempTree t;
    const fs::path a = t.File("DSCF0001.RAF"), b = t.File("DSCF0002.RAF"), c = t.File("DSCF0003.RAF");
    // A tiff named like an external edit of DSCF0001. With answer true, it is queued as a
    // hand-over that replaces the file itself.
    const fs::path edit = t.File("DSCF0001-Edit.tif", "II*\0");
    intake::IntakeSettings s;
    s.naming.part2 = "_";
    s.naming.part3 = "Sequence Number";
    s.naming.part4 = "-Shot Date";
    s.naming.sequenceDigits = 4;
    std::vector<int64_t> stored;
    // Counts from 7 in steps of 2. The callback gets the next value after each take: 9 after 7, 11
    // after 9, 13 after 11.
    naming::SequenceCounter counter(7, 2, [&](int64_t next) { stored.push_back(next); });
    const IntakeRun run = Intake(s, counter, {a, edit, b, c}, true, -1, true);
    ASSERT_EQ(run.jobs.size(), 4u);
    EXPECT_EQ(run.jobs[0].output.filename(), "DSCF0001_0007-Shot Date.dng");
    EXPECT_EQ(run.jobs[1].output, edit) << "a hand-over takes no number";
    EXPECT_EQ(run.jobs[2].output.filename(), "DSCF0002_0009-Shot Date.dng");
    EXPECT_EQ(run.jobs[3].output.filename(), "DSCF0003_0011-Shot Date.dng");
    // The date token stays in the name as text, and its spot gives the offset where it starts. In
    // "DSCF0003_0011-Shot Date", the stem, the "_", the 4 digits and the "-" take 14 characters,
    // so "Shot Date" starts at offset 14.
    EXPECT_EQ(run.jobs[3].dateSpots, (std::vector<naming::TokenSpot>{{14, naming::DateToken::kShotDate}}));
    EXPECT_EQ(stored, (std::vector<int64_t>{9, 11, 13}));
    // One flush for the whole intake, not one per number.
    EXPECT_EQ(run.flushes, 1);
    EXPECT_EQ(Intake(s, counter, {edit}, true, -1, true).flushes, 0)
        << "no number given out, nothing to flush";
}

// Lightroom hand-over: placeholders and intermediates found by name.
std::string Placeholder(const std::string& master) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<masterRawFilePath>" + master +
           "</masterRawFilePath>\n";
}

TEST(FileIntakeTest, LightroomHandOver) {
    const std::string tiff("II*\0\x08\0\0\0", 8), dng("MM\0*\0\0\0\x08", 8);
    // Whether the intermediate is queued, with or without a question first, or refused after a No,
    // or reported with one of two messages.
    enum Outcome { kQueuedNoQuestion, kQueuedAfterYes, kAskedNo, kPlaceholderMessage, kNotFoundMessage };
    struct Case {
        const char* what;
        std::string intermediate;  // name inside the folder "lr"
        std::string content;       // "@MASTER@" stands for the folder's absolute path
        Outcome outcome;
        std::string master;  // expected master, relative to the tree
    };
    // A real placeholder padded with a long comment. It is too large to be read as a placeholder,
    // so the name search and the question apply instead.
    const std::string bigPlaceholder =
        "<masterRawFilePath>@MASTER@/DSCF0001.RAF</masterRawFilePath><!--" + std::string(70000, 'x') + "-->";
    const Case cases[] = {
        {"placeholder, absolute master", "DSCF0001-VantorelEdit.dng", Placeholder("@MASTER@/DSCF0001.RAF"),
         kQueuedNoQuestion, "lr/DSCF0001.RAF"},
        {"placeholder, relative master", "other.tif", Placeholder("../raws/DSCF0009.raf"), kQueuedNoQuestion,
         "raws/DSCF0009.raf"},
        {"placeholder with byte-order mark and blanks", "x.tiff",
         "\xEF\xBB\xBF \r\n" + Placeholder("@MASTER@/DSCF0001.RAF"), kQueuedNoQuestion, "lr/DSCF0001.RAF"},
        {"placeholder, entities decoded", "y.dng", Placeholder("@MASTER@/A&amp;B.RAF"), kQueuedNoQuestion,
         "lr/A&B.RAF"},
        {"placeholder, jpg master finds the RAF", "z.dng", Placeholder("@MASTER@/DSCF0001.JPG"),
         kQueuedNoQuestion, "lr/DSCF0001.RAF"},
        {"placeholder, jpeg master finds the raf", "z.dng", Placeholder("@MASTER@/lower.jpeg"),
         kQueuedNoQuestion, "lr/lower.raf"},
        {"placeholder, missing master even with a RAF by name", "DSCF0001.dng",
         Placeholder("@MASTER@/gone.RAF"), kPlaceholderMessage, ""},
        {"placeholder, master not a RAF", "DSCF0001.dng", Placeholder("@MASTER@/notes.txt"),
         kPlaceholderMessage, ""},
        {"placeholder, master a folder", "DSCF0001.dng", Placeholder("@MASTER@/folder.RAF"),
         kPlaceholderMessage, ""},
        {"placeholder, master with a NUL reference", "DSCF0001.dng",
         Placeholder("@MASTER@/DSCF0001.RAF&#0;.jpg"), kPlaceholderMessage, ""},
        {"placeholder, empty master", "DSCF0001.dng", Placeholder(""), kPlaceholderMessage, ""},
        // Not placeholders: the name search, and a question before a real file is replaced.
        {"placeholder too large to read", "DSCF0001-Edit.dng", bigPlaceholder, kQueuedAfterYes,
         "lr/DSCF0001.RAF"},
        {"XML without the element", "DSCF0001-Edit.tif", "<other>@MASTER@/x.RAF</other>", kQueuedAfterYes,
         "lr/DSCF0001.RAF"},
        {"element below the top level", "DSCF0001-Edit.tif",
         "<a><masterRawFilePath>@MASTER@/x.RAF</masterRawFilePath></a>", kQueuedAfterYes, "lr/DSCF0001.RAF"},
        {"a real DNG named as ours is asked about", "DSCF0001-VantorelEdit.dng", dng, kQueuedAfterYes,
         "lr/DSCF0001.RAF"},
        {"TIFF external edit", "DSCF0001-Edit.tif", tiff, kQueuedAfterYes, "lr/DSCF0001.RAF"},
        {"answer No", "DSCF0001-Edit.tif", tiff, kAskedNo, ""},
        {"lower-case raf by name", "lower_2.tiff", tiff, kQueuedAfterYes, "lr/lower.raf"},
        {"copy number in brackets", "DSCF0001 (2).dng", dng, kQueuedAfterYes, "lr/DSCF0001.RAF"},
        {"last dash", "DSCF0001-a-b.dng", dng, kQueuedAfterYes, "lr/DSCF0001.RAF"},
        {"no RAF by name", "Nothing-Edit.tif", tiff, kNotFoundMessage, ""},
        {"a leading dash is not a separator", "-DSCF0001.tif", tiff, kNotFoundMessage, ""},
    };
    // Each case gets its own tree, so the files written by one case cannot affect another.
    for (const Case& c : cases) {
        TempTree t;
        t.File("lr/DSCF0001.RAF");
        t.File("lr/lower.raf");
        t.File("lr/A&B.RAF");
        t.File("lr/notes.txt");
        t.Folder("lr/folder.RAF");
        t.File("raws/DSCF0009.raf");
        std::string content = c.content;
        // Puts the absolute path of the lr folder in place of every "@MASTER@"; 8 is the marker's
        // length.
        for (size_t at = content.find("@MASTER@"); at != std::string::npos; at = content.find("@MASTER@"))
            content.replace(at, 8, (t / "lr").string());
        const fs::path intermediate = t.File("lr/" + c.intermediate, content);

        naming::SequenceCounter counter(1, 1);
        // Every question is answered Yes, except in the case that checks a No.
        const IntakeRun run = Intake({}, counter, {intermediate}, true, -1, c.outcome != kAskedNo);
        const bool queued = c.outcome == kQueuedNoQuestion || c.outcome == kQueuedAfterYes;
        ASSERT_EQ(run.jobs.size(), queued ? 1u : 0u) << c.what;
        if (queued) {
            // The paths are compared as files, because a master may be reached by another
            // spelling, such as "../raws" from the lr folder.
            EXPECT_TRUE(fs::equivalent(run.jobs[0].source, t / c.master))
                << c.what << ": " << run.jobs[0].source;
            // A hand-over writes over the intermediate itself, so overwrite is set and no date
            // spots are kept.
            EXPECT_EQ(run.jobs[0].output, intermediate) << c.what;
            EXPECT_TRUE(run.jobs[0].overwrite) << c.what;
            EXPECT_TRUE(run.jobs[0].dateSpots.empty()) << c.what;
        }
        const bool asked = c.outcome == kQueuedAfterYes || c.outcome == kAskedNo;
        EXPECT_EQ(run.asked.size(), asked ? 1u : 0u) << c.what;
        std::vector<std::string> messages;
        if (c.outcome == kPlaceholderMessage) messages = {intake::kMsgPlaceholderMasterMissing};
        if (c.outcome == kNotFoundMessage)
            messages = {"Unable to find the original RAF file for plug-in or external edit image named \"" +
                        intermediate.stem().string() + "\"."};
        EXPECT_EQ(run.messages, messages) << c.what;
        // No hand-over and no refusal ever takes a sequence number.
        EXPECT_EQ(counter.Peek(), 1) << c.what;
        EXPECT_EQ(intaketest::ReadAll(intermediate), content) << c.what << ": the intake never writes";
    }
}

// Only a file that starts with the exact, case-sensitive element and closes it counts as a
// placeholder. The text of the first element is returned with its entities decoded and its blanks
// kept.
TEST(PlaceholderTest, RecognisedByItsFirstBytesAndElement) {
    struct Case {
        std::string bytes;
        intake::PlaceholderParse parse;
        std::string text;
    };
    const Case cases[] = {
        {"<masterRawFilePath>/a b/c.RAF</masterRawFilePath>", intake::PlaceholderParse::kPlaceholder,
         "/a b/c.RAF"},
        {"<masterRawFilePath> /x.RAF </masterRawFilePath>", intake::PlaceholderParse::kPlaceholder,
         " /x.RAF "},
        {"<masterRawFilePath>\xC3\xA9&#x41;&lt;.RAF</masterRawFilePath><masterRawFilePath>/second</"
         "masterRawFilePath>",
         intake::PlaceholderParse::kPlaceholder,
         "\xC3\xA9"
         "A<.RAF"},
        {"<masterRawFilePath/>", intake::PlaceholderParse::kBadText, ""},
        {"<masterRawFilePath><b/>/x.RAF</masterRawFilePath>", intake::PlaceholderParse::kBadText, ""},
        {"<masterRawFilePath>/x&#x000;.RAF</masterRawFilePath>", intake::PlaceholderParse::kBadText, ""},
        {"<MasterRawFilePath>/x.RAF</MasterRawFilePath>", intake::PlaceholderParse::kNotPlaceholder, ""},
        {"<masterRawFilePath>/x.RAF", intake::PlaceholderParse::kNotPlaceholder, ""},
        {std::string("<masterRawFilePath>/x.RAF</masterRawFilePath>\0", 46),
         intake::PlaceholderParse::kNotPlaceholder, ""},
        {"x<masterRawFilePath>/x.RAF</masterRawFilePath>", intake::PlaceholderParse::kNotPlaceholder, ""},
        {std::string("II*\0", 4), intake::PlaceholderParse::kNotPlaceholder, ""},
        {"", intake::PlaceholderParse::kNotPlaceholder, ""},
    };
    for (const Case& c : cases) {
        // The text starts as "unchanged" and must end up empty whenever the result is not
        // kPlaceholder, so the parse always overwrites it.
        std::string text = "unchanged";
        EXPECT_EQ(intake::ParsePlaceholder(c.bytes.data(), c.bytes.size(), text), c.parse) << c.bytes;
        EXPECT_EQ(text, c.text) << c.bytes;
    }
}

}  // namespace
