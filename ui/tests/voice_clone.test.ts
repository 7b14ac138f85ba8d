import { flushPromises } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { computed, effectScope, ref } from 'vue'
import { bridgeWithScript, scriptedInvoke } from './support/scripted_invoke'

// The commands the tab sends, with their arguments, and scripted answers.
const bridge = scriptedInvoke()
const calls = bridge.calls

vi.mock('../src/bridge', (importOriginal) => bridgeWithScript(importOriginal, bridge))

const { useVoiceClone } = await import('../src/app/useVoiceClone')
const { createStatusClock } = await import('../src/lib/status')
const { useRecorderStatus } = await import('../src/app/useRecorderStatus')
const { mountComposable } = await import('./support/composable_host')

function setup() {
  const settingsOpen = ref(true)
  const settingsTab = ref('clone')
  const selected: string[] = []
  const { wrapper, result: clone } = mountComposable(
    () =>
      useVoiceClone({
        settingsOpen,
        settingsTab,
        drawerClock: createStatusClock(),
        loadVoiceList: async () => {
          calls.push({ cmd: 'loadVoiceList', args: {} })
        },
        selectVoice: (id) => selected.push(id),
      }),
    'http://h:1',
  )
  // The tab's line in the drawer.
  const settingsMessage = computed(() => clone.drawerLine.value.text)
  return { wrapper, clone: () => clone, settingsOpen, settingsTab, settingsMessage, selected }
}

const names = () => calls.map((c) => c.cmd).filter((c) => c !== 'clone_recorder_status')

beforeEach(() => {
  vi.useFakeTimers()
})

afterEach(() => {
  vi.useRealTimers()
  bridge.reset()
})

const MIC = [{ id: 'mic', name: '麦克风', kind: 'input', isDefault: true }]

// A recording the recorder kept, and how the service reads it.
const RECORDING = '/out/clone_recordings/rec_1718000000000.wav'
const READ = {
  suggestedVoiceId: 'ignored', promptText: '你好。', clippedAudioPath: '/w/prompt_1.wav', clipStartMs: 0, clipEndMs: 900,
  message: '已从音频分离/截取前 30s 识别；参考文本对应 0–900ms',
}

