/*
 * Tests the FFmpeg search by building a fake folder tree for each case. It calls find_ffmpeg_from
 * with a program path, an optional current folder and an optional PATH string, then compares what
 * it finds. The cases fix the candidate order: the program's folder and its parents, then the
 * current folder's component layouts, then PATH entries in order. The other tests cover absent
 * inputs, the status record from check_ffmpeg, and the system FFmpeg on PATH.
 */
#include "core/ffmpeg_lookup.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/records_json.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Exec files get mode 0755 and Plain ones 0644, so only Exec is executable; Folder makes a
// directory at the path.
enum class Kind { Exec, Plain, Folder };

struct Node {
    std::string path;  // relative to the tree root
    Kind kind;
};

struct LookupCase {
    std::string name;
    std::vector<Node> tree;
    std::optional<std::string> cwd;       // relative to the root
    std::optional<std::string> path_env;  // "{root}" stands for the root
    // std::nullopt here means the search must find nothing.
    std::optional<std::string> expected;  // relative to the root
};

// The program lives six folders deep, so the root's first child is the
// seventh folder up and out of reach.
constexpr const char* kExe = "r1/r2/r3/r4/r5/app";

// Creates parents as needed: a folder node is created whole, and a file node becomes a tiny shell
// script with its mode.
void make_node(const fs::path& root, const Node& node) {
    const fs::path p = root / node.path;
    fs::create_directories(node.kind == Kind::Folder ? p : p.parent_path());
    if (node.kind == Kind::Folder) return;
    test::write_file(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), node.kind == Kind::Exec ? 0755 : 0644);
}

std::string expand(std::string text, const fs::path& root) {
    // Replaces every "{root}" (6 characters). Example: "{root}/none:{root}/p1" with root /t
    // becomes "/t/none:/t/p1".
    for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root.string());
    return text;
}

TEST(FfmpegLookup, CandidateOrderAndRules) {
    // Seen from the program folder r1/r2/r3/r4/r5/app, r1 is the fifth parent and the tree root
    // the sixth. A bare ffmpeg counts beside the program and in a parent such as r1/r2, but not in
    // the current folder. A folder or a non-executable file with the right name is passed over.
    const std::vector<LookupCase> cases = {
        {"component folder beats PATH",
         {{"r1/r2/r3/r4/r5/app/ffmpeg/bin/ffmpeg", Kind::Exec}, {"sys/ffmpeg", Kind::Exec}},
         std::nullopt, "{root}/sys", "r1/r2/r3/r4/r5/app/ffmpeg/bin/ffmpeg"},
        {"the program's own folder beats a parent's component folder",
         {{"r1/r2/r3/r4/r5/app/ffmpeg/ffmpeg", Kind::Exec}, {"r1/r2/r3/r4/r5/ffmpeg/bin/ffmpeg", Kind::Exec}},
         std::nullopt, std::nullopt, "r1/r2/r3/r4/r5/app/ffmpeg/ffmpeg"},
        {"bare ffmpeg beside the program",
         {{"r1/r2/r3/r4/r5/app/ffmpeg", Kind::Exec}, {"r1/r2/r3/r4/r5/ffmpeg/bin/ffmpeg", Kind::Exec}},
         std::nullopt, std::nullopt, "r1/r2/r3/r4/r5/app/ffmpeg"},
        {"fifth parent is searched",
         {{"r1/ffmpeg/bin/ffmpeg", Kind::Exec}}, std::nullopt, std::nullopt, "r1/ffmpeg/bin/ffmpeg"},
        {"sixth parent is not searched",
         {{"ffmpeg/bin/ffmpeg", Kind::Exec}}, std::nullopt, std::nullopt, std::nullopt},
        {"current folder component layouts",
         {{"work/ffmpeg/ffmpeg", Kind::Exec}, {"sys/ffmpeg", Kind::Exec}}, "work", "{root}/sys",
         "work/ffmpeg/ffmpeg"},
        {"program folders come before the current folder",
         {{"work/ffmpeg/bin/ffmpeg", Kind::Exec}, {"r1/r2/ffmpeg", Kind::Exec}}, "work", std::nullopt,
         "r1/r2/ffmpeg"},
        {"no bare ffmpeg in the current folder",
         {{"work/ffmpeg", Kind::Exec}}, "work", std::nullopt, std::nullopt},
        {"empty component folder does not shadow PATH",
         {{"r1/r2/r3/r4/r5/app/ffmpeg/bin", Kind::Folder}, {"sys/ffmpeg", Kind::Exec}}, std::nullopt,
         "{root}/sys", "sys/ffmpeg"},
        {"a folder named ffmpeg does not count",
         {{"r1/r2/r3/r4/r5/app/ffmpeg/bin/ffmpeg", Kind::Folder}}, std::nullopt, std::nullopt, std::nullopt},
        {"a non-executable file does not count",
         {{"r1/r2/r3/r4/r5/app/ffmpeg/bin/ffmpeg", Kind::Plain}, {"sys/ffmpeg", Kind::Exec}}, std::nullopt,
         "{root}/sys", "sys/ffmpeg"},
        {"PATH in order, first hit wins",
         {{"p2/ffmpeg", Kind::Exec}, {"p3/ffmpeg", Kind::Exec}, {"p1/ffmpeg", Kind::Plain}}, std::nullopt,
         "{root}/none:{root}/p1:{root}/p2:{root}/p3", "p2/ffmpeg"},
        {"empty and relative PATH entries are skipped",
         {{"work/ffmpeg", Kind::Exec}, {"work/rel/ffmpeg", Kind::Exec}}, "work", ":.:rel::", std::nullopt},
        {"PATH unset", {{"sys/ffmpeg", Kind::Exec}}, std::nullopt, std::nullopt, std::nullopt},
    };

    // Each case gets a fresh temporary root with the program folder created, so no case sees
    // another's files.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp;
        const fs::path root = tmp.path();
        fs::create_directories(root / kExe);
        for (const auto& node : c.tree) make_node(root, node);

        std::optional<fs::path> cwd;
        if (c.cwd) cwd = root / *c.cwd;
        std::optional<std::string> path_env;
        if (c.path_env) path_env = expand(*c.path_env, root);
        // relative PATH entries would resolve against the process cwd
        std::error_code ec;
        const fs::path old_cwd = fs::current_path();
        if (cwd) fs::current_path(*cwd, ec);

        const auto found = find_ffmpeg_from(root / kExe, cwd, path_env);
        // The old folder is restored before the assertions, because a failing ASSERT returns from
        // the test and would leave the process in the case's folder.
        fs::current_path(old_cwd, ec);
        if (c.expected) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(*found, root / *c.expected);
        } else {
            // The streamed *found is evaluated only when the expectation fails, that is, when a
            // path was found.
            EXPECT_FALSE(found.has_value()) << *found;
        }
    }
}

