// Adding a command: declare its argument struct in its subsystem's header,
// beside the function that takes it whole:
//
//     struct SaveVoiceAliasArgs {  // voices/voice_meta.hpp
//         std::string voice_id;
//         std::string name;
//     };
//     Result<VoiceItem> save_voice_alias(const AppHandle& app, const SaveVoiceAliasArgs& args);
//
// Here, list its fields in the order the page's keys are decoded (the
// member's type gives the kind, std::optional makes it optional), then add
// one row to build_table():
//
//     constexpr auto kSaveVoiceAlias = args_of(field("voiceId", &SaveVoiceAliasArgs::voice_id),
//                                              field("name", &SaveVoiceAliasArgs::name));
//     ...
//     command_row("save_voice_alias", R::pool, no_state, kSaveVoiceAlias, [](const AppHandle& app, SaveVoiceAliasArgs a) {
//         return record_reply(save_voice_alias(app, a)); }),
//
// The reply helpers (replies.hpp) turn the result into the page's answer; a
// failure, whether a text or a Result's Error, answers its outermost message.
// A command without arguments leaves the fields out: command_row(name, run, state, body(app)).
// Lists of records: record_field<read_design_drafts>("drafts", &SaveDesignDraftsArgs::drafts).
// Where it runs (RunKind, command_table.hpp): caller, pool, own_thread, or a
// blocking_row that names its check (the call's own thread) and its job (a
// "tavro-blocking" thread): blocking_row(name, state, kArgs, check_x, x_job).

#include "dispatch/command_table.hpp"

#include <fmt/format.h>

#include <atomic>

#include "core/desktop.hpp"
#include "updates/ffmpeg_download.hpp"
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
#include "recognition/ocr_batch.hpp"
#include "recognition/speech_batch.hpp"
#include "recorder/recorder_commands.hpp"
#include "voices/batch_preview.hpp"
#include "voices/clone_recording.hpp"
#include "voices/clone_reference.hpp"
#include "voices/design_drafts.hpp"
#include "voices/preview_text.hpp"
#include "voices/tts_design.hpp"
#include "voices/voice_delete.hpp"
#include "voices/voice_design.hpp"
#include "voices/voice_list.hpp"
#include "voices/voice_meta.hpp"
#include "voices/voice_preview.hpp"
#include "voices/voice_training.hpp"

