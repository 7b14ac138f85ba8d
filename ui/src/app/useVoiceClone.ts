import { computed, onBeforeUnmount, onMounted, ref, watch, type Ref, type UnwrapNestedRefs } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import {
  captureSources as toCaptureSources,
  chooseSource,
  followsSuggestion,
  hasSound as levelHasSound,
  MIN_RECORD_SECONDS,
  preparationFailure,
  preparingText,
  RECORD_LIMIT_SECONDS,
  referenceStem,
  type CaptureSource,
  type CloneDevice,
} from '../lib/clone'
import { optionalText } from '../lib/settings'
import { createStatus, type StatusClock } from '../lib/status'
import { useRecorderStatus, type RecorderStatus } from './useRecorderStatus'
import { useTickers } from './useTickers'
import { injectServiceSettings } from './useServiceSettings'

interface CloneReference {
  suggestedVoiceId: string
  promptText: string
  clippedAudioPath: string
  clipStartMs: number
  clipEndMs: number
  message: string
}

interface VoiceCloneContext {
  settingsOpen: Ref<boolean>
  settingsTab: Ref<string>
  // The drawer's lines; this tab writes its own.
  drawerClock: StatusClock
  // Reloads the page's voice list (skipped when one already runs).
  loadVoiceList: () => Promise<void>
  // A new voice exists: select it wherever voices are chosen.
  selectVoice: (id: string) => void
}

const LIMIT_CHECK_MS = 500

// The tab's state as its view receives it (refs unwrapped).
export type VoiceCloneState = UnwrapNestedRefs<ReturnType<typeof useVoiceClone>>

