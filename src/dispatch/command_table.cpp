#include "dispatch/command_table.hpp"

#include <fmt/format.h>

#include <atomic>

#include "core/desktop.hpp"
#include "core/ffmpeg_download.hpp"
#include "core/ffmpeg_lookup.hpp"
#include "core/file_utils.hpp"
#include "core/record_readers.hpp"
#include "core/settings.hpp"
#include "dispatch/replies.hpp"
#include "dubbing/clear_batches.hpp"
#include "dubbing/generate_start.hpp"
#include "dubbing/latest_batch.hpp"
#include "dubbing/prepare_tasks.hpp"
#include "dubbing/text_import.hpp"
#include "recognition/folder_scan.hpp"
#include "recognition/speech_batch.hpp"
#include "voices/voice_list.hpp"
#include "voices/voice_meta.hpp"

namespace tavro {

namespace {

using K = ArgKind;

// ---- flag setters: single sequentially consistent stores ----

// Stops whichever batch polls the flag now: dubbing, speech or image recognition.
Reply request_cancel(const AppHandle& app, Args&) {
    app.state->cancel_requested->store(true);
    return null_reply();
}

// Cancel first, so a reader that sees the force flag also sees the cancel flag.
Reply request_force_stop(const AppHandle& app, Args&) {
    app.state->cancel_requested->store(true);
    app.state->force_stop_requested->store(true);
    return null_reply();
}

// ---- dialogs ----

// Asks through the shell's dialogs and answers the path, or null. Without a
// shell there is nothing to choose from, which reads as a cancelled dialog.
DeferredBody dialog(DialogSpec (*make_spec)()) {
    return [make_spec](const AppHandle& app, Args&, Responder respond) {
        if (!app.dialogs) return respond(null_reply());
        app.dialogs->show(make_spec(), [respond](std::optional<std::string> path) { respond(optional_text_json(path)); });
    };
}

void ask_save_path(const AppHandle& app, Args& args, Responder respond) {
    std::string default_name = args.text(0);
    if (!app.dialogs) return respond(null_reply());
    app.dialogs->show(save_audio_dialog_spec(std::move(default_name)),
                      [respond](std::optional<std::string> path) { respond(optional_text_json(path)); });
}

// ---- file manager ----

// Stands in when no shell gave a launcher: every launch fails.
class NoLauncher final : public Launcher {
public:
    std::expected<void, std::string> show_item(const std::string&) override { return fail(); }
    std::expected<void, std::string> open_uri(const std::string&) override { return fail(); }

private:
    static std::unexpected<std::string> fail() { return std::unexpected(std::string("no desktop session")); }
};

Reply reveal(const AppHandle& app, Args& args) {
    const std::string path = args.text(0);
    if (app.launcher) return unit_reply(reveal_file(path, *app.launcher));
    NoLauncher none;
    return unit_reply(reveal_file(path, none));
}

std::vector<CommandRow> build_table() {
    constexpr bool state = true;
    constexpr bool no_state = false;
    const auto row = [](std::string_view name, RunKind run, bool needs_state, std::vector<ArgSpec> args,
                        CommandBody body, Interruption interruption = Interruption::Task) {
        return CommandRow{name, run, needs_state, std::move(args), std::move(body), {}, interruption};
    };
    const auto dialog_row = [](std::string_view name, std::vector<ArgSpec> args, DeferredBody body) {
        return CommandRow{name, RunKind::sync, false, std::move(args), {}, std::move(body), Interruption::Task};
    };
    using R = RunKind;
    // clang-format off
    return {
        // settings and FFmpeg
        row("get_defaults", R::task, state, {}, [](const AppHandle& app, Args&) { return json_reply(get_defaults(app)); }),
        row("save_service_base", R::task, state, {arg("base", K::text)}, [](const AppHandle& app, Args& a) { return text_reply(save_service_base(app, a.text(0))); }),
        row("save_async_concurrency", R::task, state, {arg("concurrency", K::count)}, [](const AppHandle& app, Args& a) { return count_reply(save_async_concurrency(app, a.count(0))); }),
        row("ffmpeg_status", R::task, no_state, {}, [](const AppHandle& app, Args&) -> Reply { return to_json(ffmpeg_status(app)); }),
        row("download_ffmpeg", R::sync, no_state, {}, [](const AppHandle& app, Args&) { return unit_reply(download_ffmpeg(app)); }),
        // files and dialogs
        row("copy_file_to", R::task, no_state, {arg("src", K::text), arg("dest", K::text)}, [](const AppHandle&, Args& a) { return unit_reply(copy_file(a.text(0), a.text(1))); }),
        row("reveal_in_explorer", R::task, no_state, {arg("path", K::text)}, reveal),
        dialog_row("pick_text_file", {}, dialog(text_file_dialog_spec)),
        dialog_row("pick_audio_file", {}, dialog(audio_file_dialog_spec)),
        dialog_row("pick_save_path", {arg("defaultName", K::text)}, ask_save_path),
        dialog_row("pick_asr_folder", {}, dialog(asr_folder_dialog_spec)),
        dialog_row("pick_ocr_folder", {}, dialog(ocr_folder_dialog_spec)),
        // dubbing
        row("import_text_file", R::task_pool, no_state, {arg("path", K::text)}, [](const AppHandle& app, Args& a) { return text_reply(import_text_file(app, a.text(0))); }, Interruption::Import),
        row("prepare_tasks", R::task_thread, state, {arg("text", K::text), arg("voiceId", K::text), arg("speed", K::number), optional_arg("sourceName", K::text)}, [](const AppHandle& app, Args& a) { return record_reply(prepare_tasks(app, {a.text(0), a.text(1), a.number(2), a.optional_text(3)})); }),
        row("start_generate", R::task_thread, state, {arg("batchId", K::text), optional_arg("endpoint", K::text), optional_arg("asyncMode", K::boolean), optional_arg("concurrency", K::count)}, [](const AppHandle& app, Args& a) { return unit_reply(start_generate(app, a.text(0), a.optional_text(1), a.optional_boolean(2), a.optional_count(3))); }),
        row("cancel_generate", R::sync, state, {}, request_cancel),
        row("force_stop_generate", R::sync, state, {}, request_force_stop),
        row("list_latest_batch", R::task_thread, state, {optional_arg("endpoint", K::text)}, [](const AppHandle& app, Args& a) { return optional_record_reply(list_latest_batch(app, a.optional_text(0))); }),
        row("clear_batches", R::task, state, {}, [](const AppHandle& app, Args&) { return unit_reply(clear_batches(app)); }),
        // voice library
        row("load_voices", R::task_thread, state, {optional_arg("endpoint", K::text)}, on_blocking_thread([](const AppHandle& app, Args& a) { return record_reply(load_voices(app, a.optional_text(0))); })),
        row("save_voice_alias", R::task, no_state, {arg("voiceId", K::text), arg("name", K::text)}, [](const AppHandle& app, Args& a) { return record_reply(save_voice_alias(app, a.text(0), a.text(1))); }),
        // recognition
        row("scan_asr_folders", R::task, no_state, {arg("folders", K::text_list), arg("overwrite", K::boolean), arg("exportTxt", K::boolean), arg("exportSrt", K::boolean)}, [](const AppHandle&, Args& a) { return record_reply(scan_media_files({a.text_list(0), a.boolean(1), a.boolean(2), a.boolean(3)})); }),
        row("scan_ocr_folders", R::task, no_state, {arg("folders", K::text_list), arg("overwrite", K::boolean), arg("exportMd", K::boolean), arg("exportWord", K::boolean)}, [](const AppHandle&, Args& a) { return record_reply(scan_image_files({a.text_list(0), a.boolean(1), a.boolean(2), a.boolean(3)})); }),
        row("start_asr_batch", R::task_pool, state, {record_list_arg<SubtitleFileItem, read_subtitle_file_items>("files"), arg("endpoint", K::text), arg("language", K::text), arg("maxSegmentChars", K::count), arg("overwrite", K::boolean), arg("exportTxt", K::boolean), arg("exportSrt", K::boolean)}, [](const AppHandle& app, Args& a) { auto files = a.records<SubtitleFileItem>(0); SpeechBatchSettings s{a.text(1), a.text(2), a.count(3), a.boolean(4), a.boolean(5), a.boolean(6)}; return unit_reply(start_asr_batch(app, std::move(files), s)); }, Interruption::Bare),
        // the recognition batches share the one cancel flag
        row("cancel_asr", R::sync, state, {}, request_cancel),
        row("cancel_ocr", R::sync, state, {}, request_cancel),
    };
    // clang-format on
}

}  // namespace

const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> table = build_table();
    return table;
}

const CommandRow* find_command(std::string_view name) {
    for (const CommandRow& row : command_table())
        if (row.name == name) return &row;
    return nullptr;
}

CommandBody on_blocking_thread(CommandBody body) {
    return [body = std::move(body)](const AppHandle& app, Args& args) -> Reply {
        return run_on_blocking_thread([&]() -> Reply { return body(app, args); });
    };
}

std::string state_not_managed_text(std::string_view command) {
    return fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        command);
}

}  // namespace tavro
