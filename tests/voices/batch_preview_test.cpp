// Batch previews: worker counts, the event courses and their numbers, the
// failure texts, and no worker left running on any path.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "support/log_capture.hpp"
#include "support/fake_service.hpp"
#include "support/standin_process.hpp"
#include "voices/batch_preview.hpp"
#include "voices/preview_cache.hpp"
#include "voices/preview_text.hpp"
#include "voices_kit.hpp"

namespace tavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeReply;
using test::FakeService;

// Builds n ids by appending 1..n to the prefix, e.g. voices(3) gives v1, v2, v3. An n of zero or
// less gives an empty list. A test that runs several batches against one cache passes a distinct
// prefix so that the ids, and so the cache files, do not collide.
std::vector<std::string> voices(int n, std::string_view prefix = "v") {
    std::vector<std::string> ids;
    for (int i = 1; i <= n; ++i) ids.push_back(std::string(prefix) + std::to_string(i));
    return ids;
}

// Adds to VoicesKit (app, sink, settings and cache helpers) a FakeService whose /tts route the
// tests can swap. SetUp installs an instant route, so every test starts with a service that
// answers.
class BatchPreview : public test::VoicesKit {
protected:
    void SetUp() override {
        VoicesKit::SetUp();
        // A zero hold means answers come back at once. Tests that need requests to overlap call
        // serve again with a longer hold.
        serve(0ms);
    }
    // /tts holds each answer for `hold`; a voice id starting "bad" fails.
    void serve(std::chrono::milliseconds hold) {
        // The handler is kept in tts_route, and each serve call reassigns it, so the most recent
        // hold decides how the answers behave.
        tts_route = service.on("POST", "/tts", [hold](const test::RecordedRequest& r) {
            // A request without a voice_id part reads as "" and so succeeds. Only ids starting
            // with "bad" get a 500 with detail "boom", which later shows up in the failure text as
            // "TTS 返回 500 Internal Server Error: boom".
            FakeReply reply = r.part("voice_id").value_or("").starts_with("bad")
                                  ? FakeReply::json(500, R"({"detail":"boom"})")
                                  : FakeReply::wav(test::tiny_wav(4));
            // The hold applies to failures as well, so a bad voice keeps its worker busy just as
            // long as a good one.
            reply.delay = hold;
            return reply;
        });
    }
    std::string endpoint() const { return service.url("/tts"); }

    // Passing url replaces the fixture endpoint, for example with a closed port. Names, force and
    // concurrency reach batch_preview_voices unset unless a test gives them.
    Status run(std::vector<std::string> ids, std::optional<std::uint32_t> concurrency,
               std::optional<std::vector<std::string>> names = std::nullopt, std::optional<bool> force = std::nullopt,
               std::optional<std::string> url = std::nullopt) {
        return batch_preview_voices(app, {.voice_ids = std::move(ids),
                                          .voice_names = std::move(names),
                                          .endpoint = url ? url : endpoint(),
                                          .force_refresh = force,
                                          .concurrency = concurrency});
    }
    // The sink keeps every event of the fixture's lifetime, so progress() spans all runs made in
    // one test.
    std::vector<nlohmann::json> progress() const { return sink->named("preview-progress"); }
    std::vector<nlohmann::json> done() const { return sink->named("preview-done"); }
    // Groups the recorded requests by their voice_id part. A request without that part is counted
    // under "".
    std::map<std::string, int> requests_by_voice() const {
        std::map<std::string, int> counts;
        for (const auto& r : service.requests()) ++counts[r.part("voice_id").value_or("")];
        return counts;
    }
    // Writes a four-byte placeholder at each voice's cache path for the default preview text. A
    // run without force then finds these voices already cached.
    void plant_cached(const std::vector<std::string>& ids) {
        fs::create_directories(cache_dir());
        for (const auto& id : ids) {
            test::write_file(preview_cache_path(app.state->output_dir, id, kDefaultPreviewText).value(), "RIFF");
        }
    }

    FakeService service;
    test::HandlerScope tts_route;
};

