// Clearing every batch: rows and the output folder, keeping the voice
// library's folders and never following links.

#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "dubbing/clear_batches.hpp"
#include "dubbing/generate_start.hpp"
#include "dubbing/latest_batch.hpp"
#include "dubbing_run_kit.hpp"

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// The batch folder holds a nested folder and a WAV. Around it sit the three voice-library folders
// with files, an empty voice_test folder, a loose file and two folder links. After clearing, only
// the three library names are left: voice_test goes like any other folder, and both links go while
// the folder they point to keeps its file.
TEST(ClearBatches, RemovesRowsAndOutputButKeepsVoiceLibraryData) {
    RunKit kit;
    SeedTask task;
    task.text = "a";
    kit.seed_batch({task}, "0123456789abcdef0123456789abcdef");
    const fs::path out = kit.output_dir();
    fs::create_directories(out / "0123456789abcdef0123456789abcdef" / "deep");
    write_file(out / "0123456789abcdef0123456789abcdef" / "0001.wav", "x");
    fs::create_directories(out / "preview_cache");
    write_file(out / "preview_cache" / "v1_abc.wav", "keep");
    fs::create_directories(out / "voice_design_drafts");
    write_file(out / "voice_design_drafts" / "d1.wav", "keep");
    fs::create_directories(out / "clone_recordings");
    write_file(out / "clone_recordings" / "rec_1.wav", "keep");
    fs::create_directories(out / "voice_test");
    write_file(out / "loose.txt", "x");
    // A link to a folder outside: the link goes, the folder and its files stay.
    fs::create_directories(kit.dir / "outside");
    write_file(kit.dir / "outside" / "precious.txt", "mine");
    fs::create_directory_symlink(kit.dir / "outside", out / "link");
    fs::create_directories(out / "nested");
    // This link sits one level down, so removing the nested folder must also not follow a link
    // that is inside it.
    fs::create_directory_symlink(kit.dir / "outside", out / "nested" / "inner_link");

    ASSERT_TRUE(clear_batches(kit.app));
    // The expected names are written in alphabetical order.
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"clone_recordings", "preview_cache", "voice_design_drafts"}));
    EXPECT_EQ(read_file(out / "preview_cache" / "v1_abc.wav"), "keep");
    EXPECT_EQ(read_file(out / "voice_design_drafts" / "d1.wav"), "keep");
    EXPECT_EQ(read_file(kit.dir / "outside" / "precious.txt"), "mine");
    // A successful answer holding no batch means the listing finds nothing left to show once the
    // rows are gone.
    const auto answer = list_latest_batch_with(kit.app, kit.endpoint(), kit.seams);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    auto db = kit.state().db->lock();
    // The rows themselves are counted too, so an empty listing cannot come only from the batch row
    // being gone.
    auto count = (*db)->prepare("SELECT COUNT(*) FROM tasks");
    ASSERT_TRUE(count->step());
    EXPECT_EQ(count->column_int(0), 0);
}

// A run would write its audio and rows again into what was cleared: the
// clearing is refused while it goes on, and once it has ended nothing of the
// batch is left.
TEST(ClearBatches, IsRefusedWhileABatchRunsAndLeavesNothingOnceItEnds) {
    // Both the synchronous and the submit-style run are checked, and SCOPED_TRACE labels each
    // failure with its mode.
    for (const bool async_mode : {false, true}) {
        SCOPED_TRACE(async_mode);
        RunKit kit;
        std::vector<SeedTask> seeds(4);
        for (std::size_t i = 0; i < seeds.size(); ++i) seeds[i].text = fmt::format("第{}句。", i + 1);
        const auto id = kit.seed_batch(seeds);
        Gate reached, go_on;
        // The hook blocks the second request of either kind until go_on opens. Opening reached
        // tells the main thread that the run is in the middle of the batch.
        const auto hook = kit.tasks.set_hook([&](const FakeTtsRequest& r) {
            if ((r.kind == "sync" || r.kind == "submit") && r.ordinal == 2) {
                reached.open();
                go_on.wait();
            }
        });
        std::expected<void, std::string> run;
        std::thread runner([&] {
            run = start_generate_with(kit.app, StartGenerateArgs{id, kit.endpoint(), async_mode, 1u}, kit.seams);
        });
        // Clearing is tried only after the runner is known to be inside the blocked request.
        ASSERT_TRUE(reached.wait());
        const auto refused = clear_batches(kit.app);
        // The gate opens before the join; otherwise the runner would stay blocked in the hook and
        // join would never return.
        go_on.open();
        runner.join();
        // The result is checked only after the join, because an ASSERT that returned early would
        // destroy a joinable std::thread, which terminates the process.
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), kClearWhileRunningText);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(kit.batch_row(id).status, "done");

        // Once the run has ended, the same clear succeeds and leaves the output folder with no
        // entries at all.
        ASSERT_TRUE(clear_batches(kit.app));
        EXPECT_TRUE(fs::is_empty(kit.output_dir()));
        const auto answer = list_latest_batch_with(kit.app, kit.endpoint(), kit.seams);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(*answer);
    }
}

// Keeping goes by name, not kind: a plain file called preview_cache stays while other entries go.
// With no output folder at all, clearing still succeeds and the folder exists afterwards.
TEST(ClearBatches, AFileNamedPreviewCacheSurvivesAndAMissingFolderIsCreated) {
    RunKit kit;
    write_file(kit.output_dir() / "preview_cache", "a plain file");
    write_file(kit.output_dir() / "other", "x");
    ASSERT_TRUE(clear_batches(kit.app));
    EXPECT_EQ(read_file(kit.output_dir() / "preview_cache"), "a plain file");
    EXPECT_FALSE(fs::exists(kit.output_dir() / "other"));

    fs::remove_all(kit.output_dir());
    ASSERT_TRUE(clear_batches(kit.app));
    EXPECT_TRUE(fs::is_directory(kit.output_dir()));
}

TEST(ClearBatches, StatementFailuresAndPoisonAreAnswered) {
    {
        RunKit kit;
        {
            // The lock is held only inside this block, so it is released before seeding and
            // clearing.
            auto db = kit.state().db->lock();
            // The trigger aborts every delete on tasks, and the trigger's text becomes the error
            // that clear_batches answers.
            ASSERT_TRUE((*db)->exec("CREATE TRIGGER keep BEFORE DELETE ON tasks BEGIN SELECT RAISE(ABORT, 'kept'); END"));
        }
        SeedTask task;
        task.text = "a";
        kit.seed_batch({task});
        write_file(kit.output_dir() / "loose", "x");
        const auto answer = clear_batches(kit.app);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "kept");
        // The loose file is still there, so a failed row deletion leaves the output folder
        // untouched.
        EXPECT_TRUE(fs::exists(kit.output_dir() / "loose"));
    }
    {
        RunKit kit;
        // With the database lock poisoned, clearing answers the poison text instead of deleting
        // anything.
        poison(kit.state().db);
        EXPECT_EQ(clear_batches(kit.app).error(), "poisoned lock: another task failed inside");
    }
}

}  // namespace
}  // namespace tavro::test
