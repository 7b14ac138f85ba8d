/*
 * Tests the dispatcher end to end on the started core from DispatchTest. It checks exact name
 * matching, argument decoding and its error texts, and what handlers change in the database,
 * files, stop flags, dialogs and launcher. It also checks how calls run side by side. Most checks
 * go through a table of cases run with call(), which waits for the single answer. Other tests use
 * start_call to keep two calls open at once, or invoke_row with rows built in the test to see
 * which thread runs the check and which runs the job. Dialog answers are queued before the table
 * runs and are used up in call order.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "core/settings.hpp"
#include "dispatch_fixture.hpp"
#include "support/fake_service.hpp"

namespace tavro {
namespace {

using nlohmann::json;
using test::call;
using test::DispatchTest;
using test::read_file;
using test::write_file;

// Searching resumes after the inserted text, so a replacement that itself contains the pattern
// cannot loop. For example, replacing "$DIR" with "/tmp/t" in "$DIR/a.wav" gives "/tmp/t/a.wav"
// after one pass.
std::string replace_all(std::string text, std::string_view from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// value means the reply holds the answer text, error means it holds the error text, and not_found
// means invoke_handler reported the name as unhandled, so no reply is read.
enum class Expect { value, error, not_found };

// One table row: the command name, its payload as JSON text, the kind of outcome, and the exact
// text expected for that outcome.
struct Case {
    std::string command;
    std::string args;  // JSON text; "$DIR" is the test's folder
    Expect expect;
    std::string answer;  // the JSON value text or the error text ("$DIR" as above)
};

// Rebuilds the dispatcher's decoding error word for word. For example, invalid("base",
// "save_service_base", "c") gives "invalid args `base` for command `save_service_base`: c".
std::string invalid(std::string_view key, std::string_view command, std::string_view cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(cause);
}
// The cause text for an absent required key repeats the command and key inside the invalid()
// wrapper. For example, missing("src", "copy_file_to") ends in "command copy_file_to missing
// required key src".
std::string missing(std::string_view key, std::string_view command) {
    return invalid(key, command, "command " + std::string(command) + " missing required key " + std::string(key));
}

TEST_F(DispatchTest, NamesArgumentsAndAnswers) {
    write_file(dir / "take.wav", "RIFF audio");
    write_file(dir / "script.txt", "第一句。\r\n第二句");
    const std::string not_utf8 = "\xff";

    // The rows run in order and share state. Dialog answers are used up in sequence, and the
    // files, launcher calls and batches they produce are checked only after the loop. The expected
    // answers also show clamping: concurrency 0 is answered as "1", and 4294967295 as "10".
    const std::vector<Case> cases = {
        // names are matched exactly
        {"Cancel_asr", "{}", Expect::not_found, ""},
        {"cancel_asr ", "{}", Expect::not_found, ""},
        {"cancel_as", "{}", Expect::not_found, ""},
        {"", "{}", Expect::not_found, ""},
        {"shell:app_version", "{}", Expect::not_found, ""},
        // counts: whole numbers 0..4294967295 only
        {"save_async_concurrency", R"({"concurrency":2.5})", Expect::error,
         invalid("concurrency", "save_async_concurrency", "invalid type: floating point `2.5`, expected u32")},
        {"save_async_concurrency", R"({"concurrency":-1})", Expect::error,
         invalid("concurrency", "save_async_concurrency", "invalid value: integer `-1`, expected u32")},
        {"save_async_concurrency", R"({"concurrency":3.0})", Expect::error,
         invalid("concurrency", "save_async_concurrency", "invalid type: floating point `3.0`, expected u32")},
        {"save_async_concurrency", R"({"concurrency":4294967296})", Expect::error,
         invalid("concurrency", "save_async_concurrency", "invalid value: integer `4294967296`, expected u32")},
        {"save_async_concurrency", R"({"concurrency":"3"})", Expect::error,
         invalid("concurrency", "save_async_concurrency", "invalid type: string \"3\", expected u32")},
        {"save_async_concurrency", R"({"concurrency":null})", Expect::error,
         invalid("concurrency", "save_async_concurrency", "invalid type: null, expected u32")},
        {"save_async_concurrency", "{}", Expect::error, missing("concurrency", "save_async_concurrency")},
        {"save_async_concurrency", R"({"concurrency":0})", Expect::value, "1"},
        {"save_async_concurrency", R"({"concurrency":4294967295,"extra":true})", Expect::value, "10"},
        // texts
        {"save_service_base", R"({"base":5})", Expect::error,
         invalid("base", "save_service_base", "invalid type: integer `5`, expected a string")},
        {"save_service_base", R"({"base":["a"]})", Expect::error,
         invalid("base", "save_service_base", "invalid type: sequence, expected a string")},
        {"save_service_base", R"({"base":{}})", Expect::error,
         invalid("base", "save_service_base", "invalid type: map, expected a string")},
        {"save_service_base", R"({"base":true})", Expect::error,
         invalid("base", "save_service_base", "invalid type: boolean `true`, expected a string")},
        {"save_service_base", R"({"base":"http://10.0.0.2:9000/tts/"})", Expect::value, "\"http://10.0.0.2:9000\""},
        // arguments are decoded in table order; a payload that is no object has no keys
        {"copy_file_to", "{}", Expect::error, missing("src", "copy_file_to")},
        {"copy_file_to", R"({"src":"$DIR/take.wav"})", Expect::error, missing("dest", "copy_file_to")},
        {"copy_file_to", R"(["$DIR/take.wav","$DIR/x.wav"])", Expect::error, missing("src", "copy_file_to")},
        {"copy_file_to", R"({"src":"$DIR/take.wav","dest":"$DIR/out/copy.wav"})", Expect::value, "null"},
        {"copy_file_to", R"({"src":"$DIR/none.wav","dest":"$DIR/copy.wav"})", Expect::error,
         "保存失败：No such file or directory (os error 2)"},
        {"reveal_in_explorer", R"({"path":"$DIR/none.wav"})", Expect::error, "文件不存在"},
        {"reveal_in_explorer", R"({"path":"$DIR/take.wav"})", Expect::value, "null"},
        {"import_text_file", R"({"path":"$DIR/script.txt"})", Expect::value, "\"第一句。\\n第二句\""},
        {"import_text_file", R"({"path":null})", Expect::error,
         invalid("path", "import_text_file", "invalid type: null, expected a string")},
        // prepare_tasks: nothing is written when an argument fails
        {"prepare_tasks", R"({"text":"一。二。","speed":1})", Expect::error, missing("voiceId", "prepare_tasks")},
        {"prepare_tasks", R"({"text":"一。二。","voiceId":"v","speed":"1"})", Expect::error,
         invalid("speed", "prepare_tasks", "invalid type: string \"1\", expected f64")},
        {"prepare_tasks", R"({"text":"一。二。","voiceId":"v","speed":1,"sourceName":3})", Expect::error,
         invalid("sourceName", "prepare_tasks", "invalid type: integer `3`, expected a string")},
        {"prepare_tasks", R"({"text":"一。","voiceId":" ","speed":1,"sourceName":null})", Expect::error, "请选择音色"},
        // dialogs: the argument is checked before any dialog opens
        {"pick_save_path", "{}", Expect::error, missing("defaultName", "pick_save_path")},
        {"pick_save_path", R"({"defaultName":"配音.wav"})", Expect::value, "\"$DIR/picked.wav\""},
        {"pick_text_file", "{}", Expect::value, "null"},
        // flag setters answer null whatever they are given
        {"cancel_generate", R"({"ignored":1})", Expect::value, "null"},
        {"force_stop_generate", "null", Expect::value, "null"},
        {"cancel_ocr", "{}", Expect::value, "null"},
    };

    // The first answer goes to pick_save_path with a defaultName, since the row without one never
    // opens a dialog. The second, nullopt, is a cancel, so pick_text_file answers null.
    dialogs->answers = {(dir / "picked.wav").string(), std::nullopt};
    for (const Case& c : cases) {
        // The same substitution is applied to the payload and to the expected text, so paths in
        // both point into this test's temporary folder.
        const std::string args = replace_all(c.args, "$DIR", dir.path().string());
        const std::string expected = replace_all(c.answer, "$DIR", dir.path().string());
        SCOPED_TRACE(c.command + " " + args);
        // Parsing "null" gives a JSON null payload, which the argument-free force_stop_generate
        // accepts.
        const test::Outcome outcome = call(app, c.command, json::parse(args));
        switch (c.expect) {
            // An unhandled call has no reply to read. The not-found wording is checked separately
            // through command_not_found_text, for example "Command cancel_as not found".
            case Expect::not_found:
                EXPECT_FALSE(outcome.handled);
                EXPECT_EQ(command_not_found_text(c.command), "Command " + c.command + " not found");
                break;
            case Expect::value:
                ASSERT_TRUE(outcome.handled);
                ASSERT_TRUE(outcome.reply) << outcome.reply.error();
                EXPECT_EQ(*outcome.reply, expected);
                break;
            case Expect::error:
                ASSERT_TRUE(outcome.handled);
                // If the call unexpectedly succeeded, the value is printed to show what came back
                // instead of an error.
                ASSERT_FALSE(outcome.reply) << *outcome.reply;
                EXPECT_EQ(outcome.reply.error(), expected);
                break;
        }
    }

    // What the calls did.
    {
        // Every prepare_tasks row failed on an argument or on its blank voice, so the batches
        // table must still be empty. This shows that failing calls wrote nothing.
        auto db = app.state->db->lock();
        auto batches = db.value()->prepare("SELECT COUNT(*) FROM batches").value();
        ASSERT_TRUE(batches.step().value());
        EXPECT_EQ(batches.column_int(0), 0);
    }
    // The successful copy created the missing "out" folder. The array payload, rejected on "src",
    // must have left no x.wav behind.
    EXPECT_EQ(read_file(dir / "out" / "copy.wav"), "RIFF audio");
    EXPECT_FALSE(std::filesystem::exists(dir / "x.wav"));
    ASSERT_EQ(launcher->shown.size(), 1u);
    EXPECT_EQ(launcher->shown[0], "file://" + (dir / "take.wav").string());
    // The two dialogs are the save dialog with its suggested name and the text import dialog, in
    // call order.
    ASSERT_EQ(dialogs->shown.size(), 2u);  // pick_save_path without defaultName opened nothing
    EXPECT_EQ(dialogs->shown[0].title, "保存音频");
    EXPECT_EQ(dialogs->shown[0].suggested_name, "配音.wav");
    EXPECT_EQ(dialogs->shown[1].title, "导入文本");
}

TEST_F(DispatchTest, SettingsRoundTripThroughTheDatabase) {
    // The saved base has its spaces and path trimmed, as in the table's "/tts/" row. A concurrency
    // of 7 lies inside the clamp and is answered unchanged. get_defaults must then equal the
    // serialisation of both stored values.
    ASSERT_TRUE(call(app, "save_service_base", json{{"base", " http://h:7/voices "}}).reply);
    EXPECT_EQ(call(app, "save_async_concurrency", json{{"concurrency", 7}}).reply, Reply("7"));
    const auto defaults = call(app, "get_defaults", json::object());
    ASSERT_TRUE(defaults.reply) << defaults.reply.error();
    EXPECT_EQ(*defaults.reply, defaults_to_json(Defaults{"http://h:7", 7}));

    // Whether the tool is present depends on the machine, so only the type of "installed" is
    // checked.
    const auto ffmpeg = call(app, "ffmpeg_status", json::object());
    ASSERT_TRUE(ffmpeg.reply);
    EXPECT_EQ(json::parse(*ffmpeg.reply).at("installed").is_boolean(), true);
}

TEST_F(DispatchTest, PrepareTasksAnswersTheNewBatch) {
    // No sourceName is given, so the stored batch falls back to the label "手动输入".
    const auto prepared = call(app, "prepare_tasks", json::parse(R"({"text":"第一句。第二句。","voiceId":"v1","speed":1.2})"));
    ASSERT_TRUE(prepared.reply) << prepared.reply.error();
    const json batch = json::parse(*prepared.reply);
    EXPECT_FALSE(batch.at("tasks").empty());
    EXPECT_EQ(batch.at("batch").at("sourceName"), "手动输入");
    EXPECT_EQ(batch.at("batch").at("voiceId"), "v1");
}

TEST_F(DispatchTest, DownloadFfmpegIsRefusedWhileOneRuns) {
    // With the busy flag already set, the command refuses at once with its busy message instead of
    // starting a second download.
    app.update_services->ffmpeg_download_busy.store(true);  // a download is under way
    EXPECT_EQ(call(app, "download_ffmpeg", json::object()).reply,
              Reply(std::unexpected(std::string("组件正在下载中，请稍候"))));
}

TEST_F(DispatchTest, BytesPayloadFailsOnTheFirstArgumentOnly) {
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    // A bytes payload has no keys, so the first declared argument fails with a message naming the
    // bytes payload.
    const auto with_args = call(app, "save_service_base", bytes);
    ASSERT_FALSE(with_args.reply);
    EXPECT_EQ(with_args.reply.error(),
              invalid("base", "save_service_base",
                      "command save_service_base expected a value for key base but the IPC call used a bytes payload"));
    // pick_save_path fails the same way on defaultName, so no dialog is ever opened.
    const auto dialog = call(app, "pick_save_path", bytes);
    ASSERT_FALSE(dialog.reply);
    EXPECT_TRUE(dialogs->shown.empty());
    // a command without arguments has nothing to decode
    EXPECT_EQ(call(app, "cancel_asr", bytes).reply, Reply("null"));
    EXPECT_TRUE(call(app, "get_defaults", bytes).reply);
}

// Every stop sets the one stop flag; only the feature's own stop goes further.
TEST_F(DispatchTest, FlagSettersShareTheOneCancelFlag) {
    // These are references to the shared atomic flags in the app state, so the test reads what the
    // handlers wrote.
    auto& cancel = *app.state->cancel_requested;
    auto& force = *app.state->force_stop_requested;
    auto& abandon = *app.state->recognition_abandon_requested;
    const struct {
        const char* name;
        bool force, abandon;
    } cases[] = {
        {"cancel_generate", false, false},
        {"force_stop_generate", true, false},
        {"cancel_asr", false, true},
        {"cancel_ocr", false, true},
    };
    // All three flags are reset before each row, so each row sees only the effect of its own
    // command. Generation stops never touch the recognition flag, and recognition stops never
    // touch the force flag.
    for (const auto& c : cases) {
        cancel = force = abandon = false;
        EXPECT_EQ(call(app, c.name, json::object()).reply, Reply("null")) << c.name;
        EXPECT_TRUE(cancel.load()) << c.name;
        EXPECT_EQ(force.load(), c.force) << c.name;
        EXPECT_EQ(abandon.load(), c.abandon) << c.name;
    }

    // Near-miss names are not handled, so no flag may change.
    cancel = force = abandon = false;
    for (const char* near_miss : {"Cancel_generate", "cancel_asr ", "cancel_oc", "force_stop"})
        EXPECT_FALSE(call(app, near_miss, json::object()).handled) << near_miss;
    EXPECT_FALSE(cancel.load() || force.load() || abandon.load());
}

TEST_F(DispatchTest, StartGenerateTakesNullOptionalsAndClearsThePause) {
    // Both flags are set first, so the later call can show that start_generate clears them.
    EXPECT_EQ(call(app, "cancel_asr", json::object()).reply, Reply("null"));
    EXPECT_EQ(call(app, "force_stop_generate", json::object()).reply, Reply("null"));
    ASSERT_TRUE(app.state->cancel_requested->load());
    // no such batch: the run fails, but only after the arguments were accepted
    const auto run = call(app, "start_generate",
                          json::parse(R"({"batchId":"missing","endpoint":null,"concurrency":null})"));
    ASSERT_TRUE(run.handled);
    // The run may succeed or fail on the unknown batch. The only requirement is that null endpoint
    // and concurrency were accepted, so any error must not be a decoding error.
    if (!run.reply) {
        EXPECT_EQ(run.reply.error().find("invalid args"), std::string::npos) << run.reply.error();
    }
    // The flags are cleared even though the batch does not exist.
    EXPECT_FALSE(app.state->cancel_requested->load());
    EXPECT_FALSE(app.state->force_stop_requested->load());

    // asyncMode is decoded as a boolean, so the string "yes" is rejected.
    EXPECT_EQ(call(app, "start_generate", json::parse(R"({"batchId":"b","asyncMode":"yes"})")).reply,
              Reply(std::unexpected(invalid("asyncMode", "start_generate", R"(invalid type: string "yes", expected a boolean)"))));
    // With no batches stored, list_latest_batch answers JSON null, and clear_batches answers null
    // on an empty table.
    EXPECT_EQ(call(app, "list_latest_batch", json::parse(R"({"endpoint":null})")).reply, Reply("null"));
    EXPECT_EQ(call(app, "clear_batches", json::object()).reply, Reply("null"));
}

TEST_F(DispatchTest, StateNotManaged) {
    // The handle has an executor but no state, dialogs or launcher.
    AppHandle bare;  // a start-up fault: no state registered
    bare.executor = &executor;
    const auto flag = call(bare, "cancel_asr", json::object());
    ASSERT_FALSE(flag.reply);
    EXPECT_EQ(flag.reply.error(),
              "state not managed for field `state` on command `cancel_asr`. You must call `.manage()` before "
              "using this command");
    const auto settings = call(bare, "get_defaults", json::object());
    ASSERT_FALSE(settings.reply);
    // rfind(prefix, 0) == 0 is a prefix check, leaving the rest of the message unpinned.
    EXPECT_EQ(settings.reply.error().rfind("state not managed for field `state` on command `get_defaults`", 0), 0u);
    // commands that take no state still run; no shell means no dialog and an unusable file manager
    EXPECT_EQ(call(bare, "pick_audio_file", json::object()).reply, Reply("null"));
    // The file exists, so reveal gets past its existence check and fails only at the missing
    // desktop session.
    write_file(dir / "a.wav", "x");
    EXPECT_EQ(call(bare, "reveal_in_explorer", json{{"path", (dir / "a.wav").string()}}).reply,
              Reply(std::unexpected(std::string("打开资源管理器失败：no desktop session"))));
}

// Opens the write end of a FIFO once a reader is there (bounded, so a
// dispatcher that never starts the reader fails instead of hanging).
int open_writer_when_read(const std::filesystem::path& fifo) {
    // Opening a FIFO for writing with O_NONBLOCK fails until some process has it open for reading,
    // so a successful open proves the converter is reading. If eventually gives up, fd stays -1
    // and the ASSERT_GE calls below fail.
    int fd = -1;
    (void)test::eventually([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; });
    return fd;
}

TEST_F(DispatchTest, TwoImportsInFlightAtOnce) {
    // Each .doc import waits in its converter, which reads a FIFO beside the
    // document until the test writes to it, so both writers can only be
    // connected while both calls are running. (The document itself must be a
    // regular file: an import never opens a FIFO.)
    const auto bin = dir / "bin";
    test::write_script(bin / "antiword", "for last; do :; done\nexec cat \"$last.gate\"");
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Prepending the script folder makes this converter the one found. The saved PATH is put back
    // at the end.
    ASSERT_EQ(::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1), 0);
    const auto a = dir / "a.doc";
    const auto b = dir / "b.doc";
    for (const auto& doc : {a, b}) {
        // The document stays an empty regular file, since only its ".gate" neighbour is a FIFO.
        write_file(doc, "");
        ASSERT_EQ(::mkfifo((doc.string() + ".gate").c_str(), 0600), 0);
    }
    auto first = test::start_call(app, "import_text_file", json{{"path", a.string()}});
    auto second = test::start_call(app, "import_text_file", json{{"path", b.string()}});
    ASSERT_TRUE(first.handled && second.handled);

    // Both writers must connect before either call is answered, which is only possible if both
    // conversions are running at once.
    const int fa = open_writer_when_read(a.string() + ".gate");
    const int fb = open_writer_when_read(b.string() + ".gate");
    ASSERT_GE(fa, 0);
    ASSERT_GE(fb, 0);
    // Releasing the second import first shows that answers are not delivered in call order.
    ASSERT_EQ(::write(fb, "two", 3), 3);
    ::close(fb);
    EXPECT_EQ(second.wait(), Reply("\"two\""));
    ASSERT_EQ(::write(fa, "one", 3), 3);
    ::close(fa);
    EXPECT_EQ(first.wait(), Reply("\"one\""));
    ::setenv("PATH", saved_path.c_str(), 1);
}

// The route blocks on the gate, so an in_flight count of 2 proves both requests were outstanding
// at the same time.
TEST_F(DispatchTest, TwoVoiceListsInFlightAtOnce) {
    test::FakeService service;
    test::Gate gate;
    const auto voices = service.on("GET", "/voices", [&](const test::RecordedRequest&) {
        gate.wait();
        return test::FakeReply::json(200, R"([{"voice_id":"v1","name":"一号"}])");
    });
    const json args = {{"endpoint", service.url("/voices")}};
    auto first = test::start_call(app, "load_voices", args);
    auto second = test::start_call(app, "load_voices", args);
    EXPECT_TRUE(test::eventually([&] { return service.in_flight() == 2; })) << service.in_flight();
    gate.open();
    // The service's "voice_id" comes back to the page as "id".
    EXPECT_EQ(first.wait(), Reply(R"([{"id":"v1","name":"一号"}])"));
    EXPECT_EQ(second.wait(), Reply(R"([{"id":"v1","name":"一号"}])"));

    EXPECT_EQ(call(app, "load_voices", json{{"endpoint", 3}}).reply,
              Reply(std::unexpected(invalid("endpoint", "load_voices", "invalid type: integer `3`, expected a string"))));
    EXPECT_EQ(call(app, "save_voice_alias", json{{"voiceId", "v1"}}).reply,
              Reply(std::unexpected(missing("name", "save_voice_alias"))));
    // The voice id is trimmed, " v1 " becomes "v1", before the alias is stored and answered.
    EXPECT_EQ(call(app, "save_voice_alias", json{{"voiceId", " v1 "}, {"name", "主播"}}).reply,
              Reply(R"({"id":"v1","name":"主播"})"));
}

// Thread names are at most 16 bytes including the terminator, and the zeroed buffer keeps the
// result terminated if the call fails.
std::string current_thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Two calls of a blocking row whose jobs wait for each other: both answer
// only if both jobs run at the same time, each on its own "tavro-blocking"
// thread, while each check ran on its call's own thread.
TEST_F(DispatchTest, BlockingThreadBodiesRunSideBySide) {
    // These are shared by both jobs of slow_job: inside counts the jobs that have entered, and
    // both_in wakes the waiting one.
    std::mutex mutex;
    std::condition_variable both_in;
    int inside = 0;
    struct SlowJobArgs {
        std::string label;
    };
    // The row takes one required string argument, "label", decoded into SlowJobArgs.
    const auto kSlowJob = args_of(field("label", &SlowJobArgs::label));
    // The check runs first and turns the label into "label/<thread name>". Its result is the
    // string handed to the job.
    const CommandRow slow = blocking_row(
        "slow_job", true, kSlowJob,
        [](const AppHandle&, SlowJobArgs args) { return args.label + "/" + current_thread_name(); },
        [&](const AppHandle&, std::string checked) -> Reply {
            // Each job counts itself in and waits up to ten seconds for the other. If the jobs ran
            // one after the other, the first would time out and answer "ran alone".
            std::unique_lock lock(mutex);
            ++inside;
            both_in.notify_all();
            if (!both_in.wait_for(lock, std::chrono::seconds(10), [&] { return inside == 2; }))
                return std::unexpected(std::string("ran alone"));
            // For label "a" this gives "a/tavro-task@tavro-blocking": the check's thread name is
            // before "@" and the job's thread name after it.
            return "\"" + checked + "@" + current_thread_name() + "\"";
        });
    // An exception thrown in the job reaches the page as the fixed error "后台任务异常退出", not as the
    // exception text.
    const CommandRow crashing = blocking_row(
        "crashing_job", false, kSlowJob, [](const AppHandle&, SlowJobArgs args) { return args.label; },
        [](const AppHandle&, std::string) -> Reply { throw std::runtime_error("boom"); });
    // a refused check answers its error and starts no job
    const CommandRow refusing = blocking_row(
        "refusing_job", false, kSlowJob,
        [](const AppHandle&, SlowJobArgs) -> std::expected<std::string, std::string> { return std::unexpected(std::string("不行")); },
        [](const AppHandle&, std::string) -> Reply { return std::string("\"ran\""); });

    std::vector<test::PendingCall> calls;
    for (const char* label : {"a", "b"}) {
        test::PendingCall pending;
        // invoke_row runs a row built here, outside the command table. Its responder sets the
        // promise directly, with no answer counter.
        invoke_row(app, slow,
                   Request{"slow_job", json{{"label", label}},
                           [p = pending.promise](Reply reply) { p->set_value(std::move(reply)); }});
        calls.push_back(std::move(pending));
    }
    // Both answers carry the same two thread names, so each check ran on a "tavro-task" thread and
    // each job on a "tavro-blocking" thread.
    EXPECT_EQ(calls[0].wait(), Reply("\"a/tavro-task@tavro-blocking\""));
    EXPECT_EQ(calls[1].wait(), Reply("\"b/tavro-task@tavro-blocking\""));

    test::PendingCall crash;
    invoke_row(app, crashing,
               Request{"crashing_job", json{{"label", "x"}}, [p = crash.promise](Reply reply) { p->set_value(std::move(reply)); }});
    EXPECT_EQ(crash.wait(), Reply(std::unexpected(std::string("后台任务异常退出"))));

    test::PendingCall refused;
    invoke_row(app, refusing,
               Request{"refusing_job", json{{"label", "c"}}, [p = refused.promise](Reply reply) { p->set_value(std::move(reply)); }});
    EXPECT_EQ(refused.wait(), Reply(std::unexpected(std::string("不行"))));
}

}  // namespace
}  // namespace tavro