TEST_F(BatchPreview, WorkerCountIsTheMaximumInFlight) {
    // Columns: the concurrency argument, the stored async_concurrency setting, the voice count,
    // and the expected peak of requests in flight. From the rows: 0 rises to 1, 11 falls to 10,
    // and with no argument the stored value is used, or 5 when that value is absent or unreadable.
    const struct {
        std::optional<std::uint32_t> concurrency;
        std::optional<std::string> stored;
        int voices;
        int expected;
    } cases[] = {
        {3, std::nullopt, 12, 3},
        {0, std::nullopt, 4, 1},
        {11, std::nullopt, 20, 10},
        {std::nullopt, std::nullopt, 10, 5},  // no setting: five
        {std::nullopt, "2", 6, 2},
        {std::nullopt, "x", 10, 5},           // unreadable setting: five
    };
    // Each case gets its own id prefix (r1-, r2-, …). Files cached by an earlier case would
    // otherwise let later voices skip their requests and lower the peak.
    int round = 0;
    for (const auto& c : cases) {
        // A stored setting stays for the cases after it. The case with no setting must therefore
        // come before "2", and "x" then overwrites "2".
        if (c.stored) store_setting("async_concurrency", *c.stored);
        // A new service per case resets the counters behind in_flight and max_in_flight.
        FakeService fresh;  // a new max-in-flight counter per case
        // Each answer waits until the expected number of requests is in
        // flight, or every request has come (the last ones of a run may be
        // fewer), so a slow machine cannot hide a worker. The bound only
        // ends a run with too few workers.
        const auto tts = fresh.on("POST", "/tts", [&fresh, expected = c.expected, total = c.voices](const test::RecordedRequest&) {
            (void)test::eventually([&] {
                // Take 12 voices with 3 workers: each handler waits until 3 requests overlap. A
                // run with too few workers never reaches the count, so it falls back on the
                // request total or the 30 s bound. The result of eventually is ignored on purpose.
                return fresh.in_flight() >= expected ||
                       fresh.request_count("POST", "/tts") >= static_cast<std::size_t>(total);
            }, 30s);
            // Holding each answer a little longer keeps requests that met the condition together
            // in flight at the same moment.
            std::this_thread::sleep_for(20ms);
            return FakeReply::wav(test::tiny_wav(4));
        });
        ASSERT_TRUE(batch_preview_voices(app, {.voice_ids = voices(c.voices, "r" + std::to_string(++round) + "-"),
                                               .voice_names = std::nullopt,
                                               .endpoint = fresh.url("/tts"),
                                               .force_refresh = std::nullopt,
                                               .concurrency = c.concurrency}));
        // The case number in the message tells which row broke.
        EXPECT_EQ(fresh.max_in_flight(), c.expected) << "case " << round;
        // Whatever the worker count, each voice is requested exactly once.
        EXPECT_EQ(static_cast<int>(fresh.requests().size()), c.voices);
    }
}

