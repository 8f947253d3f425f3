// Worker traffic batching, the worker count, help links, the saved state's file, and the signal
// watcher.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ShellLogic.h"
#include "SignalWatcher.h"

namespace fs = std::filesystem;

// PushLine and PushProgress return true only for the first push since the last drain, the one that
// must wake the consumer.
TEST(WorkerTrafficBatchTest, ABurstWakesOnceAndKeepsItsOrder) {
    WorkerTrafficBatch batch;
    EXPECT_TRUE(batch.PushLine("a\n", 0));
    EXPECT_FALSE(batch.PushProgress());
    EXPECT_FALSE(batch.PushLine("b\n", 3));
    const auto drained = batch.Drain();
    ASSERT_EQ(drained.lines.size(), 2u);
    EXPECT_EQ(drained.lines[0], std::make_pair(std::string("a\n"), 0));
    EXPECT_EQ(drained.lines[1], std::make_pair(std::string("b\n"), 3));
    // Progress is a single flag merged into the batch, not a count.
    EXPECT_TRUE(drained.progress);
    // After a drain the next push wakes again, and nothing is delivered twice.
    EXPECT_TRUE(batch.PushProgress());
    const auto next = batch.Drain();
    EXPECT_TRUE(next.lines.empty());
    EXPECT_TRUE(next.progress);
    // A drain with nothing pushed since reports no progress, so the flag is cleared by each drain.
    EXPECT_FALSE(batch.Drain().progress);
}

TEST(WorkerTrafficBatchTest, LinesOfManyWorkersAllArriveEachWorkerInOrder) {
    WorkerTrafficBatch batch;
    constexpr int kWorkers = 4, kLines = 2000;
    std::atomic<int> wakes{0};
    std::vector<std::pair<std::string, int32_t>> got;
    std::atomic<bool> done{false};
    // Only this thread appends to got until it is joined, so the vector needs no lock.
    std::thread gui([&] {
        while (!done.load()) {
            auto d = batch.Drain();
            got.insert(got.end(), d.lines.begin(), d.lines.end());
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kLines; ++i)
                if (batch.PushLine(std::to_string(i), w)) ++wakes;
        });
    for (auto& t : workers) t.join();
    done = true;
    gui.join();
    // Lines pushed after the consumer's last drain but before done was seen are collected here.
    auto rest = batch.Drain();
    got.insert(got.end(), rest.lines.begin(), rest.lines.end());
    ASSERT_EQ(got.size(), size_t{kWorkers * kLines});
    std::vector<int> next(kWorkers, 0);
    // Each worker's lines must arrive as 0, 1, 2… in the order it pushed them; lines from
    // different workers may interleave in any order.
    for (const auto& [text, worker] : got) EXPECT_EQ(text, std::to_string(next[worker]++));
    EXPECT_LE(wakes.load(), kWorkers * kLines);
}

TEST(ShellLogicTest, WorkerCount) {
    struct Case {
        bool oneByOne;
        uint32_t cores;
        int workers;
    } const cases[] = {{true, 8, 1}, {false, 8, 8}, {false, 1, 1}, {false, 0, 1}, {false, 2, 2}, {true, 1, 1}};
    for (const Case& c : cases) EXPECT_EQ(WorkerCountFor(c.oneByOne, c.cores), c.workers) << c.oneByOne << " " << c.cores;
}

TEST(ShellLogicTest, WebLinksAreHttpAndHttpsInLowerCaseOnly) {
    struct Case {
        const char* href;
        bool web;
    } const cases[] = {{"http://example.org/", true}, {"https://example.org/a", true}, {"HTTPS://example.org", false},
                       {"Http://example.org", false}, {"options.html", false}, {"ftp://x", false},
                       {"https:", false},             {"", false}};
    // Upper-case or mixed-case schemes, other schemes, relative names and a bare "https:" are all
    // rejected.
    for (const Case& c : cases) EXPECT_EQ(IsWebLink(c.href), c.web) << c.href;
}

TEST(ShellLogicTest, SavedStateFileStates) {
    // The process id keeps concurrent test runs from sharing the directory.
    const fs::path dir = fs::temp_directory_path() / ("qm-shell-" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder.vqmp");
    std::ofstream(dir / "good.vqmp") << "x";
    // The temporary stream creates the file and closes it at once, leaving it empty.
    std::ofstream(dir / "empty.vqmp");
    // The link points at a path that is never created, so it dangles.
    fs::create_symlink(dir / "nowhere", dir / "dangling.vqmp");
    struct Case {
        const char* name;
        SavedStateFile state;
    } const cases[] = {{"missing.vqmp", SavedStateFile::kMissing},
                       {"good.vqmp", SavedStateFile::kReadable},
                       {"empty.vqmp", SavedStateFile::kUnreadable},
                       {"folder.vqmp", SavedStateFile::kUnreadable},
                       {"dangling.vqmp", SavedStateFile::kMissing}};
    // A dangling link counts as missing, while an empty file or a folder exists but counts as
    // unreadable.
    for (const Case& c : cases) EXPECT_EQ(CheckSavedStateFile(dir / c.name), c.state) << c.name;
    fs::remove_all(dir);
}

TEST(SignalWatcherTest, SignalsReachTheCallbackOnItsThreadAndHandlersAreRestored) {
    std::atomic<int> last{0}, count{0};
    std::thread::id caller;
    {
        SignalWatcher watcher([&](int sig) {
            caller = std::this_thread::get_id();
            last = sig;
            ++count;
        });
        ASSERT_TRUE(watcher.Active());
        for (int sig : {SIGTERM, SIGINT}) {
            const int before = count.load();
            // std::raise sends the signal to this thread, but the callback runs elsewhere, so the
            // test polls up to 500 times at 2 ms, about one second, for the count to change.
            std::raise(sig);
            for (int i = 0; i < 500 && count.load() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(last.load(), sig);
        }
        // The recorded thread id shows the callback ran on a thread other than the test's.
        EXPECT_NE(caller, std::this_thread::get_id());
    }
    struct sigaction now {};
    // With a null new action, sigaction only reports the current one; once the watcher's scope has
    // ended, SIGTERM must be back to its default disposition.
    sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}
