// A queued run killed in the middle (SIGKILL, no clean-up) and resumed by a
// new process: nothing that has audio is synthesised again, and no task the
// service already holds is submitted again.
//
// The killed run is this test binary started again with a filter that picks
// the child test below; the fake service lives in the parent.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "dubbing/async_run.hpp"
#include "dubbing_run_kit.hpp"

extern char** environ;

namespace tavro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kChildEnv = "TAVRO_QUEUED_RUN_CHILD";

// Runs only when started by the parent test: the queued run it will kill.
TEST(QueuedRunChild, RunsTheBatchUntilKilled) {
    const char* spec = std::getenv(kChildEnv);
    if (spec == nullptr) GTEST_SKIP() << "started by QueuedRunRestart only";
    // "<db path>\n<output dir>\n<endpoint>\n<batch id>"
    std::vector<std::string> parts;
    std::string rest = spec;
    for (std::size_t nl; (nl = rest.find('\n')) != std::string::npos; rest.erase(0, nl + 1))
        parts.push_back(rest.substr(0, nl));
    parts.push_back(rest);
    ASSERT_EQ(parts.size(), 4u);

    auto db = Database::open(parts[0]);
    ASSERT_TRUE(db);
    AppHandle app;
    app.state = std::make_shared<AppState>();
    app.state->output_dir = parts[1];
    app.state->db = std::make_shared<PoisonableMutex<Database>>(std::move(*db));
    RunSeams seams = RunSeams::defaults();
    seams.sleep = [](std::chrono::milliseconds) { std::this_thread::sleep_for(5ms); };
    seams.find_ffmpeg = [] { return std::optional<fs::path>("/usr/bin/ffmpeg"); };
    (void)run_batch_async(run_params_for(app, parts[3], parts[2], true, 3), seams);
    FAIL() << "the parent should have killed this run";
}

TEST(QueuedRunRestart, AKilledRunResumesWithoutRepeatingWork) {
    RunKit kit;
    std::vector<SeedTask> seeds;
    for (int i = 1; i <= 10; ++i) {
        SeedTask seed;
        seed.text = fmt::format("第{}句。", i);
        seeds.push_back(seed);
    }
    const auto id = kit.seed_batch(seeds);

    // Park the child inside a status query once three tasks have their audio:
    // every write before it is committed, tasks are in flight.
    Gate parked, release;
    std::atomic<bool> parked_once{false};
    const auto hook = kit.tasks.set_hook([&](const FakeTtsRequest& r) {
        if (r.kind != "status" || kit.tasks.downloaded_ids().size() < 3 || parked_once.exchange(true)) return;
        parked.open();
        release.wait(30s);
    });

    const std::string spec = fmt::format("{}\n{}\n{}\n{}", (kit.dir / "tavrotts_tasks.db").string(),
                                         kit.output_dir().string(), kit.endpoint(), id);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kChildEnv) + "=" + spec);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=QueuedRunChild.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    const bool reached = parked.wait(60s);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    release.open();
    ASSERT_TRUE(reached) << "the child never reached the kill point";
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto before = kit.task_rows(id);
    int with_audio = 0;
    int in_flight = 0;
    for (const auto& row : before) {
        with_audio += row.status == "done";
        in_flight += row.async_task_id.has_value();
    }
    EXPECT_GE(with_audio, 3);
    EXPECT_GE(in_flight, 1);
    const auto downloads_before = kit.tasks.downloaded_ids().size();

    ASSERT_TRUE(run_batch_async(kit.params(id, true, 3), kit.seams));
    for (const auto& seed : seeds) EXPECT_EQ(kit.tasks.submissions_of(seed.text), 1) << seed.text;
    auto downloads = kit.tasks.downloaded_ids();
    EXPECT_GT(downloads.size(), downloads_before);
    std::sort(downloads.begin(), downloads.end());
    EXPECT_EQ(std::adjacent_find(downloads.begin(), downloads.end()), downloads.end());
    const auto batch = kit.batch_row(id);
    EXPECT_EQ(batch.status, "done");
    EXPECT_EQ(text_of_wav(read_file(*batch.merged_path)),
              "第1句。第2句。第3句。第4句。第5句。第6句。第7句。第8句。第9句。第10句。");
}

}  // namespace
}  // namespace tavro::test
