// The window program's start-up, each case in a process of its own (quillmark_startup_case: the
// real application object, one failing step injected). A failed start shows its message, ends
// non-zero, leaves no thread, lock or socket behind and does not write the settings store; a
// good start converts a file named on its command line, logs the success line in its colour and
// closes in order. What comes before the window (the command line, forwards) waits for it and is
// taken in order, one intake at a time; a shutdown signal during a start-up box ends the start in
// order with status 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/defs.h>
#include <wx/fileconf.h>

#include "ChildProcess.h"
#include "ConfigSettingsStore.h"
#include "PresetFile.h"
#include "RafBuilder.h"

namespace fs = std::filesystem;

namespace {

const char* const kStoreName = "Vantorel Quillmark.conf";
// A message box's caption and style as the case reports them after its text.
const std::string kErrorBox = "\tVantorel Quillmark\t" + std::to_string(wxOK | wxICON_ERROR);
const std::string kWorkerFailed = "Image processing thread creation failed." + kErrorBox;

// What one case process reported, and how it ended.
struct CaseRun {
  int status = -1;
  std::vector<std::string> messages;
  std::map<std::string, std::string> facts;  // first word -> the rest of the line
  std::multimap<std::string, std::string> lines;  // every line, in order for each word
  std::vector<std::string> order;  // every line's first word, in order
  std::string Fact(const std::string& key) const {
    auto it = facts.find(key);
    return it == facts.end() ? std::string("(none)") : it->second;
  }
  std::vector<std::string> All(const std::string& key) const {
    std::vector<std::string> all;
    for (auto [it, end] = lines.equal_range(key); it != end; ++it) all.push_back(it->second);
    return all;
  }
};

// A private store and data folder per case; the runtime folder (lock and socket) is the test's.
struct CaseHome {
  fs::path root, config, data;
  explicit CaseHome(const std::string& name) {
    const char* home = std::getenv("HOME");
    root = fs::path(home ? home : "/tmp") / "startup" / name;
    fs::remove_all(root);
    config = root / "config";
    data = root / "data";
    fs::create_directories(config);
    fs::create_directories(data);
  }
  fs::path Store() const { return config / kStoreName; }
  // Under XDG_DATA_HOME, as the README says.
  fs::path UserState() const { return data / "Vantorel Quillmark" / "Presets" / "UserSettings.vqmp"; }
};

CaseRun RunCase(const std::string& name, const CaseHome& home, const std::vector<std::string>& args = {},
                const std::string& configHome = {}, const std::vector<std::string>& moreEnv = {}) {
  const fs::path report = home.root / (name + ".report");
  fs::remove(report);
  std::vector<std::string> env{"HOME=" + home.root.string(),
                               "XDG_CONFIG_HOME=" + (configHome.empty() ? home.config.string() : configHome),
                               "XDG_DATA_HOME=" + home.data.string(),
                               "QM_STARTUP_CASE=" + name,
                               "QM_STARTUP_REPORT=" + report.string(),
                               std::string("QM_STARTUP_SHOTS=") + QM_SHOTS_DIR};
  env.insert(env.end(), moreEnv.begin(), moreEnv.end());
  std::vector<std::string> argv{QM_STARTUP_CASE};
  argv.insert(argv.end(), args.begin(), args.end());

  CaseRun run;
  const pid_t pid = guitest::Spawn(argv, env);
  if (pid < 0) return run;
  // A case that hangs (a start that should have failed and did not, a box nobody answers) is
  // ended after two minutes (a store at the size limit takes the sanitizer build a while).
  run.status = guitest::WaitExit(pid, std::chrono::seconds(120));
  std::ifstream in(report);
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "message")
      run.messages.push_back(rest);
    else
      run.facts.emplace(key, rest);
    run.lines.emplace(key, rest);
    run.order.push_back(key);
  }
  return run;
}

