// The stay-awake request of each job, on Linux a logind sleep inhibitor: held while the job runs
// and dropped when it ends, however it ends. logind is python3-dbusmock's logind template on a
// private bus that stands in for the system bus.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "BatchTestKit.h"

using namespace batchtest;

namespace {

// One inhibitor reduced to its four strings; the uid and pid from ListInhibitors are dropped
// because they differ from run to run.
struct Inhibitor {
    std::string what, who, why, mode;
    bool operator==(const Inhibitor&) const = default;
};

// logind's inhibitors as ListInhibitors gives them; false when the call failed.
bool ListInhibitors(std::vector<Inhibitor>* out) {
    // sd_bus_open_system honours DBUS_SYSTEM_BUS_ADDRESS, so once MockLogind has set it this
    // reaches the private bus.
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    bool ok = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "") >= 0 &&
              sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0;
    out->clear();
    while (ok) {
        const char *what, *who, *why, *mode;
        uint32_t uid, pid;
        // sd_bus_message_read returns 0 at the end of the array and a positive value for each
        // struct; only a clean end leaves the result true.
        const int r = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid);
        if (r <= 0) {
            ok = r == 0;
            break;
        }
        // The strings point into the reply, so they are copied into std::string before the reply
        // is released.
        out->push_back({what, who, why, mode});
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_flush_close_unref(bus);
    return ok;
}

// A private dbus-daemon as the system bus, with the mock logind on it.
class MockLogind {
public:
    // Starts a private bus daemon, points the system bus address at it, then runs the mock and
    // waits until it answers ListInhibitors; on failure the reason is written to why.
    bool Start(std::string* why) {
        // The forked daemon prints its address and then its pid, each on its own line.
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!out) return Fail(why, "cannot run dbus-daemon");
        char address[512] = {}, pid[32] = {};
        const bool read = std::fgets(address, sizeof address, out) && std::fgets(pid, sizeof pid, out);
        ::pclose(out);
        if (!read) return Fail(why, "dbus-daemon gave no address");
        // atoi gives 0 for unparsable text, and the destructor only kills a positive pid.
        m_BusPid = std::atoi(pid);
        std::string text = address;
        while (!text.empty() && text.back() == '\n') text.pop_back();
        // The variable stays set for this object's lifetime, so the engine's own connections and
        // the forked mock, which inherits it, all use the private bus.
        m_Env = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", text);

        // The child silences its output and runs the mock; 127 is its exit status if exec fails.
        m_MockPid = ::fork();
        if (m_MockPid == 0) {
            std::freopen("/dev/null", "w", stdout);
            std::freopen("/dev/null", "w", stderr);
            ::execl("/usr/bin/python3", "python3", "-m", "dbusmock", "--template", "logind", nullptr);
            ::_exit(127);
        }
        if (m_MockPid < 0) return Fail(why, "cannot start the mock");
        std::vector<Inhibitor> none;
        // Polls up to 600 times 50 ms, 30 s in all, until ListInhibitors succeeds, which shows the
        // mock is answering on the bus.
        for (int i = 0; i < 600; ++i) {
            if (ListInhibitors(&none)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return Fail(why, "the mock logind did not come up on the private bus");
    }

    // The mock is killed and reaped; the daemon forked itself off, so it is only signalled.
    ~MockLogind() {
        if (m_MockPid > 0) {
            ::kill(m_MockPid, SIGTERM);
            ::waitpid(m_MockPid, nullptr, 0);
        }
        if (m_BusPid > 0) ::kill(m_BusPid, SIGTERM);
    }

    // The inhibitors once they settle on `count` (the mock drops one when it sees its pipe close).
    std::vector<Inhibitor> WaitFor(size_t count) {
        std::vector<Inhibitor> now;
        for (int i = 0; i < 200; ++i) {
            if (ListInhibitors(&now) && now.size() == count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return now;
    }

private:
    static bool Fail(std::string* why, const char* text) {
        *why = text;
        return false;
    }
    pid_t m_BusPid = -1, m_MockPid = -1;
    std::unique_ptr<ScopedEnv> m_Env;
};

// Exit status 0 only when python3 can import dbusmock.
bool HaveDbusmock() { return std::system("/usr/bin/python3 -c 'import dbusmock' >/dev/null 2>&1") == 0; }

// One worker (the system's requests unless given others) whose conversion ends as its source is named:
// "saved", "failed" (-1030), "thrown" (an exception inside the conversion) or "cancelled"; each records the
// inhibitors it sees.
struct Jobs {
    RecordingSink sink;
    std::mutex lock;
    std::map<std::string, std::vector<Inhibitor>> seen;
    std::unique_ptr<BatchEngine> engine;

    explicit Jobs(MockLogind* logind, platform::PowerRequests* power = nullptr) {
        BatchServices services;
        services.power = power;
        // A no-op sleep so any retry delay in the engine costs no time.
        services.sleep = [](int) {};
        services.convert = [this, logind](const ConversionOptions&, const std::wstring& source, std::wstring& output,
                                          bool, RawImageContext&, std::unique_ptr<ToneCurveLut>&,
                                          const PipelineCallbacks& cb, std::string*) {
            // The stem of "saved.RAF" is "saved", which chooses how the conversion ends.
            const std::string name = std::filesystem::path(source).stem().string();
            std::vector<Inhibitor> now;
            // Without a logind the list stays empty and the bus is never touched.
            if (logind) ListInhibitors(&now);
            {
                std::lock_guard<std::mutex> l(lock);
                seen[name] = now;
            }
            cb.postLine(": Loading RAW image...\n", kLogStage);
            if (name == "failed") return -1030;
            if (name == "thrown") throw std::runtime_error("thrown by a stage");
            if (name == "cancelled") {
                engine->CancelAllJobs();
                // After CancelAllJobs the job is no longer alive, so this returns 0.
                return cb.isAlive() ? -1 : 0;
            }
            cb.postLine(": Saving...\n", kLogStage);
            // The conversion succeeds only when beforeSave accepts the output.
            return cb.beforeSave(output) ? 0 : -1;
        };
        engine = std::make_unique<BatchEngine>(sink, services);
        // One worker runs the jobs one at a time, so each job sees only its own inhibitor.
        engine->StartWorkers(1);
    }
    void Run(const std::string& name) {
        engine->AddJob(MakeJob(name + ".RAF"));
        engine->WaitForIdle();
    }
};

}  // namespace

TEST(PowerInhibitor, HeldWhileEachJobRunsAndDroppedHoweverItEnds) {
    if (!HaveDbusmock()) GTEST_SKIP() << "python3-dbusmock is not installed (Debian package python3-dbusmock)";
    MockLogind logind;
    std::string why;
    ASSERT_TRUE(logind.Start(&why)) << why;
    const Inhibitor held{"sleep", "Vantorel Quillmark", "Vantorel Quillmark is processing images.", "block"};
    Jobs jobs(&logind);
    for (const char* name : {"saved", "failed", "thrown", "cancelled"}) {
        jobs.Run(name);
        // While each job converted, logind held exactly one inhibitor with these fields.
        EXPECT_EQ(jobs.seen[name], std::vector<Inhibitor>{held}) << name;
        // The mock drops an inhibitor only once it sees the pipe close, so the count is polled
        // down to zero after each job.
        EXPECT_TRUE(logind.WaitFor(0).empty()) << name << ": the inhibitor outlived its job";
    }
    // The saved job's last line is its own stage line, with nothing after it about the power
    // request.
    EXPECT_EQ(jobs.sink.LinesOf("saved.RAF").back(), (Line{": Saving...\n", kLogStage}));
}

TEST(PowerInhibitor, WithoutASystemBusTheJobRunsAllTheSame) {
    // An address with no socket behind it, so connecting fails at once.
    ScopedEnv noBus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quillmark-test-bus");
    Jobs jobs(nullptr);
    jobs.Run("saved");
    const std::vector<JobOutcome> outcomes = jobs.sink.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].failed);
    EXPECT_EQ(jobs.sink.LinesOf("saved.RAF").back(), (Line{": Saving...\n", kLogStage}));
}

