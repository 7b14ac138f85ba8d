import { nextTick, reactive, ref, shallowRef, watch, type Ref } from 'vue'
import { errorText, fileUrl, type EventMessage } from '../bridge'
import { call } from '../commands'
import { clampConcurrency, optionalText } from '../lib/settings'
import {
  captchaCorrect,
  DEFAULT_TEST_TEXT,
  previewDoneMessage,
  randomAddend,
  testDownloadName,
  testSpeedValue,
  type PreviewDonePayload,
  type PreviewProgressPayload,
} from '../lib/voice_manage'
import type { VoiceItem } from '../lib/voices'
import { useEvent } from './useEvent'
import { useTickers } from './useTickers'

interface VoiceManageContext {
  settingsMessage: Ref<string>
  voiceList: Ref<VoiceItem[]>
  voicesLoading: Ref<boolean>
  loadVoiceList: () => Promise<void>
  ttsEndpoint: Ref<string>
  voicesEndpoint: Ref<string>
  asyncConcurrency: Ref<number>
  // The voice chosen for the test synthesis (shared with the design and clone tabs).
  testVoiceId: Ref<string>
  playAudio: (path: string, voiceId?: string) => Promise<void>
  saveAudioAs: (path: string, defaultName: string) => Promise<void>
}

export type DeleteStep = 'captcha' | 'confirm'