// ASCII text as UTF-16LE with its byte-order mark.
std::string Utf16Le(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (const char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// What a start that ended before its window must leave: nothing running, no lock or socket, and
// a following start becomes the single instance.
void ExpectNothingLeft(const CaseRun& run, const CaseHome& home) {
  EXPECT_EQ(run.Fact("threads-left"), "0");
  EXPECT_EQ(run.Fact("lock-left"), "0");
  EXPECT_EQ(run.Fact("socket-left"), "0");
  EXPECT_FALSE(fs::exists(home.UserState()));

  const CaseHome next(home.root.filename().string() + "-next");
  const CaseRun following = RunCase("serve", next);
  EXPECT_EQ(following.status, 0);
  EXPECT_EQ(following.Fact("serving"), "1") << "a start after the failed one does not become the instance";
}

// A failed start also ends non-zero.
void ExpectCleanFailure(const CaseRun& run, const CaseHome& home) {
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.Fact("oninit"), "0");
  ExpectNothingLeft(run, home);
}

TEST(StartupFailureTest, XmpToolkitThatFailsOrThrowsEndsTheStartCleanly) {
  for (const char* name : {"xmp-false", "xmp-throws"}) {
    SCOPED_TRACE(name);
    const CaseHome home(name);
    const CaseRun run = RunCase(name, home);
    EXPECT_EQ(run.messages, std::vector<std::string>{"The XMP toolkit could not be initialized." + kErrorBox});
    ExpectCleanFailure(run, home);
    EXPECT_FALSE(fs::exists(home.Store()));
  }
}

// The store file would lie inside the user data folder's "Presets": the start is refused.
TEST(StartupFailureTest, StoreInsideThePresetsFolderEndsTheStartCleanly) {
  const CaseHome home("store-clash");
  const fs::path configHome = home.data / "Vantorel Quillmark" / "Presets";
  const CaseRun run = RunCase("store", home, {}, configHome.string());
  ASSERT_EQ(run.messages.size(), 1u);
  const std::string& message = run.messages[0];
  EXPECT_EQ(message.rfind("ERROR: Unable to load Vantorel Quillmark config file.\\n", 0), 0u) << message;
  EXPECT_NE(message.find((configHome / kStoreName).string()), std::string::npos) << message;
  EXPECT_NE(message.find(kErrorBox), std::string::npos) << message;
  ExpectCleanFailure(run, home);
  EXPECT_FALSE(fs::exists(configHome / kStoreName));
}

// A store that cannot be had (its folder is a regular file, the file is a folder or cannot be
// parsed, or the toolkit would choke on it): the window runs on the defaults in memory, says once
// what failed and that changes will not be kept, and writes nothing at the end, neither the store
// nor its saved state.
TEST(StartupTest, UnusableStoreRunsOnTheDefaultsAndKeepsNothing) {
  const std::string warningBox = "\tVantorel Quillmark\t" + std::to_string(wxOK | wxICON_WARNING);
  const struct {
    const char* name;
    std::function<fs::path(const CaseHome&)> make;  // gives the config folder
    std::string why;
  } cases[] = {
      {"store-file",
       [](const CaseHome& home) {
         std::ofstream(home.root / "config-file") << "";
         return home.root / "config-file";
       },
       " cannot be made"},
      {"store-folder",
       [](const CaseHome& home) {
         fs::create_directories(home.Store());
         return home.config;
       },
       " cannot be read: it is a folder"},
      {"store-noname",
       [](const CaseHome& home) {
         std::ofstream(home.Store()) << "logErrorsOnly=1\n=noname\n";
         return home.config;
       },
       " cannot be read: line 2 holds a value without a name"},
      {"store-deep",
       [](const CaseHome& home) {
         std::string name = "a";
         for (int i = 1; i < 131000; ++i) name += "/a";
         std::ofstream(home.Store()) << "[" << name << "]\n";
         return home.config;
       },
       " cannot be read: line 1 names a group more than 64 levels deep"},
      {"store-notes",
       [](const CaseHome& home) {
         std::ofstream(home.Store()) << "notes, not settings\n";
         return home.config;
       },
       " cannot be read: line 1 is not a group, a key or a comment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseHome home(c.name);
    const fs::path configHome = c.make(home);
    const fs::file_status before = fs::symlink_status(configHome / kStoreName);
    const std::string bytes = fs::is_regular_file(configHome) ? ReadAll(configHome) : ReadAll(home.Store());
    const CaseRun run = RunCase("store", home, {}, configHome.string());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.Fact("oninit"), "1");
    EXPECT_EQ(run.Fact("serving"), "1");
    ASSERT_EQ(run.messages.size(), 1u);
    const std::string& message = run.messages[0];
    EXPECT_EQ(message.rfind("ERROR: Unable to load Vantorel Quillmark config file.\\n", 0), 0u) << message;
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
    EXPECT_NE(message.find("changes will not be kept"), std::string::npos) << message;
    EXPECT_NE(message.find(warningBox), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(home.UserState()));
    EXPECT_EQ(fs::symlink_status(configHome / kStoreName).type(), before.type());
    EXPECT_EQ(fs::is_regular_file(configHome) ? ReadAll(configHome) : ReadAll(home.Store()), bytes);
  }
}

// The window's store, as it leaves it when it closes: written in UTF-8 without a mark whatever it
// was read in (each line of a file without a mark read as UTF-8 if it is, else as Latin-1),
// beside the window's own keys, with what a preset set; never with a text the store cannot carry
// (left out of the preset, which the log says), and with whatever the window takes: a later start
// and its preset still reach it. A stored text longer than the window's field stays whole. Past
// the reader's size limit, or when its replacement fails, the old file stays and the close says
// so, naming the store; a kill at the rename leaves the old store. A link stays a link, its file
// takes the save. A store that cannot take a save, plain or a link, is used and never written,
// which the start says. The program's own reader takes every file afterwards without a word.
TEST(StartupTest, TheStoreIsSavedAsItsOwnReaderTakesIt) {
  const std::string warningBox = "\tVantorel Quillmark\t" + std::to_string(wxOK | wxICON_WARNING);
  // The window's first keys (the sequence and the first name part) take it past the limit.
  const std::string nearLimit = "[dngOptions]\nmake=" + std::string(kMaxStoreFileBytes - 50, 'm') + "\n";
  // Every character four bytes in UTF-8, as many as the field holds.
  std::string faces;
  for (size_t i = 0; i < kMaxOptionTextLength; ++i) faces += "\U0001F600";
  const std::string long70k(70000, 'k');
  const std::string longStore = "[dngOptions]\nxmpKeywords=" + long70k + "\n[fileNameOptions]\npart2=" + long70k + "\n";
  // A preset of just the texts given (UTF-8), labelled as presets label their keys.
  auto preset = [](const CaseHome& home, const std::map<std::string, std::string>& texts, const char* name) {
    CborWriter map;
    map.MapHead(texts.size());
    for (const auto& [key, text] : texts) {
      std::string label = key.substr(1);
      std::replace(label.begin(), label.end(), '/', '_');
      map.Text(label);
      map.Text(text);
    }
    const fs::path file = home.root / name;
    EXPECT_TRUE(WritePresetFile(file, map.Out(), nullptr));
    return file;
  };
  using Texts = std::map<std::string, std::string>;
  using Values = std::map<std::string, std::optional<std::string>>;  // key -> UTF-8 value, or absent
  enum class Store { kPlain, kReadOnly, kLink, kLinkToReadOnly };
  const struct {
    const char* name;
    std::string stored;  // the store's bytes before the start; "-" for no store
    Store store;
    Texts preset;        // texts of a "-p" preset; none when empty
    std::optional<Texts> later;  // a second start, with a "-p" preset of these texts unless empty
    std::string inject;  // at the store's rename: "EIO" fails it, "kill" kills the process
    Values after;        // in the file afterwards
    std::string said;    // a logged error or a message, "" for none
    bool kept;           // the store file stays as it was
    std::string make;    // the make in use, "" not looked at
  } cases[] = {
      {"utf16le", Utf16Le("[dngOptions]\nmake=Foo\n"), Store::kPlain, {}, {}, "",
       {{"/dngOptions/make", "Foo"}, {"/fileNameOptions/sequenceStart", "1"}}, "", false, "Foo"},
      {"latin1", "[dngOptions]\nmake=caf\xE9\n", Store::kPlain, {{"/dngOptions/model", "\u6771\u4eac model"}}, {}, "",
       {{"/dngOptions/make", "caf\u00e9"}, {"/dngOptions/model", "\u6771\u4eac model"}}, "", false, "caf\u00e9"},
      {"latin1-comment", "# r\xE9glages\n[dngOptions]\nmake=Caf\u00e9 \u2615\n", Store::kPlain, {}, {}, "",
       {{"/dngOptions/make", "Caf\u00e9 \u2615"}}, "", false, "Caf\u00e9 \u2615"},
      {"near-limit", nearLimit, Store::kPlain, {}, {}, "", {{"/fileNameOptions/sequenceStart", std::nullopt}},
       "is not saved: it would be larger than 4194304 bytes, which no settings store reaches; the file stays as it "
       "was",
       true, ""},
      {"longest-texts", "[dngOptions]\nmake=Foo\n", Store::kPlain, {{"/dngOptions/make", faces}},
       Texts{{"/dngOptions/model", "Pro"}}, "", {{"/dngOptions/make", faces}, {"/dngOptions/model", "Pro"}}, "", false,
       ""},
      {"long-store-texts", longStore, Store::kPlain, {}, Texts{}, "",
       {{"/dngOptions/xmpKeywords", long70k}, {"/fileNameOptions/part2", long70k}}, "", false, ""},
      {"too-long-text", "-", Store::kPlain,
       {{"/dngOptions/make", std::string(kMaxOptionTextLength + 1, 'x')}, {"/dngOptions/model", "Pro"}}, {}, "",
       {{"/dngOptions/make", std::nullopt}, {"/dngOptions/model", "Pro"}}, "", false, ""},
      {"nul-text", "[dngOptions]\nmodel=Bar\n", Store::kPlain, {{"/dngOptions/model", std::string("m\0n", 3)}}, {}, "",
       {{"/dngOptions/model", "Bar"}, {"/fileNameOptions/sequenceStart", "1"}}, "", false, ""},
      {"rename-fails", "[dngOptions]\nmake=Foo\n", Store::kPlain, {}, {}, "EIO", {},
       "is not saved: cannot replace the file: Input/output error; the file stays as it was", true, "Foo"},
      {"killed-at-rename", "[dngOptions]\nmake=Foo\n", Store::kPlain, {}, {}, "kill", {}, "", true, ""},
      {"read-only", "[dngOptions]\nmake=Foo\n", Store::kReadOnly, {}, {}, "", {},
       "cannot be saved: it is read-only.\\nIts options are in use; changes will not be kept." + warningBox, true,
       "Foo"},
      {"link", "[dngOptions]\nmake=Foo\n", Store::kLink, {}, {}, "",
       {{"/dngOptions/make", "Foo"}, {"/fileNameOptions/sequenceStart", "1"}}, "", false, "Foo"},
      {"link-read-only", "[dngOptions]\nmake=Foo\n", Store::kLinkToReadOnly, {}, {}, "", {},
       ", which is read-only.\\nIts options are in use; changes will not be kept." + warningBox, true, "Foo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseHome home(std::string("saved-") + c.name);
    const bool link = c.store == Store::kLink || c.store == Store::kLinkToReadOnly;
    const fs::path file = link ? home.root / "dotfiles" / "quillmark.conf" : home.Store();
    fs::create_directories(file.parent_path());
    if (c.stored != "-") std::ofstream(file, std::ios::binary) << c.stored;
    if (link) fs::create_symlink(file, home.Store());
    if (c.store != Store::kPlain)
      fs::permissions(file, c.store == Store::kLink ? fs::perms(0640) : fs::perms(0444));
    const std::vector<std::string> args = c.preset.empty()
                                              ? std::vector<std::string>{}
                                              : std::vector<std::string>{"-p", preset(home, c.preset, "given.vqmp").string()};
    const CaseRun run = RunCase("serve", home, args, {}, {"QM_STARTUP_STORE_RENAME=" + c.inject});
    EXPECT_EQ(run.status, c.inject == "kill" ? 128 + SIGKILL : 0);
    std::vector<std::string> said = run.All("logerror");
    said.insert(said.end(), run.messages.begin(), run.messages.end());
    if (c.later) {
      const std::vector<std::string> laterArgs =
          c.later->empty() ? std::vector<std::string>{}
                           : std::vector<std::string>{"-p", preset(home, *c.later, "later.vqmp").string()};
      const CaseRun again = RunCase("serve", home, laterArgs);
      EXPECT_EQ(again.status, 0);
      said.insert(said.end(), again.messages.begin(), again.messages.end());
      for (const std::string& line : again.All("logerror")) said.push_back(line);
    }
    if (c.said.empty()) {
      EXPECT_TRUE(said.empty()) << said.front();
    } else {
      EXPECT_EQ(said.size(), 1u) << ::testing::PrintToString(said);
      EXPECT_NE(said.empty() ? std::string::npos : said[0].find(c.said), std::string::npos) << ::testing::PrintToString(said);
    }
    if (!c.make.empty()) {
      EXPECT_EQ(run.Fact("make"), c.make);
    }
    if (!run.All("logerror").empty()) {
      // Said as the window closes, with its other errors, not after it has gone.
      const auto said = std::find(run.order.begin(), run.order.end(), "logerror");
      EXPECT_LT(said, std::find(run.order.begin(), run.order.end(), "window-gone"));
    }
    EXPECT_EQ(fs::is_symlink(home.Store()), link);
    if (c.kept) {
      EXPECT_EQ(fs::exists(file), c.stored != "-");
      EXPECT_TRUE(ReadAll(file) == (c.stored == "-" ? "" : c.stored)) << "the store file changed";
    }
    if (c.store != Store::kPlain) {
      EXPECT_EQ(fs::status(file).permissions(), c.store == Store::kLink ? fs::perms(0640) : fs::perms(0444));
    }
    if (c.store == Store::kReadOnly || c.store == Store::kLinkToReadOnly) {
      EXPECT_FALSE(fs::exists(home.UserState())) << "a read-only store keeps nothing of the session";
    }
    if (!fs::exists(file)) continue;
    const std::string bytes = ReadAll(file);
    if (!c.kept) {
      EXPECT_NE(bytes.rfind("\xEF\xBB\xBF", 0), 0u) << "a byte-order mark";
    }
    std::string why;
    const std::unique_ptr<wxFileConfig> read = ParseUserStoreBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), &why);
    if (!read) {
      ADD_FAILURE() << "the reader refuses the store: " << why;
      continue;
    }
    for (const auto& [key, expected] : c.after) {
      wxString value;
      const bool there = read->Read(wxString::FromUTF8(key), &value);
      EXPECT_TRUE((there ? std::optional<std::string>(value.utf8_string()) : std::nullopt) == expected) << key;
    }
  }
}

