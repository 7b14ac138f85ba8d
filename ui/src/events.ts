// Every event the program sends to the page, with its payload. `listen` and
// `useEvent` accept only these names and hand each listener the payload
// listed here, so a listener never restates it. A C++ test
// (tests/core/page_events_test.cpp) compares the names with the program's
// list (src/core/page_events.hpp) in both directions, so an event renamed on
// one side only fails a test and not a click. Keep one event per line in the
// form below: the test reads it.
import type { PrepareProgressEvent, TtsDoneEvent, TtsProgressEvent } from './lib/dubbing_fold'
import type { OcrDoneEvent } from './lib/ocr'
import type { RecognitionDoneEvent, RecognitionProgressEvent } from './lib/recognition'
import type { PreviewDonePayload, PreviewProgressPayload } from './lib/voice_manage'

// A step of downloading an update, as the update's `downloadAndInstall` reports it.
export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' }

export interface FfmpegDownloadProgress {
  downloaded: number
  total: number
}

// The folder the component went to, or why it did not.
export interface FfmpegDownloadFinished {
  path?: string
  error?: string
}

export interface PageEvents {
  'prepare-progress': PrepareProgressEvent
  'tts-progress': TtsProgressEvent
  'tts-done': TtsDoneEvent
  'preview-progress': PreviewProgressPayload
  'preview-done': PreviewDonePayload
  'subtitle-progress': RecognitionProgressEvent
  'subtitle-done': RecognitionDoneEvent
  'ocr-progress': RecognitionProgressEvent
  'ocr-done': OcrDoneEvent
  'ffmpeg-download-progress': FfmpegDownloadProgress
  'ffmpeg-download-finished': FfmpegDownloadFinished
  'shell:update-download': DownloadEvent & { rid: number }
}

export type EventName = keyof PageEvents

// One event as a listener receives it: its name and its listed payload.
export type EventMessage<E extends EventName = EventName> = { [N in E]: { event: N; payload: PageEvents[N] } }[E]
export type EventHandler<E extends EventName> = (message: EventMessage<E>) => void