TEST_F(BatchPreview, EventNumbersFormAPermutationAndDoneComesLast) {
    test::LogCapture log;
    // A 20 ms hold lets four workers overlap, so entries finish out of order. The permutation
    // check below must allow for that.
    serve(20ms);
    // Nine good ids, then bad-1, then a second v1, for 11 entries in all.
    std::vector<std::string> ids = voices(9);
    ids.push_back("bad-1");
    ids.push_back("v1");  // a duplicate id: both entries are handled (the second may find the first's file)
    // The command succeeds even though one voice fails; the failure is reported inside the done
    // payload.
    ASSERT_TRUE(run(ids, 4));
    const auto events = sink->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "preview-done") << "preview-done is the last event, sent before the answer";
    // Every non-processing progress event carries the count of entries finished so far. Whatever
    // the completion order, the 11 finals must therefore be exactly 1..11, each once. The multiset
    // would expose a repeated or skipped number.
    std::multiset<std::uint64_t> finals;
    for (const auto& e : progress()) {
        EXPECT_EQ(e["total"], 11);
        if (e["status"] != "processing") finals.insert(e["current"].get<std::uint64_t>());
    }
    std::multiset<std::uint64_t> expected;
    for (std::uint64_t i = 1; i <= 11; ++i) expected.insert(i);
    EXPECT_EQ(finals, expected);
    // The done payload keeps the key order processed, failed, total, failures. A failure reads
    // "name（id）：reason", and with no names given the id fills the name slot.
    EXPECT_EQ(sink->raw().back(),
              R"({"processed":11,"failed":1,"total":11,"failures":["bad-1（bad-1）：TTS 返回 500 Internal Server Error: boom"]})");
    // The log line is checked in three pieces because its position number "第 N/11" depends on
    // which worker finished when.
    EXPECT_EQ(log.count_containing("试听失败 batch=批量试听 第 "), 1);
    EXPECT_EQ(log.count_containing("/11 项「"), 1);
    EXPECT_EQ(log.count_containing("」: bad-1（bad-1）：TTS 返回 500 Internal Server Error: boom"), 1);
    // the progress payload keeps its key order
    EXPECT_TRUE(sink->raw().front().starts_with(R"({"voiceId":")")) << sink->raw().front();
    // Both v1 entries must end done. Either may be served from the file the other has just
    // written.
    int v1_finals = 0;
    for (const auto& e : progress()) v1_finals += e["voiceId"] == "v1" && e["status"] == "done";
    EXPECT_EQ(v1_finals, 2);
}

TEST_F(BatchPreview, OneWorkerCountsProcessingInOrder) {
    // With a single worker the events run strictly in order. A blank or whitespace-only name (""
    // and " ") falls back to the id, which is why v2 and v3 show. A processing event carries the
    // count finished before it (0 at the start), and its done event carries that count plus one.
    ASSERT_TRUE(run(voices(4), 1, std::vector<std::string>{"甲", "", " ", "丁"}));
    std::vector<std::string> lines;
    for (const auto& e : progress()) {
        lines.push_back(e["status"].get<std::string>() + " " + std::to_string(e["current"].get<int>()) + " " +
                        e["voiceName"].get<std::string>() + " " + e["message"].get<std::string>());
    }
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "processing 0 甲 正在生成试听：甲", "done 1 甲 试听就绪：甲",
                         "processing 1 v2 正在生成试听：v2", "done 2 v2 试听就绪：v2",
                         "processing 2 v3 正在生成试听：v3", "done 3 v3 试听就绪：v3",
                         "processing 3 丁 正在生成试听：丁", "done 4 丁 试听就绪：丁",
                     }));
}

TEST_F(BatchPreview, CachedVoicesNeedNoRequestUnlessForced) {
    // The placeholders exist for v1..v3 before the run, so every entry is a cache hit.
    plant_cached(voices(3));
    ASSERT_TRUE(run(voices(3), 2, std::vector<std::string>{"一", "二", "三"}));
    const auto events = progress();
    // A cache hit emits only one done event, with no processing event before it, so three voices
    // give exactly three events.
    ASSERT_EQ(events.size(), 3u);
    std::set<std::string> messages;
    for (const auto& e : events) {
        EXPECT_EQ(e["status"], "done");
        messages.insert(e["message"].get<std::string>());
    }
    EXPECT_EQ(messages, (std::set<std::string>{"试听就绪（缓存）：一", "试听就绪（缓存）：二", "试听就绪（缓存）：三"}));
    EXPECT_EQ(sink->raw().back(), R"({"processed":3,"failed":0,"total":3,"failures":[]})");
    // No request reached the service, because cache hits skip the network entirely.
    EXPECT_TRUE(service.requests().empty());

    // force_refresh ignores the planted files. Each voice then emits processing and done, adding 6
    // events to the 3 already captured.
    ASSERT_TRUE(run(voices(3), 2, std::nullopt, true));
    EXPECT_EQ(progress().size(), 3u + 6u);
    EXPECT_EQ(requests_by_voice(), (std::map<std::string, int>{{"v1", 1}, {"v2", 1}, {"v3", 1}}));
}