// One worker per core is asked for; the first starts, the others cannot.
TEST(StartupFailureTest, WorkersThatCannotStartEndTheStartCleanly) {
  const CaseHome home("workers");
  const std::string stored = "batchImagesOneByOne=0\nlogErrorsOnly=1\n";
  std::ofstream(home.Store()) << stored;
  const auto before = fs::last_write_time(home.Store());
  const CaseRun run = RunCase("workers", home);
  const int tried = std::atoi(run.Fact("workers-tried").c_str());
  if (tried < 2) GTEST_SKIP() << "this machine runs one worker only (one core or little memory)";
  EXPECT_EQ(run.messages, std::vector<std::string>(static_cast<size_t>(tried - 1), kWorkerFailed));
  ExpectCleanFailure(run, home);
  EXPECT_EQ(ReadAll(home.Store()), stored);
  EXPECT_EQ(fs::last_write_time(home.Store()), before);
}

// With one-by-one processing (the default) the only worker fails: one box, no window.
TEST(StartupFailureTest, TheOnlyWorkerThatCannotStartEndsTheStartCleanly) {
  const CaseHome home("one-worker");
  const CaseRun run = RunCase("workers-none", home);
  EXPECT_EQ(run.Fact("workers-tried"), "1");
  EXPECT_EQ(run.messages, std::vector<std::string>{kWorkerFailed});
  ExpectCleanFailure(run, home);
  EXPECT_FALSE(fs::exists(home.Store()));
}

