import { nextTick, ref, shallowRef, watch, type Ref } from 'vue'
import { errorText, fileUrl } from '../bridge'
import { call } from '../commands'
import type { Status } from '../lib/status'
import { optionalText } from '../lib/settings'
import { DEFAULT_TEST_TEXT, testDownloadName, testSpeedValue } from '../lib/voice_manage'
import { useTickers } from './useTickers'
import { injectServiceSettings } from './useServiceSettings'

interface TestSynthesisContext {
  // The tab's line in the drawer.
  message: Status
  testVoiceId: Ref<string>
  saveAudioAs: (path: string, defaultName: string) => Promise<void>
}

// The test synthesis of a line with a chosen voice, and its own player.
export function useTestSynthesis(ctx: TestSynthesisContext) {
  const { endpoints } = injectServiceSettings()
  const tickers = useTickers()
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
    ctx.message.set('正在合成测试音频...')
    const stop = tickers.start(testSeconds, (n) => {
      ctx.message.set(`正在合成测试音频... ${n}s`)
    })
    try {
      const path = await call<string>('synthesize_test', {
        voiceId: ctx.testVoiceId.value,
        text: testText.value,
        speed: testSpeedValue(testSpeed.value),
        endpoint: optionalText(endpoints.value.ttsEndpoint),
      })
      testAudioPath.value = path
      ctx.message.set(`测试合成完成（${testSeconds.value}s）`)
      await nextTick()
      await playTestAudio(true)
    } catch (e) {
      ctx.message.set(`测试失败：${errorText(e)}`)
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
      ctx.message.set(`播放失败：${errorText(e)}`)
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
