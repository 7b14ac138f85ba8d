// The window shell's parts that run without a window: the embedded page
// table, content types, reply envelopes, the page-origin check, the media
// scope, the main-thread queue's ordering and the events' batches.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shell/embedded_assets.hpp"
#include "shell/event_batch.hpp"
#include "shell/main_queue.hpp"
#include "shell/media_scope.hpp"
#include "shell/page_assets.hpp"
#include "shell/shell_state.hpp"
#include "shell/web_bridge.hpp"
#include "support/test_support.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

TEST(PageAssets, ServesTheEmbeddedPageByRequestPath) {
    const auto index = load_page_asset(embedded_assets(), "/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_NE(index->body.find("<html"), std::string::npos);
    EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
    const auto root = load_page_asset(embedded_assets(), "/");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->body, index->body);
    // every entry decompresses to its recorded size
    for (const EmbeddedAsset& asset : embedded_assets())
        EXPECT_TRUE(load_page_asset(embedded_assets(), asset.path).has_value()) << asset.path;
    EXPECT_FALSE(load_page_asset(embedded_assets(), "/missing.js").has_value());
    EXPECT_FALSE(load_page_asset(embedded_assets(), "index.html").has_value());
}

TEST(PageAssets, DataThatDoesNotDecompressIsNotServed) {
    static const unsigned char garbage[] = {1, 2, 3, 4, 5};
    const EmbeddedAsset table[] = {{"/index.html", garbage, 100}};
    EXPECT_FALSE(load_page_asset(table, "/index.html").has_value());
}

