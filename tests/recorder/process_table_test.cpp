// Process families: /proc parsing, root processes, capture candidates, and
// the "app" entries built from playback streams.

#include <gtest/gtest.h>

#include <map>
#include <unistd.h>

#include "recorder/app_sources.hpp"
#include "recorder/process_table.hpp"

namespace tavro {
namespace {

// One row of the fake table: the parent id and the executable stem, which may be unreadable.
struct FakeProcess {
    ProcessId parent = 0;
    std::optional<std::string> stem;
};

// ProcessTable over a fixed map: an unknown pid gives nullopt for both parent and stem, while a
// known pid without a stem gives nullopt only for stem.
class FakeTable final : public ProcessTable {
public:
    explicit FakeTable(std::map<ProcessId, FakeProcess> processes) : processes_(std::move(processes)) {}
    std::optional<ProcessId> parent(ProcessId pid) const override {
        const auto it = processes_.find(pid);
        if (it == processes_.end()) return std::nullopt;
        return it->second.parent;
    }
    std::optional<std::string> stem(ProcessId pid) const override {
        const auto it = processes_.find(pid);
        if (it == processes_.end()) return std::nullopt;
        return it->second.stem;
    }

private:
    std::map<ProcessId, FakeProcess> processes_;
};

// The parent is read from the second field after the last ')', so parentheses or spaces inside the
// command name don't shift it; a missing or non-numeric field yields nullopt.
TEST(ProcessTable, StatParentIsTheSecondFieldAfterTheLastParenthesis) {
    struct Case {
        const char* text;
        std::optional<ProcessId> parent;
    };
    const Case cases[] = {
        {"1234 (pacat) S 99 1234 1234 0 -1", 99},
        {"77 (a) (b) R 5 77", 5},
        {"8 (we ird) ) (x) S 4242 8 8", 4242},
        {"9 (sh) S 0 0", 0},
        {"9 (sh) S", std::nullopt},
        {"9 (sh) S x1 0", std::nullopt},
        {"no parenthesis 1 2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_stat_parent(c.text), c.parent) << c.text;
}

// The stem drops the text from the last dot on, unless that dot is the first character, as in a
// hidden name.
TEST(ProcessTable, ImageStems) {
    EXPECT_EQ(image_stem("pacat"), "pacat");
    EXPECT_EQ(image_stem("firefox.bin"), "firefox");
    EXPECT_EQ(image_stem("a.b.c"), "a.b");
    EXPECT_EQ(image_stem(".hidden"), ".hidden");
    EXPECT_EQ(image_stem(".hidden.x"), ".hidden");
}

// Runs against the live /proc entry of this test process, so the expected stem is the test
// binary's own name; pid 0 has no entry.
TEST(ProcessTable, TheRunningSystemIsReadFromProc) {
    const ProcFsTable table;
    const auto self = static_cast<ProcessId>(::getpid());
    EXPECT_EQ(table.parent(self), static_cast<ProcessId>(::getppid()));
    EXPECT_EQ(table.stem(self), "recorder_tests");
    EXPECT_EQ(table.parent(0), std::nullopt);
}

TEST(ProcessTable, RootProcesses) {
    // 1 init; 10 Player -> 11 player -> 12 PLAYER (case-different stems group);
    // 20 shell -> 21 tool; 30 loops to itself; 40 has no readable name.
    const FakeTable table({{1, {0, "init"}},
                           {10, {1, "Player"}},
                           {11, {10, "player"}},
                           {12, {11, "PLAYER"}},
                           {20, {1, "shell"}},
                           {21, {20, "tool"}},
                           {30, {30, "loop"}},
                           {40, {10, std::nullopt}}});
    // The climb continues while the parent's stem matches case-insensitively: 12 → 11 → 10, and
    // init differs, so 10 is the root; a process that is its own parent, has no stem or has no
    // entry is its own root.
    EXPECT_EQ(resolve_root_process(table, 12), 10u);
    EXPECT_EQ(resolve_root_process(table, 21), 21u);
    EXPECT_EQ(resolve_root_process(table, 30), 30u);
    EXPECT_EQ(resolve_root_process(table, 40), 40u);
    EXPECT_EQ(resolve_root_process(table, 999), 999u);
}

TEST(ProcessTable, TheRootClimbStopsAfter24Steps) {
    std::map<ProcessId, FakeProcess> chain;
    for (ProcessId pid = 100; pid <= 130; ++pid) chain[pid] = {pid - 1, "worker"};
    chain[99] = {0, "worker"};
    const FakeTable table(chain);
    // Every link in 99..130 shares the stem, so only the step limit ends the climb: 130 − 24 =
    // 106; from 110 the climb reaches 99 in 11 steps and stops because parent 0 is not in the
    // table.
    EXPECT_EQ(resolve_root_process(table, 130), 106u);
    EXPECT_EQ(resolve_root_process(table, 110), 99u);
}

TEST(ProcessTable, CaptureCandidates) {
    // Here 8's parent 7 shares its stem but 6 does not, so 7 is the root, and 5 is a further
    // same-named ancestor above 6.
    const FakeTable table({{1, {0, "init"}},
                           {5, {1, "app"}},
                           {6, {5, "helper"}},
                           {7, {6, "app"}},
                           {8, {7, "app"}},
                           {50, {1, "solo"}},
                           {70, {1, "Tool"}},
                           {71, {70, "tool"}},
                           {72, {71, "tool"}}});
    // The root is itself: one candidate.
    EXPECT_EQ(capture_candidates(table, 50), (std::vector<ProcessId>{50}));
    // A child of a same-named parent: root first, then the process; a
    // same-named ancestor beyond a differently named parent comes last.
    EXPECT_EQ(capture_candidates(table, 8), (std::vector<ProcessId>{7, 8, 5}));
    // Case-different names group under the root but are not appended on the way up.
    EXPECT_EQ(capture_candidates(table, 72), (std::vector<ProcessId>{70, 72}));
}

// Membership asks whether the first pid is the second or has it as an ancestor; an unknown pid
// belongs to no tree.
TEST(ProcessTable, ProcessTreeMembership) {
    const FakeTable table({{1, {0, "init"}}, {5, {1, "a"}}, {6, {5, "b"}}, {7, {6, "c"}}});
    EXPECT_TRUE(is_in_process_tree(table, 7, 5));
    EXPECT_TRUE(is_in_process_tree(table, 5, 5));
    EXPECT_FALSE(is_in_process_tree(table, 5, 7));
    EXPECT_FALSE(is_in_process_tree(table, 42, 5));
}

// Streams are grouped under the root process of their pid, and each group becomes one app:<root>
// entry, so pid 31 lands under app:30.
TEST(AppSources, EntriesAreMergedByRootNamedAndSorted) {
    const FakeTable table({{1, {0, "init"}},
                           {10, {1, "player"}},
                           {11, {10, "player"}},
                           {20, {1, "browser"}},
                           {30, {1, "Synth"}},
                           {31, {30, "synth"}},
                           {40, {1, std::nullopt}},
                           {45, {1, std::nullopt}},
                           {50, {1, "zeta"}},
                           {60, {1, "quiet"}}});
    // The argument order differs from the aggregate's field order, which takes pid, event flag,
    // active flag and then name.
    const auto stream = [](std::optional<ProcessId> pid, bool active, std::optional<std::string> name,
                           bool event = false) { return PlaybackStream{pid, event, active, std::move(name)}; };
    const std::vector<PlaybackStream> streams = {
        // parent and child of one program: one entry under the parent; the active one names it
        stream(11, false, "Old name"),
        stream(10, true, "Music Player"),
        stream(11, false, "Later inactive"),
        // a resource reference is not a name: the root's executable is used
        stream(20, true, "@icon-ref"),
        // case-different executables group under one root
        stream(31, true, "Synth voice"),
        // a stream without a name does not replace a named one
        stream(40, true, "Tone"),
        stream(40, true, std::nullopt),
        // no name and no readable executable
        stream(45, true, "   "),
        // inactive only
        stream(60, false, "Quiet"),
        // event sounds and streams without a process are never listed
        stream(50, true, "bell", true),
        stream(std::nullopt, true, "orphan"),
        stream(0, true, "kernel"),
    };
    const auto devices = app_sources(streams, table);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& d : devices) {
        EXPECT_EQ(d.kind, "app");
        EXPECT_FALSE(d.is_default);
        got.emplace_back(d.id, d.name);
    }
    // The expected order lists entries with an active stream first, in byte order of name so
    // capitals precede lowercase and the pid fallback label comes after ASCII, then the
    // inactive-only entry with its suffix; the blank name of 45 counts as none.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"app:10", "Music Player"}, {"app:30", "Synth voice"}, {"app:40", "Tone"},
        {"app:20", "browser"},      {"app:45", "进程 45"},      {"app:60", "Quiet（会话）"},
    };
    EXPECT_EQ(got, want);
}

TEST(AppSources, AnInactiveNewcomerDoesNotReplaceAnActiveEntry) {
    const FakeTable table({{1, {0, "init"}}, {10, {1, "player"}}});
    // Both streams belong to pid 10 and are not event sounds; only the first is active.
    const std::vector<PlaybackStream> streams = {{10, false, true, std::string("Playing")},
                                                 {10, false, false, std::string("Paused")}};
    const auto devices = app_sources(streams, table);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, "Playing");
}

TEST(AppSources, SourceIds) {
    struct Case {
        const char* id;
        std::optional<ProcessId> pid;
    };
    // Ids need the exact lowercase app: prefix, then decimal digits with at most one leading +, no
    // spaces or other characters, and a value from 1 to 4294967295; anything else yields nullopt.
    const Case cases[] = {
        {"app:42", 42},       {"app:+42", 42},          {"app:4294967295", 4294967295u},
        {"app:", {}},         {"app:0", {}},            {"app:-1", {}},
        {"app:4294967296", {}}, {"app:12a", {}},        {"app:+", {}},
        {"app:++4", {}},      {"App:4", {}},            {"app: 4", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_app_source_id(c.id), c.pid) << c.id;
}

}  // namespace
}  // namespace tavro