TEST_F(BatchPreview, UnreachableServiceFailsEveryVoiceButNotTheCommand) {
    const std::string down = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/tts";
    // Nothing listens on closed_port, so every request fails to connect. The names list is shorter
    // than the ids: a takes 甲, while b and c fall back to their ids.
    ASSERT_TRUE(run({"a", "b", "c"}, 3, std::vector<std::string>{"甲"}, std::nullopt, down));
    const auto d = done().at(0);
    EXPECT_EQ(d["processed"], 3);
    EXPECT_EQ(d["failed"], 3);
    EXPECT_EQ(d["total"], 3);
    // The failures are compared as a set, since their order depends on which worker finished
    // first.
    std::set<std::string> failures(d["failures"].begin(), d["failures"].end());
    EXPECT_EQ(failures, (std::set<std::string>{"甲（a）：无法连接 TTS 服务：" + down, "b（b）：无法连接 TTS 服务：" + down,
                                               "c（c）：无法连接 TTS 服务：" + down}));
}

TEST_F(BatchPreview, AnswersThatAreNoAudioFailTheirVoiceAndStayOutOfTheCache) {
    // Each id other than good gets a WAV built by a test helper so that it should be rejected.
    // Only good gets a normal short WAV.
    const auto tts = service.on("POST", "/tts", [](const test::RecordedRequest& r) {
        const std::string id = r.part("voice_id").value_or("");
        if (id == "huge") return FakeReply::wav(test::wav_claiming(0x7FFFFFF0, 3200));
        if (id == "rate0") return FakeReply::wav(test::wav_claiming(3200, 3200, 0));
        if (id == "empty") return FakeReply::wav(test::tiny_wav(0));
        return FakeReply::wav(test::tiny_wav(4));
    });
    ASSERT_TRUE(run({"huge", "good", "rate0", "empty"}, 4));
    const auto d = done().at(0);
    EXPECT_EQ(d["failed"], 3);
    for (const auto& failure : d["failures"])
        EXPECT_NE(failure.get<std::string>().find("TTS 返回的音频无效："), std::string::npos) << failure;
    // After the run the cache holds only good's file, so an answer rejected as invalid audio is
    // never written to the cache.
    EXPECT_EQ(listing(cache_dir()),
              (std::vector<std::string>{preview_cache_path(app.state->output_dir, "good", kDefaultPreviewText)
                                            .value()
                                            .filename()
                                            .string()}));
}

TEST_F(BatchPreview, NamesStayWithTheirOwnIdsWhenBlankIdsAreDropped) {
    // Names pair with ids by their original position before blank ids are dropped. "  " goes and
    // takes 乙 with it. " b " is trimmed to b but keeps the untrimmed " 丙 ". c's name (an
    // ideographic space) is blank, so c is used instead. The empty last id has no name and is
    // dropped.
    const auto entries = pair_preview_entries({"a", "  ", " b ", "c", ""}, {"甲", "乙", " 丙 ", "\u3000"});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].voice_id + "=" + entries[0].voice_name, "a=甲");
    EXPECT_EQ(entries[1].voice_id + "=" + entries[1].voice_name, "b= 丙 ");  // untrimmed name
    EXPECT_EQ(entries[2].voice_id + "=" + entries[2].voice_name, "c=c");
}

TEST_F(BatchPreview, NothingToDoFailsWithoutEvents) {
    // The ideographic space U+3000 counts as blank too, so a list of nothing but blanks is the
    // same as an empty list.
    EXPECT_EQ(test::error_text(run({" ", "\u3000", ""}, 2)), "暂无可生成的音色");
    EXPECT_EQ(test::error_text(run({}, 2)), "暂无可生成的音色");
    // After the db lock is poisoned, the run fails with the lock's message instead of starting any
    // work.
    test::poison(app.state->db);
    EXPECT_EQ(test::error_text(run({"a"}, 2)), "poisoned lock: another task failed inside");
    // None of the three refused runs emitted a single event.
    EXPECT_TRUE(sink->events().empty());
}