// SIGTERM while a box of the start is up (a failure's, or the unusable store's warning): the box
// ends with its cancel answer, no other opens, and the start ends in order with status 0, the
// store as it was.
TEST(StartupTest, ShutdownSignalDuringAStartupBoxEndsTheStartInOrder) {
  const struct {
    const char* name;
    const char* kind;
    std::function<fs::path(const CaseHome&)> make;  // gives the config folder
  } cases[] = {
      {"signal-xmp", "xmp-false", [](const CaseHome& home) { return home.config; }},
      {"signal-worker", "workers-none", [](const CaseHome& home) { return home.config; }},
      {"signal-store-warning", "store",
       [](const CaseHome& home) {
         std::ofstream(home.Store()) << "[rawOptions]\n=noname\n";
         return home.config;
       }},
      {"signal-store-error", "store",
       [](const CaseHome& home) { return home.data / "Vantorel Quillmark" / "Presets"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CaseHome home(c.name);
    const fs::path configHome = c.make(home);
    const fs::path store = configHome / kStoreName;
    const bool stored = fs::exists(store);
    const std::string bytes = ReadAll(store);
    const CaseRun run = RunCase(c.kind, home, {}, configHome.string(), {"QM_STARTUP_SIGNAL=1"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.All("box"), std::vector<std::string>{"cancel"});
    EXPECT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.Fact("stopped"), "1");
    ExpectNothingLeft(run, home);
    EXPECT_EQ(fs::exists(store), stored);
    EXPECT_EQ(ReadAll(store), bytes);
  }
}

TEST(StartupTest, ConvertsAFileAndLogsTheSuccessLineInItsColourThenClosesInOrder) {
  const CaseHome home("convert");
  const fs::path images = home.root / "images";
  fs::create_directories(images);
  const fs::path raf = images / "DSCF0001.RAF";
  ASSERT_TRUE(rafkit::WriteRaf(raf.string(), rafkit::XT3Like(true)));
  const CaseRun run = RunCase("convert", home, {raf.string()});

  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.messages.empty()) << run.messages.front();
  EXPECT_EQ(run.Fact("timeout"), "(none)");
  const std::string log = run.Fact("log");
  const std::string success = "[T1] DSCF0001.RAF: Success. Saved to \"" + (images / "DSCF0001.dng").string() + "\" (";
  EXPECT_NE(log.find(success), std::string::npos) << log;
  EXPECT_EQ(run.Fact("success-colour"), "1");
  EXPECT_GT(fs::file_size(images / "DSCF0001.dng"), 0u);
  // Closed in order: the store and the user's saved state written.
  EXPECT_TRUE(fs::exists(home.Store()));
  EXPECT_TRUE(fs::exists(home.UserState()));
}

// The unusable store's warning box runs the queued calls of the command line and a forward taken
// just before it: they wait for the window and are then taken in the order they came, the
// launch preset (lower-case names) before the files.
TEST(StartupTest, WhatComesDuringAStartupBoxIsTakenOnceTheWindowIsUp) {
  const CaseHome home("early-intake");
  std::ofstream(home.Store()) << "[rawOptions]\n=noname\n";
  const fs::path images = home.root / "images";
  fs::create_directories(images);
  for (const char* name : {"C.RAF", "D.RAF"})
    ASSERT_TRUE(rafkit::WriteRaf((images / name).string(), rafkit::XT3Like(true)));
  MemorySettingsStore lower;
  lower.WriteInt("/fileNameOptions/caseFormat", 2);
  const fs::path preset = home.root / "lower.vqmp";
  ASSERT_TRUE(WritePresetFile(preset, EncodePreset(lower, L"", {}, 3), nullptr));

  const CaseRun run = RunCase("convert", home, {"-p", preset.string(), (images / "C.RAF").string()}, {},
                              {"QM_STARTUP_FORWARD=" + (images / "D.RAF").string(), "QM_STARTUP_SHOTS="});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.Fact("forward"), "taken");
  EXPECT_EQ(run.Fact("timeout"), "(none)");
  EXPECT_EQ(run.messages.size(), 1u);
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(images)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"C.RAF", "D.RAF", "c.dng", "d.dng"}));
}