TEST(PowerInhibitor, ASilentSystemBusHoldsNoJobUp) {
    // The bus takes the connection and never answers, not even to authenticate.
    SilentBus bus;
    Jobs jobs(nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (const char* name : {"saved", "failed", "thrown"})
        jobs.engine->AddJob(MakeJob(std::string(name) + ".RAF"));
    jobs.engine->WaitForIdle();
    // Each job used to wait 90 s for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(jobs.sink.Outcomes().size(), 3u);
    EXPECT_EQ(jobs.sink.LinesOf("saved.RAF").back(), (Line{": Saving...\n", kLogStage}));
    // Once a request went unanswered, the next jobs leave the bus alone.
    EXPECT_EQ(bus.Connections(), 1);
}

TEST(PowerInhibitor, CancelAndStopEndTheWaitForASilentBus) {
    for (const bool stop : {false, true}) {
        SilentBus bus;
        platform::BusTimes times;
        // A ten-minute deadline, so only the cancel or the stop can end the wait within the 20 s
        // bound below.
        times.deadline = std::chrono::minutes(10);
        auto power = platform::MakeSystemPowerRequests(times);
        Jobs jobs(nullptr, power.get());
        jobs.engine->AddJob(MakeJob("saved.RAF"));
        // The job's request must already be waiting on the silent bus before the cancel or stop is
        // issued.
        ASSERT_TRUE(bus.WaitForConnections(1)) << stop;
        const auto start = std::chrono::steady_clock::now();
        if (stop) {
            jobs.engine->StopAllThreads();
        } else {
            jobs.engine->CancelAllJobs();
            jobs.engine->WaitForIdle();
        }
        // sd-bus alone gives up on the bus after 90 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << stop;
        // The job went on without the request and ended.
        EXPECT_EQ(jobs.sink.Outcomes().size(), 1u) << stop;
    }
}

// The clock is the local now, moved by each step; with a 60 s quiet time, requests at 0, 0 and 59
// s share the first connection, the one at 61 s connects again, 91 s falls within that quiet time,
// and 122 s is past 121 s, so it makes the third.
TEST(PowerInhibitor, ASilentBusIsLeftAloneForAWhileAfterARequestTimedOut) {
    SilentBus bus;
    auto now = std::chrono::steady_clock::now();
    platform::BusTimes times;
    times.deadline = std::chrono::milliseconds(100);
    times.quiet = std::chrono::seconds(60);
    times.now = [&now] { return now; };
    auto power = platform::MakeSystemPowerRequests(times);
    struct Step {
        int secondsLater;
        int connections;  // made so far
    } steps[] = {{0, 1}, {0, 1}, {59, 1}, {2, 2}, {30, 2}, {31, 3}};
    for (const Step& step : steps) {
        now += std::chrono::seconds(step.secondsLater);
        auto request = power->Create("Vantorel Quillmark is processing images.");
        ASSERT_NE(request, nullptr);
        // Every call fails, whether its request timed out or skipped the bus during the quiet
        // time.
        EXPECT_FALSE(request->SetSystemRequired(nullptr));
        EXPECT_EQ(bus.Connections(), step.connections) << step.secondsLater;
    }
}