// The voice management tab: previews (single and batch), the preview text,
// display names, deletion behind a sum, and the test synthesis with its player.
export function useVoiceManage(ctx: VoiceManageContext) {
  const tickers = useTickers()
  const message = ctx.settingsMessage

  // --- previews ---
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

  function markReady(id: string): void {
    previewReadyIds.add(id)
  }

  async function previewVoice(voice: VoiceItem): Promise<void> {
    if (previewingVoiceId.value != null) return
    ctx.testVoiceId.value = voice.id
    previewingVoiceId.value = voice.id
    message.value = `正在生成试听：${voice.name}`
    const stop = tickers.start(previewSeconds, (n) => {
      message.value = `正在生成试听：${voice.name}... ${n}s`
    })
    try {
      const path = await call<string>('preview_voice', {
        voiceId: voice.id,
        endpoint: optionalText(ctx.ttsEndpoint.value),
        forceRefresh: false,
      })
      const seconds = previewSeconds.value
      await ctx.playAudio(path, voice.id)
      markReady(voice.id)
      message.value = `试听就绪：${voice.name}（${seconds}s）`
    } catch (e) {
      message.value = `试听失败：${errorText(e)}`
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
    message.value = `开始批量生成 ${voices.length} 个音色的试听...`
    stopBatchTicker = tickers.start(batchPreviewSeconds, (n) => {
      const count = `${batchPreviewDone.value}/${batchPreviewTotal.value}`
      message.value = batchPreviewCurrentName.value
        ? `正在批量生成试听：${batchPreviewCurrentName.value}（${count}）... ${n}s`
        : `正在批量生成试听：${count} ... ${n}s`
    })
    try {
      await call('batch_preview_voices', {
        voiceIds: voices.map((v) => v.id),
        voiceNames: voices.map((v) => v.name),
        endpoint: optionalText(ctx.ttsEndpoint.value),
        forceRefresh: false,
        concurrency: clampConcurrency(ctx.asyncConcurrency.value),
      })
      endBatchPreview()
      // The done event normally came first and left its detailed line.
      if (!message.value.includes('批量试听生成完成')) message.value = '批量试听生成完成'
    } catch (e) {
      message.value = `批量生成失败：${errorText(e)}`
      endBatchPreview()
    }
  }

  function onPreviewProgress({ payload }: EventMessage<PreviewProgressPayload>): void {
    if (payload.total !== 0) batchPreviewTotal.value = payload.total
    batchPreviewCurrentName.value = payload.voiceName
    if (payload.status === 'done' || payload.status === 'failed') batchPreviewDone.value = payload.current
    if (payload.status === 'done') markReady(payload.voiceId)
    message.value = payload.message
  }

  function onPreviewDone({ payload }: EventMessage<PreviewDonePayload>): void {
    batchPreviewDone.value = payload.processed
    endBatchPreview()
    message.value = previewDoneMessage(payload)
  }

  // The two preview events, for the page's whole life (a batch preview may
  // go on while the drawer is closed).
  useEvent<PreviewProgressPayload>('preview-progress', onPreviewProgress)
  useEvent<PreviewDonePayload>('preview-done', onPreviewDone)

  // --- preview text ---
  const previewText = ref('')
  const previewTextLoading = ref(false)
  const previewTextSaving = ref(false)

  async function loadPreviewText(): Promise<void> {
    if (previewTextLoading.value) return
    previewTextLoading.value = true
    try {
      previewText.value = await call<string>('get_preview_text')
    } catch (e) {
      message.value = `读取试听文案失败：${errorText(e)}`
    } finally {
      previewTextLoading.value = false
    }
  }

  async function savePreviewText(): Promise<void> {
    const text = previewText.value.trim()
    if (!text) {
      message.value = '试听文案不能为空'
      return
    }
    if (previewTextSaving.value || batchPreviewRunning.value) return
    previewTextSaving.value = true
    try {
      previewText.value = await call<string>('save_preview_text', { text })
      message.value = '已保存试听文案，下次试听 / 批量生成生效'
    } catch (e) {
      message.value = `保存试听文案失败：${errorText(e)}`
    } finally {
      previewTextSaving.value = false
    }
  }

  // --- display names ---
  const aliasEditId = ref<string | null>(null)
  const aliasEditText = ref('')
  // A display-name save or a deletion runs.
  const voiceBusy = ref(false)

  function beginAliasEdit(voice: VoiceItem): void {
    aliasEditId.value = voice.id
    aliasEditText.value = voice.name
  }

  function dropAliasEdit(): void {
    aliasEditId.value = null
  }

  async function saveAlias(): Promise<void> {
    if (aliasEditId.value == null) return
    voiceBusy.value = true
    try {
      const item = await call<VoiceItem>('save_voice_alias', { voiceId: aliasEditId.value, name: aliasEditText.value })
      ctx.voiceList.value = ctx.voiceList.value.map((v) => (v.id === item.id ? item : v))
      aliasEditId.value = null
      message.value = '已保存显示名称（本地）'
    } catch (e) {
      message.value = `保存失败：${errorText(e)}`
    } finally {
      voiceBusy.value = false
    }
  }

  // --- deletion ---
  const deleteTarget = ref<VoiceItem | null>(null)
  const captchaA = ref(0)
  const captchaB = ref(0)
  const captchaAnswer = ref('')
  const deleteDialogError = ref('')
  const deleteStep = ref<DeleteStep>('captcha')
  const deleteSeconds = ref(0)

  function drawAddends(): void {
    captchaA.value = randomAddend()
    captchaB.value = randomAddend()
  }

  function openDeleteDialog(voice: VoiceItem): void {
    deleteTarget.value = voice
    drawAddends()
    captchaAnswer.value = ''
    deleteDialogError.value = ''
    deleteStep.value = 'captcha'
  }

  function closeDeleteDialog(): void {
    if (voiceBusy.value) return
    resetDeleteDialog()
  }

  function resetDeleteDialog(): void {
    deleteTarget.value = null
    captchaAnswer.value = ''
    deleteDialogError.value = ''
    deleteStep.value = 'captcha'
  }

  function checkCaptcha(): void {
    if (!deleteTarget.value) return
    if (!captchaCorrect(captchaAnswer.value, captchaA.value, captchaB.value)) {
      deleteDialogError.value = '验证码错误，请重新计算'
      drawAddends()
      captchaAnswer.value = ''
      return
    }
    deleteDialogError.value = ''
    deleteStep.value = 'confirm'
  }

  async function confirmDelete(): Promise<void> {
    const target = deleteTarget.value
    if (!target || voiceBusy.value) return
    voiceBusy.value = true
    message.value = `正在删除：${target.id}`
    const stop = tickers.start(deleteSeconds, (n) => {
      message.value = `正在删除：${target.id}... ${n}s`
    })
    try {
      await call('delete_voice', { voiceId: target.id, endpoint: optionalText(ctx.voicesEndpoint.value) })
      await ctx.loadVoiceList()
      message.value = `已删除：${target.id}`
      resetDeleteDialog()
    } catch (e) {
      const text = errorText(e)
      message.value = `删除失败：${text}`
      deleteDialogError.value = text
    } finally {
      stop()
      voiceBusy.value = false
    }
  }

  // --- test synthesis and its player ---
  const testSpeed = ref('1.00')
  const testText = ref(DEFAULT_TEST_TEXT)
  const testRunning = ref(false)
  const testSeconds = ref(0)
  const testAudioPath = ref<string | null>(null)
  const testCurrentTime = ref(0)
  const testDuration = ref(0)
  const testPlaying = ref(false)
  // The tab's audio element, set by the component that renders the player.
  const testAudioEl = shallowRef<HTMLAudioElement | null>(null)
  // A player taken off the page (the drawer closed) stops at once, with its
  // controls; WebKit pauses a detached element only later, in a task of its own.
  watch(
    testAudioEl,
    (el, old) => {
      if (old && old !== el) old.pause()
    },
    { flush: 'sync' },
  )

  async function runTestSynthesis(): Promise<void> {
    if (testRunning.value) return
    testRunning.value = true
    message.value = '正在合成测试音频...'
    const stop = tickers.start(testSeconds, (n) => {
      message.value = `正在合成测试音频... ${n}s`
    })
    try {
      const path = await call<string>('synthesize_test', {
        voiceId: ctx.testVoiceId.value,
        text: testText.value,
        speed: testSpeedValue(testSpeed.value),
        endpoint: optionalText(ctx.ttsEndpoint.value),
      })
      testAudioPath.value = path
      message.value = `测试合成完成（${testSeconds.value}s）`
      await nextTick()
      await playTestAudio(true)
    } catch (e) {
      message.value = `测试失败：${errorText(e)}`
    } finally {
      stop()
      testRunning.value = false
    }
  }

  function holdsPath(el: HTMLAudioElement, path: string): boolean {
    const url = fileUrl(path)
    return el.src === url || el.src.endsWith(encodeURI(path).replace(/#/g, '%23'))
  }

  async function playTestAudio(fromStart: boolean): Promise<void> {
    const el = testAudioEl.value
    const path = testAudioPath.value
    if (!el || !path) return
    try {
      if (!holdsPath(el, path)) el.src = fileUrl(path)
      if (fromStart) el.currentTime = 0
      await el.play()
      testPlaying.value = true
    } catch (e) {
      message.value = `播放失败：${errorText(e)}`
      testPlaying.value = false
    }
  }

  async function toggleTestAudio(): Promise<void> {
    const el = testAudioEl.value
    if (!el || !testAudioPath.value) return
    if (testPlaying.value) {
      el.pause()
      testPlaying.value = false
      return
    }
    await playTestAudio(false)
  }

  function onTestTimeUpdate(): void {
    const el = testAudioEl.value
    if (!el) return
    testCurrentTime.value = el.currentTime
    if (Number.isFinite(el.duration)) testDuration.value = el.duration
  }

  function onTestMetadata(): void {
    const el = testAudioEl.value
    if (el && Number.isFinite(el.duration)) testDuration.value = el.duration
  }

  function seekTest(value: unknown): void {
    const el = testAudioEl.value
    if (!el) return
    const n = Number(value)
    el.currentTime = Number.isFinite(n) ? n : 0
    testCurrentTime.value = el.currentTime
  }

  function saveTestAudio(): void {
    if (testAudioPath.value) void ctx.saveAudioAs(testAudioPath.value, testDownloadName())
  }

  return {
    // previews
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
    // preview text
    previewText,
    previewTextLoading,
    previewTextSaving,
    loadPreviewText,
    savePreviewText,
    // display names
    aliasEditId,
    aliasEditText,
    voiceBusy,
    beginAliasEdit,
    dropAliasEdit,
    saveAlias,
    // deletion
    deleteTarget,
    captchaA,
    captchaB,
    captchaAnswer,
    deleteDialogError,
    deleteStep,
    openDeleteDialog,
    closeDeleteDialog,
    checkCaptcha,
    confirmDelete,
    // test synthesis
    testSpeed,
    testText,
    testRunning,
    testSeconds,
    testAudioPath,
    testCurrentTime,
    testDuration,
    testPlaying,
    testAudioEl,
    runTestSynthesis,
    toggleTestAudio,
    onTestTimeUpdate,
    onTestMetadata,
    onTestPlay: () => (testPlaying.value = true),
    onTestPause: () => (testPlaying.value = false),
    seekTest,
    saveTestAudio,
  }
}

export type VoiceManage = ReturnType<typeof useVoiceManage>