describe('voice cloning tab', () => {
  it('with only a playback device and 系统默认, the meter stays idle and recording asks for a source', async () => {
    bridge.answers.list_clone_devices = () => [{ id: 'spk', name: '扬声器', kind: 'output', isDefault: true }, { id: 'app:1', name: 'x', kind: 'app' }]
    const t = setup()
    await t.clone().loadCaptureSources()
    expect(t.clone().captureSources.value.map((s) => s.label)).toEqual(['输出|扬声器'])
    expect(names()).toEqual(['list_clone_devices', 'clone_stop_monitor'])
    await t.clone().startRecording()
    expect(t.settingsMessage.value).toBe('请先选择录音来源')
    t.clone().selectedSourceKey.value = 'output:spk'
    await flushPromises()
    expect(calls.find((c) => c.cmd === 'clone_start_monitor')?.args).toEqual({ deviceId: 'spk', deviceKind: 'output' })
    t.wrapper.unmount()
  })

  it('a recording under 2 s is ended on the recorder, not prepared, and monitoring resumes', async () => {
    bridge.answers.list_clone_devices = () => MIC
    bridge.answers.clone_recorder_status = () => ({ state: 'recording', elapsedSecs: 1.9, peakL: 0.5, peakR: 0 })
    bridge.answers.clone_stop_record = () => '/out/clone_recordings/rec_1.wav'
    const t = setup()
    await t.clone().loadCaptureSources()
    await t.clone().startRecording()
    expect(calls.find((c) => c.cmd === 'clone_start_record')?.args).toEqual({ deviceId: 'mic', deviceName: '输入|麦克风', deviceKind: 'input' })
    expect(t.settingsMessage.value).toBe('录音中（输入|麦克风，WAV）… 建议录 8–20 秒清晰单句，最长 30 秒')
    await vi.advanceTimersByTimeAsync(250)
    expect(t.clone().recordSeconds.value).toBe(1)
    expect(t.clone().levelPercent.value).toBe(50)
    calls.length = 0
    await t.clone().finishRecording()
    expect(t.settingsMessage.value).toBe('录音太短，请至少录 2 秒')
    expect(names()).toEqual(['clone_stop_record', 'clone_start_monitor'])
    expect(t.clone().isRecording.value).toBe(false)
    t.wrapper.unmount()
  })

  it('a recording that ends by itself shows the recorder message and is not shown as running', async () => {
    bridge.answers.list_clone_devices = () => MIC
    let message = ''
    bridge.answers.clone_recorder_status = () => ({ state: 'recording', elapsedSecs: 3.2, message })
    bridge.answers.clone_stop_record = () => {
      throw '声音设备已断开'
    }
    const t = setup()
    await t.clone().loadCaptureSources()
    await t.clone().startRecording()
    await vi.advanceTimersByTimeAsync(150)
    expect(t.clone().recordSeconds.value).toBe(3)
    message = '声音设备已断开'
    await vi.advanceTimersByTimeAsync(150)
    expect(t.clone().isRecording.value).toBe(false)
    expect(t.clone().busy.value).toBe(false)
    expect(t.settingsMessage.value).toBe('录音已中断：声音设备已断开')
    // the ended recording is taken off the recorder
    expect(calls.filter((c) => c.cmd === 'clone_stop_record')).toHaveLength(1)
    t.wrapper.unmount()
  })

  it('a recording whose stream ended keeps its file: it is prepared like any recording', async () => {
    bridge.answers.list_clone_devices = () => MIC
    let ended = false
    bridge.answers.clone_recorder_status = () =>
      ended ? { state: 'idle', elapsedSecs: 4.5, message: 'Connection terminated' } : { state: 'recording', elapsedSecs: 4.5, message: '' }
    bridge.answers.clone_stop_record = () => RECORDING
    bridge.answers.prepare_clone_reference = () => READ
    const t = setup()
    await t.clone().loadCaptureSources()
    await t.clone().startRecording()
    await vi.advanceTimersByTimeAsync(150)
    ended = true
    await vi.advanceTimersByTimeAsync(150)
    await flushPromises()
    expect(t.clone().isRecording.value).toBe(false)
    expect(calls.find((c) => c.cmd === 'prepare_clone_reference')?.args).toEqual({
      audioPath: RECORDING, asrEndpoint: 'http://h:1/asr',
    })
    expect(t.clone().clonePromptText.value).toBe('你好。')
    expect(calls.filter((c) => c.cmd === 'clone_stop_record')).toHaveLength(1)
    t.wrapper.unmount()
  })

  it('a recording reaching 30 s stops itself and is prepared like a picked file', async () => {
    bridge.answers.list_clone_devices = () => MIC
    bridge.answers.clone_recorder_status = () => ({ state: 'recording', elapsedSecs: 30.05 })
    bridge.answers.clone_stop_record = () => RECORDING
    bridge.answers.prepare_clone_reference = () => READ
    const t = setup()
    await t.clone().loadCaptureSources()
    await t.clone().startRecording()
    await vi.advanceTimersByTimeAsync(600)
    await flushPromises()
    expect(calls.find((c) => c.cmd === 'prepare_clone_reference')?.args).toEqual({
      audioPath: RECORDING, asrEndpoint: 'http://h:1/asr',
    })
    expect(t.clone().cloneVoiceId.value).toBe('rec_1718000000000')
    expect(t.clone().clonePromptText.value).toBe('你好。')
    expect(t.settingsMessage.value).toBe('已从音频分离/截取前 30s 识别；参考文本对应 0–900ms')
    expect(calls.filter((c) => c.cmd === 'clone_stop_record')).toHaveLength(1)
    t.wrapper.unmount()
  })

  it('a typed voice id stays; a failed preparation leaves no clip or text of the earlier source', async () => {
    bridge.answers.pick_audio_file = () => 'D:\\a\\b\\c.mkv'
    bridge.answers.prepare_clone_reference = () => {
      throw '【ASR 请求】http://h:1/asr → 无法连接 ASR 服务：http://h:1/asr'
    }
    const t = setup()
    t.clone().cloneVoiceId.value = '我的声音'
    t.clone().clonePromptText.value = '旧文本'
    t.clone().cloneClipPath.value = '/w/old_prompt.wav'
    await t.clone().pickReferenceFile()
    expect(t.clone().cloneVoiceId.value).toBe('我的声音')
    expect(t.clone().clonePromptText.value).toBe('')
    expect(t.clone().cloneClipPath.value).toBe('')
    expect(t.clone().canSave.value).toBe(false)
    expect(t.clone().cloneSourcePath.value).toBe('D:\\a\\b\\c.mkv')
    expect(t.settingsMessage.value).toBe('准备参考音频失败：【ASR 请求】http://h:1/asr → 无法连接 ASR 服务：http://h:1/asr')
    expect(t.clone().preparingReference.value).toBe(false)
    t.wrapper.unmount()
  })

  it('the suggested voice id follows the current file, not one that failed; the failure is worded plainly', async () => {
    const ffmpeg = '【ffmpeg 截取】前 30s 失败（ffmpeg=/usr/bin/ffmpeg）：ffmpeg 截取音频失败：/m/broken.wav: Invalid data found'
    bridge.answers.prepare_clone_reference = ({ audioPath }: { audioPath: string }) => {
      if (audioPath.endsWith('broken.wav')) throw ffmpeg
      return { suggestedVoiceId: 'good_take', promptText: '你好。', clippedAudioPath: '/w/p.wav', clipStartMs: 0, clipEndMs: 900, message: '已识别' }
    }
    const t = setup()
    bridge.answers.pick_audio_file = () => '/m/broken.wav'
    await t.clone().pickReferenceFile()
    expect(t.clone().cloneVoiceId.value).toBe('broken')
    expect(t.clone().drawerLine.value).toMatchObject({
      text: '准备参考音频失败：无法把「broken.wav」读作音频，文件可能已损坏或不是音视频文件',
      detail: ffmpeg,
    })
    bridge.answers.pick_audio_file = () => '/m/good_take.wav'
    await t.clone().pickReferenceFile()
    expect(t.clone().cloneVoiceId.value).toBe('good_take')
    // a typed id is the user's from then on
    t.clone().cloneVoiceId.value = '我的声音'
    bridge.answers.pick_audio_file = () => '/m/other.wav'
    await t.clone().pickReferenceFile()
    expect(t.clone().cloneVoiceId.value).toBe('我的声音')
    t.wrapper.unmount()
  })

  it('saving trains the voice, reloads the list, selects it and empties the four fields', async () => {
    bridge.answers.train_voice = () => ({ id: 'lin-01', name: 'lin-01' })
    const t = setup()
    t.clone().cloneVoiceId.value = ' lin-01 '
    t.clone().clonePromptText.value = '你好。'
    expect(t.clone().canSave.value).toBe(false)
    t.clone().cloneClipPath.value = '/w/prompt_1.wav'
    expect(t.clone().canSave.value).toBe(true)
    await t.clone().saveClonedVoice()
    expect(calls.find((c) => c.cmd === 'train_voice')?.args).toEqual({
      voiceId: ' lin-01 ', promptText: '你好。', audioPath: '/w/prompt_1.wav', endpoint: 'http://h:1/voices',
    })
    // trained, then the list reloaded; leaving the tab stops the monitor
    expect(names()).toEqual(['train_voice', 'loadVoiceList', 'clone_stop_monitor'])
    expect(t.selected).toEqual(['lin-01'])
    expect(t.settingsMessage.value).toBe('保存成功：lin-01（0s）')
    expect(t.settingsTab.value).toBe('voices')
    expect([t.clone().cloneVoiceId.value, t.clone().clonePromptText.value, t.clone().cloneClipPath.value]).toEqual(['', '', ''])
    t.wrapper.unmount()
  })
})