// Without a program path or a current folder, those candidates are simply dropped and PATH still
// answers; with none of the three, nothing is found.
TEST(FfmpegLookup, UnknownFoldersOnlyRemoveCandidates) {
    test::TempDir tmp;
    make_node(tmp.path(), {"sys/ffmpeg", Kind::Exec});
    EXPECT_EQ(find_ffmpeg_from(std::nullopt, std::nullopt, (tmp / "sys").string()), tmp / "sys" / "ffmpeg");
    EXPECT_EQ(find_ffmpeg_from(std::nullopt, std::nullopt, std::nullopt), std::nullopt);
    // a program in the root folder: the walk stops at "/"
    EXPECT_EQ(find_ffmpeg_from(fs::path("/"), std::nullopt, (tmp / "sys").string()), tmp / "sys" / "ffmpeg");
}

// The missing case prints path as null, with the fields in the order installed, path,
// download_url.
TEST(FfmpegLookup, StatusRecord) {
    FfmpegStatus missing;
    missing.download_url = default_ffmpeg_package_url();
    EXPECT_EQ(to_json(missing),
              R"({"installed":false,"path":null,"download_url":")" + default_ffmpeg_package_url() + "\"}");
    EXPECT_TRUE(default_ffmpeg_package_url().ends_with("/ffmpeg/builds/ffmpeg-release-essentials.7z"));

    // This process: whatever is found, the status tells the same.
    const auto found = find_ffmpeg();
    const FfmpegStatus status = check_ffmpeg();
    EXPECT_EQ(status.installed, found.has_value());
    EXPECT_EQ(status.download_url, default_ffmpeg_package_url());
    if (found) {
        EXPECT_EQ(status.path, found->string());
    }
}

// Debian's ffmpeg is found through PATH when nothing sits beside the program.
TEST(FfmpegLookup, FindsSystemFfmpegOnPath) {
    if (!fs::exists("/usr/bin/ffmpeg")) GTEST_SKIP() << "no /usr/bin/ffmpeg on this machine";
    test::TempDir tmp;
    // The temporary folder, used as both the program path and the current folder, holds no FFmpeg,
    // so only the PATH entry can supply it.
    EXPECT_EQ(find_ffmpeg_from(tmp.path(), tmp.path(), "/usr/bin"), fs::path("/usr/bin/ffmpeg"));
}

}  // namespace
}  // namespace tavro