TEST_F(BatchPreview, AClimbingIdWritesNothingOutsideTheCache) {
    ASSERT_TRUE(run({"../../x", "..\\y"}, 2));
    EXPECT_EQ(listing(app.state->output_dir), (std::vector<std::string>{"preview_cache/"}));
    EXPECT_EQ(listing(cache_dir()), (std::vector<std::string>{"..%2F..%2Fx_796cc6d84172c4b0.wav",
                                                              "..%5Cy_796cc6d84172c4b0.wav"}));
}

TEST_F(BatchPreview, AWorkerThatCannotStartStopsTheRunAndEveryStartedWorkerIsJoined) {
    serve(100ms);
    // The counter is held by shared_ptr, so each thread lambda owns a reference that stays valid
    // for as long as the thread runs.
    auto alive = std::make_shared<std::atomic<int>>(0);
    int started = 0;
    // The third start fails; the two started workers are counted while they run.
    const ThreadFactory factory = [&](ThreadStart start) -> std::thread {
        // The third call throws the same kind of system_error that std::thread raises when a
        // thread cannot be created. The two workers before it are already running.
        if (++started == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        // alive rises before start() and falls after it returns, so it is non-zero exactly while a
        // worker body runs.
        return std::thread([alive, start = std::move(start)]() mutable {
            ++*alive;
            start();
            --*alive;
        });
    };
    BatchPreviewRun batch;
    batch.output_dir = app.state->output_dir;
    batch.endpoint = endpoint();
    batch.preview_text = std::string(kDefaultPreviewText);
    // An empty names list makes every entry use its id as its name.
    batch.entries = pair_preview_entries(voices(20), {});
    // Four workers are asked for, but only two ever start.
    batch.workers = 4;
    const auto result = run_batch_preview(app, batch, factory);
    ASSERT_FALSE(result);
    EXPECT_TRUE(test::error_text(result).starts_with("无法启动批量试听线程：")) << test::error_text(result);
    // A zero count right after the return means every worker that started had finished its body
    // before run_batch_preview answered.
    EXPECT_EQ(alive->load(), 0) << "a worker still runs after the answer";
    // A failed start reports an error instead of a done event.
    EXPECT_TRUE(done().empty());
    // the stopped queue: far fewer than twenty voices were handled
    EXPECT_LT(service.requests().size(), 20u);
}

}  // namespace
}  // namespace tavro

namespace tavro {
namespace {

// Against the real stand-in service: real speech for one built-in voice, the
// other switched to fail.
TEST_F(BatchPreview, StandinSpeaksOneVoiceAndFailsTheSwitchedOne) {
    // The --fail-voice argument makes requests for that one voice fail with a 500 whose detail
    // names it, as the expected failure text below shows.
    test::StandinProcess standin({{}, {"--fail-voice", "lumo-miravelstone", "--quiet"}});
    ASSERT_TRUE(batch_preview_voices(app, {.voice_ids = {"lumo-kelvanore", "lumo-miravelstone"},
                                           .voice_names = std::vector<std::string>{"男声", "女声"},
                                           .endpoint = standin.url("/tts"),
                                           .force_refresh = std::nullopt,
                                           .concurrency = 2}));
    EXPECT_EQ(sink->raw().back(),
              R"({"processed":2,"failed":1,"total":2,"failures":["女声（lumo-miravelstone）：TTS 返回 500 Internal Server Error: 模拟失败：音色 lumo-miravelstone"]})");
    // The working voice's cache file starts with RIFF and is larger than 10000 bytes: real audio
    // rather than a tiny test WAV.
    const std::string wav = test::read_file(preview_cache_path(app.state->output_dir, "lumo-kelvanore", kDefaultPreviewText).value());
    EXPECT_TRUE(wav.starts_with("RIFF"));
    EXPECT_GT(wav.size(), 10000u);
}

}  // namespace
}  // namespace tavro