describe('recorder status polling', () => {
  it('asks one question at a time, hands each answer on after the meter, and ends with its scope', async () => {
    let answer: (v: unknown) => void = () => {}
    bridge.answers.clone_recorder_status = () => new Promise((resolve) => (answer = resolve))
    const seen: unknown[] = []
    const scope = effectScope()
    const recorder = scope.run(() => useRecorderStatus((status) => seen.push([status, recorder.levelPercent.value])))!
    const polls = () => calls.filter((c) => c.cmd === 'clone_recorder_status').length
    recorder.start()
    await vi.advanceTimersByTimeAsync(350)
    expect(polls()).toBe(1)
    bridge.answers.clone_recorder_status = () => ({ state: 'monitoring', peakL: 1, peakR: 1 })
    answer({ state: 'monitoring', peakL: 1, peakR: 1 })
    await vi.advanceTimersByTimeAsync(0)
    expect(seen).toHaveLength(1)
    expect(recorder.levelPercent.value).toBeGreaterThan(0)
    expect((seen[0] as unknown[])[1]).toBe(recorder.levelPercent.value)
    await vi.advanceTimersByTimeAsync(300)
    expect(polls()).toBe(4)
    scope.stop()
    await vi.advanceTimersByTimeAsync(1000)
    expect(polls()).toBe(4)
  })
})