// Two forwards taken together: the second one's intake waits until the first one's question has
// been answered, instead of opening its own inside it.
TEST(StartupTest, ForwardsTakenTogetherAskOneAfterTheOther) {
  const CaseHome home("two-forwards");
  const fs::path a = home.root / "a.pdf", b = home.root / "b.pdf";
  std::ofstream(a) << "not an image";
  std::ofstream(b) << "not an image";
  const CaseRun run = RunCase("serve", home, {}, {}, {"QM_STARTUP_FORWARD=" + a.string() + "\n" + b.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.All("forward"), (std::vector<std::string>{"taken", "taken"}));
  const std::vector<std::string> shown = run.All("files-message");
  ASSERT_EQ(shown.size(), 2u);
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].rfind("1 ", 0), 0u) << "opened inside another dialog: " << shown[i];
    EXPECT_NE(shown[i].find((i == 0 ? a : b).filename().string()), std::string::npos) << shown[i];
  }
}

// A "-p" file that cannot be read is said at launch, as one that holds no preset is.
TEST(StartupTest, LaunchPresetThatCannotBeReadIsSaid) {
  const CaseHome home("launch-preset");
  const fs::path missing = home.root / "missing.vqmp";
  const CaseRun run = RunCase("serve", home, {"-p", missing.string()});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.All("logerror"),
            (std::vector<std::string>{"ERROR: Unable to load Vantorel Quillmark config file.\\n",
                                      "cannot read " + missing.string() + ": No such file or directory"}));
}

}  // namespace
