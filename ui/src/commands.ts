// Every command the page may call, with the argument keys the program reads.
// Two C++ tests (tests/dispatch/page_commands_test.cpp and
// tests/shell/page_shell_commands_test.cpp) compare this list with the
// program's command table and the window's own rows, so a renamed command or
// key fails a test and not a click. Keep one command per line in the form
// below: the tests read it.
import { invoke } from './bridge'

export const commands = {
  get_defaults: [],
  save_service_base: ['base'],
  save_async_concurrency: ['concurrency'],
  ffmpeg_status: [],
  download_ffmpeg: [],
  cancel_ffmpeg_download: [],
  copy_file_to: ['src', 'dest'],
  reveal_in_explorer: ['path'],
  pick_text_file: [],
  pick_audio_file: [],
  pick_save_path: ['defaultName'],
  pick_asr_folder: [],
  pick_ocr_folder: [],
  import_text_file: ['path'],
  prepare_tasks: ['text', 'voiceId', 'speed', 'sourceName'],
  start_generate: ['batchId', 'endpoint', 'asyncMode', 'concurrency'],
  cancel_generate: [],
  force_stop_generate: [],
  list_latest_batch: ['endpoint'],
  clear_batches: [],
  load_voices: ['endpoint'],
  save_voice_alias: ['voiceId', 'name'],
  delete_voice: ['voiceId', 'endpoint'],
  get_preview_text: [],
  save_preview_text: ['text'],
  preview_voice: ['voiceId', 'endpoint', 'forceRefresh'],
  synthesize_test: ['voiceId', 'text', 'speed', 'endpoint'],
  batch_preview_voices: ['voiceIds', 'voiceNames', 'endpoint', 'forceRefresh', 'concurrency'],
  load_tts_design: [],
  design_voice: ['text', 'instruct', 'speed', 'endpoint'],
  load_design_drafts: [],
  save_design_drafts: ['drafts'],
  persist_design_draft_audio: ['audioPath', 'localId'],
  remove_design_draft_audio: ['audioPath'],
  train_voice: ['voiceId', 'promptText', 'audioPath', 'endpoint', 'displayName'],
  prepare_clone_reference: ['audioPath', 'asrEndpoint'],
  save_clone_recording: ['data', 'extension'],
  list_clone_devices: [],
  clone_start_monitor: ['deviceId', 'deviceKind'],
  clone_stop_monitor: [],
  clone_start_record: ['deviceId', 'deviceName', 'deviceKind'],
  clone_stop_record: [],
  clone_recorder_status: [],
  scan_asr_folders: ['folders', 'overwrite', 'exportTxt', 'exportSrt'],
  scan_ocr_folders: ['folders', 'overwrite', 'exportMd', 'exportWord'],
  start_asr_batch: ['files', 'endpoint', 'language', 'maxSegmentChars', 'overwrite', 'exportTxt', 'exportSrt'],
  start_ocr_batch: ['files', 'endpoint', 'filterImgtags', 'maxNewTokens', 'overwrite', 'exportMd', 'exportWord', 'exportMergeWord'],
  cancel_asr: [],
  cancel_ocr: [],
  'shell:app_version': [],
  'shell:media_base': [],
  'shell:set_window_theme': ['theme', 'background'],
  'shell:update_check': [],
  'shell:update_download': ['rid'],
  'shell:update_install': ['rid'],
  'shell:update_cancel': ['rid'],
  'shell:restart': [],
  'shell:message_box': ['title', 'message', 'kind'],
  'shell:clipboard_write_text': ['text'],
} as const satisfies Record<string, readonly string[]>

export type CommandName = keyof typeof commands
// The arguments of one command: only its own keys (a misspelt key does not
// compile), each optional because the program has defaults for some.
export type CommandArgs<C extends CommandName> = (typeof commands)[C] extends readonly []
  ? Record<string, never>
  : { [K in (typeof commands)[C][number]]?: unknown }
type CommandCall = { [C in CommandName]: [cmd: C, args?: CommandArgs<C>] }[CommandName]

// invoke() for a listed command, its keys checked when the page is built.
export function call<T = unknown>(...[cmd, args]: CommandCall): Promise<T> {
  return invoke<T>(cmd, args)
}
