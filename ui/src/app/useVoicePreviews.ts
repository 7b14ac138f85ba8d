import { reactive, ref, type Ref } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import { clampConcurrency, optionalText } from '../lib/settings'
import { previewDoneMessage } from '../lib/voice_manage'
import type { Status } from '../lib/status'
import type { VoiceItem } from '../lib/voices'
import { useEvent } from './useEvent'
import { useTickers } from './useTickers'
import { injectServiceSettings } from './useServiceSettings'

interface VoicePreviewsContext {
  // The tab's line in the drawer.
  message: Status
  voiceList: Ref<VoiceItem[]>
  testVoiceId: Ref<string>
  playAudio: (path: string, voiceId?: string) => Promise<void>
}

// The voices' previews: one at a time, or all of them as a batch the program
// reports through events.
export function useVoicePreviews(ctx: VoicePreviewsContext) {
  const { endpoints, concurrency } = injectServiceSettings()
  const tickers = useTickers()
  const previewingVoiceId = ref<string | null>(null)
  const previewSeconds = ref(0)
  // Voices whose preview is known to be cached; it only grows. A reactive
  // set changed in place: a card asking has(id) repaints only when its own
  // id is added, not on every voice of a batch.
  const previewReadyIds = reactive(new Set<string>())
  const batchPreviewRunning = ref(false)
  const batchPreviewTotal = ref(0)
  const batchPreviewDone = ref(0)
  const batchPreviewCurrentName = ref('')
  const batchPreviewSeconds = ref(0)
  let stopBatchTicker: (() => void) | null = null
  // The batch's done event has written its line.
  let doneLineShown = false

  function markReady(id: string): void {
    previewReadyIds.add(id)
  }

  async function previewVoice(voice: VoiceItem): Promise<void> {
    if (previewingVoiceId.value != null) return
    ctx.testVoiceId.value = voice.id
    previewingVoiceId.value = voice.id
    ctx.message.set(`正在生成试听：${voice.name}`)
    const stop = tickers.start(previewSeconds, (n) => {
      ctx.message.set(`正在生成试听：${voice.name}... ${n}s`)
    })
    try {
      const path = await call<string>('preview_voice', {
        voiceId: voice.id,
        endpoint: optionalText(endpoints.value.ttsEndpoint),
        forceRefresh: false,
      })
      const seconds = previewSeconds.value
      await ctx.playAudio(path, voice.id)
      markReady(voice.id)
      ctx.message.set(`试听就绪：${voice.name}（${seconds}s）`)
    } catch (e) {
      ctx.message.set(`试听失败：${errorText(e)}`)
    } finally {
      stop()
      previewingVoiceId.value = null
    }
  }

  function endBatchPreview(): void {
    batchPreviewRunning.value = false
    batchPreviewCurrentName.value = ''
    stopBatchTicker?.()
    stopBatchTicker = null
  }

  async function startBatchPreview(): Promise<void> {
    if (batchPreviewRunning.value) return
    const voices = ctx.voiceList.value
    batchPreviewRunning.value = true
    batchPreviewTotal.value = voices.length
    batchPreviewDone.value = 0
    batchPreviewCurrentName.value = ''
    doneLineShown = false
    ctx.message.set(`开始批量生成 ${voices.length} 个音色的试听...`)
    stopBatchTicker = tickers.start(batchPreviewSeconds, (n) => {
      const count = `${batchPreviewDone.value}/${batchPreviewTotal.value}`
      ctx.message.set(
        batchPreviewCurrentName.value
          ? `正在批量生成试听：${batchPreviewCurrentName.value}（${count}）... ${n}s`
          : `正在批量生成试听：${count} ... ${n}s`,
      )
    })
    try {
      await call('batch_preview_voices', {
        voiceIds: voices.map((v) => v.id),
        voiceNames: voices.map((v) => v.name),
        endpoint: optionalText(endpoints.value.ttsEndpoint),
        forceRefresh: false,
        concurrency: clampConcurrency(concurrency.value),
      })
      endBatchPreview()
      // The done event normally came first and left its detailed line.
      if (!doneLineShown) ctx.message.set('批量试听生成完成')
    } catch (e) {
      ctx.message.set(`批量生成失败：${errorText(e)}`)
      endBatchPreview()
    }
  }

  // The two preview events, for the page's whole life (a batch preview may
  // go on while the drawer is closed).
  useEvent('preview-progress', ({ payload }) => {
    if (payload.total !== 0) batchPreviewTotal.value = payload.total
    batchPreviewCurrentName.value = payload.voiceName
    if (payload.status === 'done' || payload.status === 'failed') batchPreviewDone.value = payload.current
    if (payload.status === 'done') markReady(payload.voiceId)
    ctx.message.set(payload.message)
  })
  useEvent('preview-done', ({ payload }) => {
    batchPreviewDone.value = payload.processed
    endBatchPreview()
    ctx.message.set(previewDoneMessage(payload))
    doneLineShown = true
  })

  return {
    previewingVoiceId,
    previewSeconds,
    previewReadyIds,
    batchPreviewRunning,
    batchPreviewTotal,
    batchPreviewDone,
    batchPreviewCurrentName,
    batchPreviewSeconds,
    previewVoice,
    startBatchPreview,
  }
}