// The voice cloning tab: capture sources and monitoring, recording,
// reference preparation and training. The recorder's status and the level
// meter are useRecorderStatus's; this owns its other timers and the
// media-device listener, and stops a recording and the monitor when the
// page goes.
export function useVoiceClone(ctx: VoiceCloneContext) {
  const { endpoints } = injectServiceSettings()
  const tickers = useTickers()
  const cloneVoiceId = ref('')
  const clonePromptText = ref('')
  const cloneClipPath = ref('')
  const cloneSourcePath = ref('')
  const preparingReference = ref(false)
  const savingClone = ref(false)
  const cloneSeconds = ref(0)
  const isRecording = ref(false)
  const recordSeconds = ref(0)
  const captureSources = ref<CaptureSource[]>([])
  const selectedSourceKey = ref('')
  const loadingSources = ref(false)
  const monitorActive = ref(false)
  const recorder = useRecorderStatus(onRecorderStatus)
  const { levelPercent, meterBars, resetMeter } = recorder

  let stopCloneTicker: (() => void) | null = null
  let recordLimitTimer: ReturnType<typeof setInterval> | null = null

  const hasSound = computed(() => levelHasSound(levelPercent.value))
  const busy = computed(() => preparingReference.value || savingClone.value || isRecording.value)
  const onCloneTab = () => ctx.settingsOpen.value && ctx.settingsTab.value === 'clone'
  const drawerStatus = createStatus(ctx.drawerClock)
  const say = (text: string) => drawerStatus.set(text)

  function startCloneTicker(onTick: (seconds: number) => void): void {
    stopCloneTicker?.()
    stopCloneTicker = tickers.start(cloneSeconds, onTick)
  }

  function endCloneTicker(): void {
    stopCloneTicker?.()
    stopCloneTicker = null
    cloneSeconds.value = 0
  }

  function chosenSource(): CaptureSource | null {
    return chooseSource(captureSources.value, selectedSourceKey.value)
  }

  // --- sources and monitor ---
  async function loadCaptureSources(): Promise<void> {
    loadingSources.value = true
    try {
      const devices = await call<CloneDevice[] | null>('list_clone_devices')
      captureSources.value = toCaptureSources(devices)
      if (selectedSourceKey.value && !captureSources.value.some((s) => s.key === selectedSourceKey.value)) {
        selectedSourceKey.value = ''
      }
      if (onCloneTab()) await startMonitor()
    } catch (e) {
      say(`读取设备列表失败：${errorText(e)}`)
    } finally {
      loadingSources.value = false
    }
  }

  async function startMonitor(): Promise<void> {
    if (!onCloneTab() || busy.value) return
    const source = chosenSource()
    if (!source) return stopMonitor()
    try {
      await call('clone_start_monitor', { deviceId: source.deviceId, deviceKind: source.kind })
      monitorActive.value = true
      recorder.start()
    } catch (e) {
      monitorActive.value = false
      say(`监听失败：${errorText(e)}`)
    }
  }

  async function stopMonitor(): Promise<void> {
    monitorActive.value = false
    recorder.stop()
    resetMeter()
    try {
      await call('clone_stop_monitor')
    } catch {
      // nothing to show: the meter is already idle
    }
  }

  function onRecorderStatus(status: RecorderStatus | null): void {
    if (isRecording.value) {
      // A recording that ended by itself is never shown as running: the
      // recorder keeps it registered and says why in `message`.
      if (status?.state !== 'recording' || status?.message) return recordingDied(status?.message)
      recordSeconds.value = Math.floor(Number(status?.elapsedSecs ?? 0) || 0)
      if (recordSeconds.value >= RECORD_LIMIT_SECONDS) void finishRecording()
    } else if (monitorActive.value && status?.monitoring === false) {
      monitorDied(status?.message)
    }
  }

  function recordingDied(message: string | null | undefined): void {
    stopRecordTimers()
    isRecording.value = false
    recordSeconds.value = 0
    resetMeter()
    say(message ? `录音已中断：${message}` : '录音已中断')
    // Takes the ended recording off the recorder. When its stream ended under
    // it (the sound server died, the program stopped playing) the recorder
    // kept what was recorded and answers the file: used like any recording.
    void call<string>('clone_stop_record')
      .then(
        (path) => prepareReference(path),
        () => undefined,
      )
      .then(() => (onCloneTab() ? startMonitor() : undefined))
  }

  function monitorDied(message: string | null | undefined): void {
    monitorActive.value = false
    recorder.stop()
    resetMeter()
    if (message) say(`监听失败：${message}`)
  }

  // --- recording ---
  function stopRecordTimers(): void {
    if (recordLimitTimer !== null) clearInterval(recordLimitTimer)
    recordLimitTimer = null
    recorder.stop()
  }

  async function startRecording(): Promise<void> {
    if (busy.value) return
    const source = chosenSource()
    if (!source) return say('请先选择录音来源')
    recorder.stop()
    try {
      await call('clone_start_record', { deviceId: source.deviceId, deviceName: source.label, deviceKind: source.kind })
      isRecording.value = true
      recordSeconds.value = 0
      say(`录音中（${source.label}，WAV）… 建议录 8–20 秒清晰单句，最长 ${RECORD_LIMIT_SECONDS} 秒`)
      if (recordLimitTimer !== null) clearInterval(recordLimitTimer)
      recordLimitTimer = setInterval(() => {
        if (recordSeconds.value >= RECORD_LIMIT_SECONDS) void finishRecording()
      }, LIMIT_CHECK_MS)
      recorder.start()
    } catch (e) {
      isRecording.value = false
      say(`无法开始录音：${errorText(e)}`)
    }
  }

  async function finishRecording(): Promise<void> {
    if (!isRecording.value) return
    stopRecordTimers()
    isRecording.value = false
    const seconds = recordSeconds.value
    recordSeconds.value = 0
    if (seconds < MIN_RECORD_SECONDS) {
      say(`录音太短，请至少录 ${MIN_RECORD_SECONDS} 秒`)
      try {
        await call('clone_stop_record')
      } catch {
        // the short file is not used
      }
      return startMonitor()
    }
    say('正在保存 WAV 录音...')
    let path: string
    try {
      path = await call<string>('clone_stop_record')
    } catch (e) {
      say(`保存录音失败：${errorText(e)}`)
      return startMonitor()
    }
    await prepareReference(path)
    if (onCloneTab()) await startMonitor()
  }

  async function cancelRecording(): Promise<void> {
    stopRecordTimers()
    isRecording.value = false
    recordSeconds.value = 0
    await call('clone_stop_monitor').catch(() => undefined)
    await call('clone_stop_record').catch(() => undefined)
  }

  // --- reference file ---
  async function pickReferenceFile(): Promise<void> {
    if (busy.value) return
    try {
      const path = await call<string | null>('pick_audio_file')
      if (!path) return
      await stopMonitor()
      await prepareReference(path)
      if (onCloneTab()) await startMonitor()
    } catch (e) {
      say(`准备参考音频失败：${errorText(e)}`)
    }
  }

  // What the tab last put into the voice id field (see followsSuggestion).
  let suggestedId = ''
  function suggestVoiceId(id: string): void {
    if (!id) return
    if (followsSuggestion(cloneVoiceId.value, suggestedId)) cloneVoiceId.value = id
    suggestedId = id
  }

  async function prepareReference(path: string): Promise<void> {
    // The clip and its text belong to the source shown: a new source drops
    // the earlier ones, so a failed preparation leaves nothing to save.
    cloneSourcePath.value = path
    clonePromptText.value = ''
    cloneClipPath.value = ''
    suggestVoiceId(referenceStem(path))
    preparingReference.value = true
    const waiting = preparingText(path, endpoints.value.asrEndpoint)
    say(waiting)
    startCloneTicker((n) => say(`${waiting} ${n}s`))
    try {
      const ref = await call<CloneReference>('prepare_clone_reference', {
        audioPath: path,
        asrEndpoint: optionalText(endpoints.value.asrEndpoint),
      })
      // (the file's own stem is already there unless it had none)
      if (!cloneVoiceId.value.trim()) suggestVoiceId(ref.suggestedVoiceId)
      clonePromptText.value = ref.promptText
      cloneClipPath.value = ref.clippedAudioPath
      say(ref.message)
    } catch (e) {
      const failure = preparationFailure(path, errorText(e))
      drawerStatus.set(failure.text, failure.detail)
    } finally {
      endCloneTicker()
      preparingReference.value = false
    }
  }

  // --- training ---
  const canSave = computed(
    () => !busy.value && !!cloneVoiceId.value.trim() && !!clonePromptText.value.trim() && !!cloneClipPath.value,
  )

  async function saveClonedVoice(): Promise<void> {
    if (busy.value) return
    savingClone.value = true
    say('正在保存复刻音色...')
    startCloneTicker((n) => say(`正在保存复刻音色... ${n}s`))
    try {
      const voice = await call<{ id: string; name: string }>('train_voice', {
        voiceId: cloneVoiceId.value,
        promptText: clonePromptText.value,
        audioPath: cloneClipPath.value,
        endpoint: optionalText(endpoints.value.voicesEndpoint),
      })
      await ctx.loadVoiceList()
      ctx.selectVoice(voice.id)
      say(`保存成功：${voice.id}（${cloneSeconds.value}s）`)
      ctx.settingsTab.value = 'voices'
      cloneVoiceId.value = ''
      clonePromptText.value = ''
      cloneClipPath.value = ''
      cloneSourcePath.value = ''
    } catch (e) {
      say(`保存失败：${errorText(e)}`)
    } finally {
      endCloneTicker()
      savingClone.value = false
    }
  }

  // --- lifecycle ---
  watch([ctx.settingsOpen, ctx.settingsTab], () => {
    if (onCloneTab()) void startMonitor()
    else if (!isRecording.value) void stopMonitor()
  })
  watch(selectedSourceKey, () => {
    if (onCloneTab() && !isRecording.value) void startMonitor()
  })

  async function onDevicesChanged(): Promise<void> {
    if (!onCloneTab() || isRecording.value) return
    await loadCaptureSources()
    if (!isRecording.value) await startMonitor()
  }
  const mediaDevices = typeof navigator !== 'undefined' ? navigator.mediaDevices : undefined
  const deviceListener = () => void onDevicesChanged()
  // Listened to from start-up to tear-down, where the web view offers it.
  onMounted(() => mediaDevices?.addEventListener?.('devicechange', deviceListener))
  onBeforeUnmount(() => {
    mediaDevices?.removeEventListener?.('devicechange', deviceListener)
    endCloneTicker()
    void cancelRecording().then(() => stopMonitor())
  })

  return {
    drawerLine: drawerStatus.line,
    cloneVoiceId,
    clonePromptText,
    cloneClipPath,
    cloneSourcePath,
    preparingReference,
    savingClone,
    cloneSeconds,
    isRecording,
    recordSeconds,
    captureSources,
    selectedSourceKey,
    loadingSources,
    monitorActive,
    levelPercent,
    meterBars,
    hasSound,
    busy,
    canSave,
    loadCaptureSources,
    startRecording,
    finishRecording,
    pickReferenceFile,
    saveClonedVoice,
  }
}