namespace tavro {

namespace {

// ---- flag setters: single sequentially consistent stores ----

// Stops whichever batch polls the flag now: dubbing, speech or image recognition.
Reply request_cancel(const AppHandle& app) {
    // Only ever sets the flag: repeated cancels leave it true and answer the same way. The row
    // runs on the caller thread, so the null answer reaches the page before invoke_handler
    // returns, without waiting for the batch to notice.
    app.state->cancel_requested->store(true);
    return null_reply();
}

// Cancel first, so a reader that sees the force flag also sees the cancel flag.
Reply request_force_stop(const AppHandle& app) {
    // Both stores use the default sequentially consistent order. A reader that loads the force
    // flag as true and then loads the cancel flag therefore reads true as well.
    app.state->cancel_requested->store(true);
    app.state->force_stop_requested->store(true);
    // Like request_cancel, this answers null at once, from the delivering thread. It does not wait
    // for the stop to take effect.
    return null_reply();
}

// ---- settings and FFmpeg ----

constexpr auto kSaveServiceBase = args_of(field("base", &SaveServiceBaseArgs::base));

// The member's type decides how the "concurrency" key is decoded. The row reports the saved value
// back through count_reply.
constexpr auto kSaveAsyncConcurrency = args_of(field("concurrency", &SaveAsyncConcurrencyArgs::concurrency));

// ---- files and dialogs ----

constexpr auto kCopyFileTo = args_of(field("src", &CopyFileToArgs::src), field("dest", &CopyFileToArgs::dest));

// Declared here rather than in a subsystem header because it sits in the anonymous namespace: only
// reveal, in this file, takes it.
struct RevealInExplorerArgs {
    std::string path;
};
// A single key, "path", which reveal forwards unchanged to reveal_file.
constexpr auto kRevealInExplorer = args_of(field("path", &RevealInExplorerArgs::path));

struct PickSavePathArgs {
    // Filled from the page's "defaultName" key. ask_save_path moves it into the spec, so the
    // struct is spent after the call.
    std::string default_name;
};
constexpr auto kPickSavePath = args_of(field("defaultName", &PickSavePathArgs::default_name));

// Asks through the shell's dialogs and answers the path, or null. Without a
// shell there is nothing to choose from, which reads as a cancelled dialog.
std::function<void(const AppHandle&, Responder)> dialog(DialogSpec (*make_spec)()) {
    // The lambda captures only the function pointer. dialog() runs once per row while the table is
    // built, but make_spec runs on every call, so each dialog gets a fresh spec.
    return [make_spec](const AppHandle& app, Responder respond) {
        // Answers null at once, the same answer the page gets for a cancelled dialog. This keeps
        // the page's handling identical with or without a shell.
        if (!app.dialogs) return respond(null_reply());
        // The responder is copied into the callback because the answer may come only when the
        // dialog closes, after this row has returned. The row is a caller row, so nothing else
        // answers in the meantime.
        app.dialogs->show(make_spec(), [respond](std::optional<std::string> path) { respond(optional_text_json(path)); });
    };
}

// Kept apart from dialog() because its spec depends on the page's default name, and a no-argument
// spec maker cannot carry it. Otherwise it follows the same rules: null without a shell, the path
// or null when the dialog closes.
void ask_save_path(const AppHandle& app, PickSavePathArgs args, Responder respond) {
    // Without a shell the default name is never used; the call answers null just as the other
    // pickers do.
    if (!app.dialogs) return respond(null_reply());
    app.dialogs->show(save_audio_dialog_spec(std::move(args.default_name)),
                      [respond](std::optional<std::string> path) { respond(optional_text_json(path)); });
}

// Stands in when no shell gave a launcher: every launch fails.
class NoLauncher final : public Launcher {
public:
    // Each override ignores its argument and answers the same error text. That lets reveal_file
    // run one code path whether or not a launcher exists.
    std::expected<void, std::string> show_item(const std::string&) override { return fail(); }
    std::expected<void, std::string> open_uri(const std::string&) override { return fail(); }

private:
    // Builds a fresh unexpected value on each call, so the two overrides share one message.
    static std::unexpected<std::string> fail() { return std::unexpected(std::string("no desktop session")); }
};

// Takes its argument struct by value, which matches the signature command_row expects. That is why
// the table can name this function directly instead of wrapping it in a lambda.
Reply reveal(const AppHandle& app, RevealInExplorerArgs args) {
    if (app.launcher) return unit_reply(reveal_file(args.path, *app.launcher));
    NoLauncher none;
    return unit_reply(reveal_file(args.path, none));
}

// ---- dubbing ----

struct ImportTextFileArgs {
    std::string path;
};
// The row moves this path into import_text_file. It runs on its own thread with
// Interruption::Import, so a thread that does not complete answers with the import prefix rather
// than the task prefix.
constexpr auto kImportTextFile = args_of(field("path", &ImportTextFileArgs::path));

// Decoded in this order: text, voiceId, speed, sourceName. check_prepare_args then runs on the
// call's own thread, and only a passing check hands a PrepareJob to the blocking thread.
constexpr auto kPrepareTasks =
    args_of(field("text", &PrepareTasksArgs::text), field("voiceId", &PrepareTasksArgs::voice_id),
            field("speed", &PrepareTasksArgs::speed), field("sourceName", &PrepareTasksArgs::source_name));

// check_start_generate turns these four values into a GenerateJob. The job uses only its params
// together with RunSeams::defaults().
constexpr auto kStartGenerate =
    args_of(field("batchId", &StartGenerateArgs::batch_id), field("endpoint", &StartGenerateArgs::endpoint),
            field("asyncMode", &StartGenerateArgs::async_mode), field("concurrency", &StartGenerateArgs::concurrency));

// Here the check, latest_batch_endpoint, settles a plain endpoint string. That string is the whole
// input the job receives.
constexpr auto kListLatestBatch = args_of(field("endpoint", &ListLatestBatchArgs::endpoint));

// ---- voice library ----

constexpr auto kLoadVoices = args_of(field("endpoint", &LoadVoicesArgs::endpoint));

// The same spec the pattern at the top of the file shows. Keep the two in step if the struct
// changes.
constexpr auto kSaveVoiceAlias =
    args_of(field("voiceId", &SaveVoiceAliasArgs::voice_id), field("name", &SaveVoiceAliasArgs::name));

// Both keys feed check_delete_voice, which settles a DeleteVoiceJob. A failing check answers the
// call without starting a blocking thread.
constexpr auto kDeleteVoice =
    args_of(field("voiceId", &DeleteVoiceArgs::voice_id), field("endpoint", &DeleteVoiceArgs::endpoint));

constexpr auto kSavePreviewText = args_of(field("text", &SavePreviewTextArgs::text));

// preview_voice and synthesize_test have different keys and checks. Both checks settle a
// VoiceSynthesisJob, and both rows run it with the same job function, voice_synthesis_job.
constexpr auto kPreviewVoice =
    args_of(field("voiceId", &PreviewVoiceArgs::voice_id), field("endpoint", &PreviewVoiceArgs::endpoint),
            field("forceRefresh", &PreviewVoiceArgs::force_refresh));

constexpr auto kSynthesizeTest =
    args_of(field("voiceId", &SynthesizeTestArgs::voice_id), field("text", &SynthesizeTestArgs::text),
            field("speed", &SynthesizeTestArgs::speed), field("endpoint", &SynthesizeTestArgs::endpoint));

// The five keys decode independently. How the two lists relate, and how concurrency is used, is
// left to check_batch_preview_voices and the BatchPreviewRun it builds.
constexpr auto kBatchPreviewVoices = args_of(
    field("voiceIds", &BatchPreviewVoicesArgs::voice_ids), field("voiceNames", &BatchPreviewVoicesArgs::voice_names),
    field("endpoint", &BatchPreviewVoicesArgs::endpoint), field("forceRefresh", &BatchPreviewVoicesArgs::force_refresh),
    field("concurrency", &BatchPreviewVoicesArgs::concurrency));

// The check, check_train_voice_args, validates these five values before train_voice_job runs on
// the blocking thread.
constexpr auto kTrainVoice =
    args_of(field("voiceId", &TrainVoiceArgs::voice_id), field("promptText", &TrainVoiceArgs::prompt_text),
            field("audioPath", &TrainVoiceArgs::audio_path), field("endpoint", &TrainVoiceArgs::endpoint),
            field("displayName", &TrainVoiceArgs::display_name));

// Decoded for check_design_voice_args. Its job, design_voice_job, answers text.
constexpr auto kDesignVoice =
    args_of(field("text", &DesignVoiceArgs::text), field("instruct", &DesignVoiceArgs::instruct),
            field("speed", &DesignVoiceArgs::speed), field("endpoint", &DesignVoiceArgs::endpoint));

// record_field rather than field, because "drafts" is a list of records. read_design_drafts reads
// each record into the struct's drafts member.
constexpr auto kSaveDesignDrafts = args_of(record_field<read_design_drafts>("drafts", &SaveDesignDraftsArgs::drafts));

// Used by a pool row that needs state. A missing AppState is rejected before these keys are read,
// since take_inputs checks the state first.
constexpr auto kPersistDesignDraftAudio = args_of(field("audioPath", &PersistDesignDraftAudioArgs::audio_path),
                                                  field("localId", &PersistDesignDraftAudioArgs::local_id));

// The row answers null whatever remove_design_draft_file does; nothing from that call reaches the
// page.
constexpr auto kRemoveDesignDraftAudio = args_of(field("audioPath", &RemoveDesignDraftAudioArgs::audio_path));

// ---- voice cloning ----

constexpr auto kPrepareCloneReference = args_of(field("audioPath", &PrepareCloneReferenceArgs::audio_path),
                                                field("asrEndpoint", &PrepareCloneReferenceArgs::asr_endpoint));

// The data and its extension go to save_clone_recording on a pool thread. The row answers text
// through text_reply.
constexpr auto kSaveCloneRecording =
    args_of(field("data", &SaveCloneRecordingArgs::data), field("extension", &SaveCloneRecordingArgs::extension));

// ---- recorder ----

constexpr auto kCloneStartMonitor = args_of(field("deviceId", &CloneStartMonitorArgs::device_id),
                                            field("deviceKind", &CloneStartMonitorArgs::device_kind));

// Unlike the monitor spec, this one also carries "deviceName". The row answers text through
// text_reply.
constexpr auto kCloneStartRecord = args_of(field("deviceId", &CloneStartRecordArgs::device_id),
                                           field("deviceName", &CloneStartRecordArgs::device_name),
                                           field("deviceKind", &CloneStartRecordArgs::device_kind));

// ---- recognition ----

constexpr auto kScanAsrFolders =
    args_of(field("folders", &SubtitleScanRequest::folders), field("overwrite", &SubtitleScanRequest::overwrite),
            field("exportTxt", &SubtitleScanRequest::export_txt), field("exportSrt", &SubtitleScanRequest::export_srt));

// The request type from the recognition code is used directly as the argument struct.
// scan_image_files receives exactly what was decoded.
constexpr auto kScanOcrFolders =
    args_of(field("folders", &DocumentScanRequest::folders), field("overwrite", &DocumentScanRequest::overwrite),
            field("exportMd", &DocumentScanRequest::export_md), field("exportWord", &DocumentScanRequest::export_word));

// The three-argument field form decodes into a member of a nested struct. For example, "language"
// lands in settings.language of StartAsrBatchArgs, while "files" fills the top-level list.
constexpr auto kStartAsrBatch =
    args_of(record_field<read_subtitle_file_items>("files", &StartAsrBatchArgs::files),
            field("endpoint", &StartAsrBatchArgs::settings, &SpeechBatchSettings::endpoint),
            field("language", &StartAsrBatchArgs::settings, &SpeechBatchSettings::language),
            field("maxSegmentChars", &StartAsrBatchArgs::settings, &SpeechBatchSettings::max_segment_chars),
            field("overwrite", &StartAsrBatchArgs::settings, &SpeechBatchSettings::overwrite),
            field("exportTxt", &StartAsrBatchArgs::settings, &SpeechBatchSettings::export_txt),
            field("exportSrt", &StartAsrBatchArgs::settings, &SpeechBatchSettings::export_srt));

// Same nesting as the speech batch: every key after "files" fills a member of settings, decoded in
// the order listed.
constexpr auto kStartOcrBatch =
    args_of(record_field<read_ocr_file_items>("files", &StartOcrBatchArgs::files),
            field("endpoint", &StartOcrBatchArgs::settings, &OcrBatchSettings::endpoint),
            field("filterImgtags", &StartOcrBatchArgs::settings, &OcrBatchSettings::filter_imgtags),
            field("maxNewTokens", &StartOcrBatchArgs::settings, &OcrBatchSettings::max_new_tokens),
            field("overwrite", &StartOcrBatchArgs::settings, &OcrBatchSettings::overwrite),
            field("exportMd", &StartOcrBatchArgs::settings, &OcrBatchSettings::export_md),
            field("exportWord", &StartOcrBatchArgs::settings, &OcrBatchSettings::export_word),
            field("exportMergeWord", &StartOcrBatchArgs::settings, &OcrBatchSettings::export_merge_word));

// Called only from command_table's static initialiser, so it runs once per process. find_command
// returns the first row whose name matches, so any later row with a repeated name could never be
// reached.
std::vector<CommandRow> build_table() {
    // Sets needs_state. When it is true and app.state is null, take_inputs answers
    // state_not_managed_text instead of running the body.
    constexpr bool state = true;
    constexpr bool no_state = false;
    using R = RunKind;
    // clang-format off
    return {
        // settings and FFmpeg
        command_row("get_defaults", R::pool, state, [](const AppHandle& app) { return json_reply(get_defaults(app)); }),
        command_row("save_service_base", R::pool, state, kSaveServiceBase, [](const AppHandle& app, SaveServiceBaseArgs a) { return text_reply(save_service_base(app, a)); }),
        command_row("save_async_concurrency", R::pool, state, kSaveAsyncConcurrency, [](const AppHandle& app, SaveAsyncConcurrencyArgs a) { return count_reply(save_async_concurrency(app, a)); }),
        command_row("ffmpeg_status", R::pool, no_state, [](const AppHandle& app) -> Reply { return to_json(ffmpeg_status(app)); }),
        command_row("download_ffmpeg", R::caller, no_state, [](const AppHandle& app) { return unit_reply(download_ffmpeg(app)); }),
        command_row("cancel_ffmpeg_download", R::caller, no_state, [](const AppHandle& app) {
            // The return value of cancel_ffmpeg_download is not used. The page always gets null
            // from this caller row.
            cancel_ffmpeg_download(app);
            return null_reply();
        }),
        // files and dialogs
        command_row("copy_file_to", R::pool, no_state, kCopyFileTo, [](const AppHandle&, CopyFileToArgs a) { return unit_reply(copy_file(a)); }),
        command_row("reveal_in_explorer", R::pool, no_state, kRevealInExplorer, reveal),
        responder_row("pick_text_file", dialog(text_file_dialog_spec)),
        responder_row("pick_audio_file", dialog(audio_file_dialog_spec)),
        responder_row("pick_save_path", kPickSavePath, ask_save_path),
        responder_row("pick_asr_folder", dialog(asr_folder_dialog_spec)),
        responder_row("pick_ocr_folder", dialog(ocr_folder_dialog_spec)),
        // dubbing
        command_row("import_text_file", R::own_thread, no_state, kImportTextFile, [](const AppHandle& app, ImportTextFileArgs a) { return text_reply(import_text_file(app, std::move(a.path))); }, Interruption::Import),
        blocking_row("prepare_tasks", state, kPrepareTasks, [](const AppHandle&, PrepareTasksArgs a) { return check_prepare_args(a); }, [](const AppHandle& app, PrepareJob j) { return record_reply(prepare_tasks_job(j, app)); }),
        blocking_row("start_generate", state, kStartGenerate, check_start_generate, [](const AppHandle&, GenerateJob j) { return unit_reply(start_generate_job(j.params, RunSeams::defaults())); }),
        command_row("cancel_generate", R::caller, state, request_cancel),
        command_row("force_stop_generate", R::caller, state, request_force_stop),
        blocking_row("list_latest_batch", state, kListLatestBatch, latest_batch_endpoint, [](const AppHandle& app, std::string endpoint) { return optional_record_reply(list_latest_batch_job(*app.state, endpoint, RunSeams::defaults())); }),
        command_row("clear_batches", R::pool, state, [](const AppHandle& app) { return unit_reply(clear_batches(app)); }),
        // voice library
        blocking_row("load_voices", state, kLoadVoices, voice_list_endpoint, [](const AppHandle& app, std::string endpoint) { return record_reply(load_voices_job(app, endpoint)); }),
        command_row("save_voice_alias", R::pool, no_state, kSaveVoiceAlias, [](const AppHandle& app, SaveVoiceAliasArgs a) { return record_reply(save_voice_alias(app, a)); }),
        blocking_row("delete_voice", state, kDeleteVoice, check_delete_voice, [](const AppHandle& app, DeleteVoiceJob j) { return unit_reply(delete_voice_job(app, j)); }),
        command_row("get_preview_text", R::pool, state, [](const AppHandle& app) { return text_reply(get_preview_text(app)); }),
        command_row("save_preview_text", R::pool, state, kSavePreviewText, [](const AppHandle& app, SavePreviewTextArgs a) { return text_reply(save_preview_text(app, a)); }),
        blocking_row("preview_voice", state, kPreviewVoice, check_preview_voice, [](const AppHandle&, VoiceSynthesisJob j) { return text_reply(voice_synthesis_job(j)); }),
        blocking_row("synthesize_test", state, kSynthesizeTest, check_synthesize_test, [](const AppHandle&, VoiceSynthesisJob j) { return text_reply(voice_synthesis_job(j)); }),
        blocking_row("batch_preview_voices", state, kBatchPreviewVoices, check_batch_preview_voices, [](const AppHandle& app, BatchPreviewRun run) { return unit_reply(run_batch_preview(app, run)); }),
        command_row("load_tts_design", R::pool, no_state, [](const AppHandle& app) { return record_reply(load_tts_design_file(app)); }),
        blocking_row("design_voice", state, kDesignVoice, check_design_voice_args, [](const AppHandle&, DesignVoiceJob j) { return text_reply(design_voice_job(j)); }),
        command_row("load_design_drafts", R::pool, no_state, [](const AppHandle& app) -> Reply { return to_json(load_design_drafts_file(app)); }),
        command_row("save_design_drafts", R::pool, no_state, kSaveDesignDrafts, [](const AppHandle& app, SaveDesignDraftsArgs a) { return unit_reply(write_design_drafts(app, a)); }),
        command_row("persist_design_draft_audio", R::pool, state, kPersistDesignDraftAudio, [](const AppHandle& app, PersistDesignDraftAudioArgs a) { return text_reply(persist_design_draft_file(app, a)); }),
        command_row("remove_design_draft_audio", R::pool, no_state, kRemoveDesignDraftAudio, [](const AppHandle& app, RemoveDesignDraftAudioArgs a) { remove_design_draft_file(app, a); return null_reply(); }),
        blocking_row("train_voice", state, kTrainVoice, check_train_voice_args, [](const AppHandle& app, TrainVoiceJob j) { return record_reply(train_voice_job(app, j)); }),
        // voice cloning
        blocking_row("prepare_clone_reference", state, kPrepareCloneReference, check_clone_reference, [](const AppHandle&, CloneJob j) { return record_reply(prepare_clone_reference_job(j)); }),
        command_row("save_clone_recording", R::pool, state, kSaveCloneRecording, [](const AppHandle& app, SaveCloneRecordingArgs a) { return text_reply(save_clone_recording(app, a)); }),
        // recorder: the status is answered on the delivering thread and never waits for a capture thread
        command_row("list_clone_devices", R::pool, no_state, [](const AppHandle&) { return record_reply(list_clone_devices()); }),
        command_row("clone_start_monitor", R::pool, state, kCloneStartMonitor, [](const AppHandle& app, CloneStartMonitorArgs a) { return unit_reply(clone_start_monitor(app, a)); }),
        command_row("clone_stop_monitor", R::pool, state, [](const AppHandle& app) { return unit_reply(clone_stop_monitor(app)); }),
        command_row("clone_start_record", R::pool, state, kCloneStartRecord, [](const AppHandle& app, CloneStartRecordArgs a) { return text_reply(clone_start_record(app, a)); }),
        command_row("clone_stop_record", R::pool, state, [](const AppHandle& app) { return text_reply(clone_stop_record(app)); }),
        command_row("clone_recorder_status", R::caller, state, [](const AppHandle& app) { return record_reply(clone_recorder_status(app)); }),
        // recognition
        command_row("scan_asr_folders", R::pool, no_state, kScanAsrFolders, [](const AppHandle&, SubtitleScanRequest a) { return record_reply(scan_media_files(a)); }),
        command_row("scan_ocr_folders", R::pool, no_state, kScanOcrFolders, [](const AppHandle&, DocumentScanRequest a) { return record_reply(scan_image_files(a)); }),
        command_row("start_asr_batch", R::own_thread, state, kStartAsrBatch, [](const AppHandle& app, StartAsrBatchArgs a) { return unit_reply(start_asr_batch(app, a)); }, Interruption::Bare),
        command_row("start_ocr_batch", R::own_thread, state, kStartOcrBatch, [](const AppHandle& app, StartOcrBatchArgs a) { return unit_reply(start_ocr_batch(app, a)); }, Interruption::Bare),
        // the recognition batches share the one cancel flag
        command_row("cancel_asr", R::caller, state, request_cancel),
        command_row("cancel_ocr", R::caller, state, request_cancel),
    };
    // clang-format on
}

}  // namespace

// The overload for rows without arguments. It leaves args empty, so decoding has no keys to read,
// and the body never sees the DecodedArgs it is handed.
CommandRow command_row(std::string_view name, RunKind run, bool needs_state, std::function<Reply(const AppHandle&)> body,
                       Interruption interruption) {
    CommandBody erased = [body = std::move(body)](const AppHandle& app, DecodedArgs&) { return body(app); };
    // Positional aggregate initialisation: the values must follow CommandRow's member order (name,
    // run, needs_state, args, body, deferred, interruption, check). Reordering the struct would
    // silently misplace them.
    return CommandRow{name, run, needs_state, {}, std::move(erased), {}, interruption, {}};
}

CommandRow responder_row(std::string_view name, std::function<void(const AppHandle&, Responder)> body) {
    // The responder is moved into the body, which may keep it until a dialog closes.
    DeferredBody erased = [body = std::move(body)](const AppHandle& app, DecodedArgs&, Responder respond) {
        body(app, std::move(respond));
    };
    // Always a caller row that does not need state. Its interruption value is never read here,
    // because run_on_caller, the path every caller row takes, does not use it.
    return CommandRow{name, RunKind::caller, false, {}, {}, std::move(erased), Interruption::Task, {}};
}

const std::vector<CommandRow>& command_table() {
    // A function-local static, built on first use with initialisation synchronised by the
    // language. The rows and their name views therefore live for the whole process, which
    // start_task relies on when it captures &row for a later thread.
    static const std::vector<CommandRow> table = build_table();
    return table;
}

const CommandRow* find_command(std::string_view name) {
    // A linear scan on every call, using an exact, case-sensitive string_view comparison.
    for (const CommandRow& row : command_table())
        if (row.name == name) return &row;
    // invoke_handler turns this into false, and the shell then answers "Command {} not found".
    return nullptr;
}

std::string state_not_managed_text(std::string_view command) {
    // For example, a call to "get_defaults" without state answers "state not managed for field
    // `state` on command `get_defaults`. You must call `.manage()` before using this command".
    return fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        command);
}

}  // namespace tavro