TEST(PageAssets, ContentTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/assets/index-1a.js", "text/javascript; charset=utf-8"},
        {"/assets/index-1a.CSS", "text/css; charset=utf-8"},
        {"/a/voice.WAV", "audio/wav"},
        {"/a/crop.png", "image/png"},
        {"/a.b/noext", "application/octet-stream"},
        {"/a/file.unknown", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Bridge, EnvelopesCarryTheValueOrTheBareErrorText) {
    EXPECT_EQ(ok_envelope("null"), R"({"ok":true,"value":null})");
    EXPECT_EQ(ok_envelope(R"({"a":[1,"x"]})"), R"({"ok":true,"value":{"a":[1,"x"]}})");
    const auto error = nlohmann::json::parse(error_envelope("保存失败：\"x\"\n"));
    EXPECT_EQ(error, (nlohmann::json{{"ok", false}, {"error", "保存失败：\"x\"\n"}}));
    // bytes that are not UTF-8 still make a valid envelope
    const auto lossy = nlohmann::json::parse(error_envelope("bad \xff byte"));
    EXPECT_EQ(lossy["error"], "bad \xEF\xBF\xBD byte");
}

// A message of `levels` levels below its outermost object: args is level 1.
std::string nested_message(int levels, std::string_view inner = "1") {
    std::string arrays(static_cast<std::size_t>(levels - 1), '[');
    return fmt::format(R"({{"cmd":"x","args":{{"d":{}{}{}}}}})", arrays, inner, std::string(arrays.size(), ']'));
}

TEST(Bridge, NestingOfJsonTextIsCountedOutsideStringsOnly) {
    EXPECT_TRUE(json_text_nested_within(nested_message(64), 64));
    EXPECT_FALSE(json_text_nested_within(nested_message(65), 64));
    EXPECT_FALSE(json_text_nested_within(nested_message(100000), 64));
    // brackets and escaped quotes inside strings are text
    EXPECT_TRUE(json_text_nested_within(nested_message(64, R"("[[{{\"[[[")"), 64));
    EXPECT_TRUE(json_text_nested_within(R"({"cmd":"x","args":{"t":")" + std::string(1000, '[') + R"("}})", 64));
}

TEST(Bridge, OnlyTheProgramsOwnPageCounts) {
    EXPECT_TRUE(is_page_uri("tavro://app/index.html"));
    EXPECT_TRUE(is_page_uri("tavro://app/"));
    EXPECT_TRUE(is_page_uri("tavro://app"));
    for (const char* uri : {"tavro://app.evil/index.html", "tavro://apps/", "tavro://", "http://127.0.0.1/",
                            "about:blank", "file:///tmp/index.html", ""})
        EXPECT_FALSE(is_page_uri(uri)) << uri;
    EXPECT_FALSE(is_page_uri(nullptr));
}

TEST(MediaScope, ServesTheOutputTreeAndPickedPathsOnly) {
    TempDir dir;
    const fs::path out = dir.path() / "data" / "tts_output";
    fs::create_directories(out / "batch");
    write_file(out / "batch" / "0001.wav", "RIFF");
    write_file(dir.path() / "data" / "tavrotts_tasks.db", "db");
    fs::create_directories(dir.path() / "tts_output2");
    write_file(dir.path() / "tts_output2" / "x.wav", "RIFF");
    fs::create_directories(dir.path() / "picked");
    write_file(dir.path() / "picked" / "voice.wav", "RIFF");
    write_file(dir.path() / "picked" / "other.wav", "RIFF");
    fs::create_directories(dir.path() / "folder" / "sub");
    write_file(dir.path() / "folder" / "sub" / "a.png", "PNG");
    fs::create_symlink(dir.path() / "data" / "tavrotts_tasks.db", out / "link.db");

    MediaScope scope;
    scope.allow_tree(out);
    scope.allow_picked(dir.path() / "picked" / "voice.wav");
    scope.allow_picked(dir.path() / "folder");

    using V = MediaScope::Verdict;
    const std::pair<fs::path, V> cases[] = {
        {out / "batch" / "0001.wav", V::allowed},
        {out / "batch" / "0002.wav", V::missing},
        {out / "batch", V::missing},  // a folder is not a file to serve
        {out / ".." / "tavrotts_tasks.db", V::outside},
        {out / "link.db", V::outside},  // judged by where the link points
        {dir.path() / "tts_output2" / "x.wav", V::outside},
        {dir.path() / "picked" / "voice.wav", V::allowed},
        {dir.path() / "picked" / "other.wav", V::outside},
        {dir.path() / "folder" / "sub" / "a.png", V::allowed},
        {"relative/0001.wav", V::outside},
        {"/etc/passwd", V::outside},
    };
    for (const auto& [path, verdict] : cases) EXPECT_EQ(scope.check(path), verdict) << path;
}

// Runs the default main context until `done` or a few seconds pass.
void iterate_until(const std::function<bool()>& done) {
    const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
}

TEST(MainQueue, KeepsEachThreadsOrderAndNeverRunsInline) {
    auto queue = std::make_shared<MainQueue>();
    std::vector<int> seen;  // touched on this (the main) thread only
    queue->post([&] { seen.push_back(-1); });
    EXPECT_TRUE(seen.empty()) << "posting on the main thread must not run the work inline";

    constexpr int kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) queue->post([&, t, i] { seen.push_back(t * kPerThread + i); });
        });
    for (auto& thread : threads) thread.join();
    // work posted while draining runs after what was queued before it
    queue->post([&] { queue->post([&] { seen.push_back(-3); }); seen.push_back(-2); });
    iterate_until([&] { return seen.size() == 4 * kPerThread + 3; });

    ASSERT_EQ(seen.size(), 4u * kPerThread + 3);
    EXPECT_EQ(seen.front(), -1);
    EXPECT_EQ(seen[seen.size() - 2], -2);
    EXPECT_EQ(seen.back(), -3);
    std::vector<int> last(4, -1);  // the last value seen from each thread
    for (auto it = seen.begin() + 1; it != seen.end() - 2; ++it) {
        const int thread = *it / kPerThread;
        EXPECT_GT(*it, last[thread]);
        last[thread] = *it;
    }
}

// Threads send events through a batch, each then queuing its answer, as a
// command's job does: every event reaches the main thread before the answer
// of its thread, in the order sent, and bursts share a delivery.
TEST(EventBatch, DeliversEachThreadsEventsInOrderBeforeItsAnswer) {
    auto queue = std::make_shared<MainQueue>();
    auto batch = std::make_shared<EventBatch>();
    std::vector<std::string> seen;  // touched on this (the main) thread only
    int deliveries = 0;
    constexpr int kThreads = 4, kPerThread = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                batch->add({fmt::format("e{}", t), fmt::format("{}", i)}, [&] {
                    queue->post([&] {
                        ++deliveries;
                        for (PendingEvent& e : batch->take()) seen.push_back(e.name + ":" + e.payload_json);
                    });
                });
            queue->post([&, t] { seen.push_back(fmt::format("answer{}", t)); });
        });
    for (auto& thread : threads) thread.join();
    iterate_until([&] { return seen.size() == kThreads * (kPerThread + 1); });

    ASSERT_EQ(seen.size(), std::size_t(kThreads * (kPerThread + 1)));
    for (int t = 0; t < kThreads; ++t) {
        std::vector<std::string> own;
        for (const std::string& s : seen)
            if (s.starts_with(fmt::format("e{}:", t)) || s == fmt::format("answer{}", t)) own.push_back(s);
        ASSERT_EQ(own.size(), std::size_t(kPerThread + 1));
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(own[i], fmt::format("e{}:{}", t, i));
        EXPECT_EQ(own.back(), fmt::format("answer{}", t));
    }
    EXPECT_LT(deliveries, kThreads * kPerThread);
}

TEST(EventBatch, IsSentAsNamePayloadPairsOfText) {
    // a byte that is not UTF-8 becomes U+FFFD rather than breaking the whole batch
    const std::string json = events_json({{"ocr-progress", R"({"path":"/图/a.png"})"}, {"ocr-done", "bad \xff"}});
    EXPECT_EQ(nlohmann::json::parse(json),
              nlohmann::json::parse(R"([["ocr-progress","{\"path\":\"/图/a.png\"}"],["ocr-done","bad \uFFFD"]])"));
}

}  // namespace
}  // namespace tavro
