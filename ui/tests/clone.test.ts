import { describe, expect, it } from 'vitest'
import {
  captureSources,
  chooseSource,
  hasSound,
  isVideoReference,
  meterReading,
  meterTooltip,
  followsSuggestion,
  preparationFailure,
  preparingText,
  referenceStem,
  type CloneDevice,
} from '../src/lib/clone'

describe('meter', () => {
  it.each([
    { p: 0.5, level: 50, bars: [3, 4, 5, 5, 4, 4, 5, 5, 4, 3, 4, 5], tooltip: '已检测到声音' },
    { p: 0.04, level: 4, bars: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], tooltip: '等待声音' },
    { p: 0.06, level: 6, bars: [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1], tooltip: '已检测到声音' },
    { p: 1, level: 100, bars: [6, 8, 10, 9, 7, 7, 9, 10, 8, 6, 8, 10], tooltip: '已检测到声音' },
    { p: 3.5, level: 100, bars: [6, 8, 10, 9, 7, 7, 9, 10, 8, 6, 8, 10], tooltip: '已检测到声音' },
    { p: -1, level: 0, bars: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], tooltip: '等待声音' },
    { p: 0.005, level: 1, bars: [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0], tooltip: '等待声音' },
  ])('a peak of $p on one channel', ({ p, level, bars, tooltip }) => {
    const reading = meterReading(p, 0)
    expect(reading.level).toBe(level)
    expect(reading.bars).toEqual(bars)
    expect(meterTooltip(true, hasSound(reading.level))).toBe(tooltip)
    expect(meterReading(0, p)).toEqual(reading)
  })

  it('missing peaks count as 0 and an idle meter asks for a refresh', () => {
    expect(meterReading(undefined, null)).toEqual({ level: 0, bars: Array(12).fill(0) })
    expect(meterTooltip(false, true)).toBe('点击刷新设备开启监听')
    expect(meterTooltip(false, false)).toBe('点击刷新设备开启监听')
  })
})

describe('capture sources', () => {
  const devices: CloneDevice[] = [
    { id: 'app:42', name: 'Player', kind: 'app', isDefault: false },
    { id: 'mic-a', name: '', kind: 'input', isDefault: false },
    { id: 'sink-1', name: '', kind: 'output', isDefault: true },
    { id: 'mic-b', name: '', kind: 'input', isDefault: false },
    { id: 'usb', name: 'USB 麦克风', kind: 'input', isDefault: true },
  ]

  it('keeps inputs and outputs only and labels unnamed ones by their place in the kept list', () => {
    expect(captureSources(devices).map((s) => [s.key, s.label])).toEqual([
      ['input:mic-a', '输入|声源 1'],
      ['output:sink-1', '输出|设备 2'],
      ['input:mic-b', '输入|声源 3'],
      ['input:usb', '输入|USB 麦克风'],
    ])
    expect(captureSources(null)).toEqual([])
  })

  it('labels two unnamed microphones 声源 1 and 声源 2', () => {
    const two = captureSources([
      { id: 'a', name: '', kind: 'input' },
      { id: 'b', name: '', kind: 'input' },
    ])
    expect(two.map((s) => s.label)).toEqual(['输入|声源 1', '输入|声源 2'])
  })

  it.each([
    { name: 'the selected entry', list: devices, key: 'output:sink-1', expected: 'output:sink-1' },
    { name: 'else the default input', list: devices, key: '', expected: 'input:usb' },
    { name: 'a vanished key falls back too', list: devices, key: 'input:gone', expected: 'input:usb' },
    {
      name: 'else the first input',
      list: devices.filter((d) => d.id !== 'usb'),
      key: '',
      expected: 'input:mic-a',
    },
    {
      name: 'never an output by default',
      list: [{ id: 'sink-1', name: 'Speakers', kind: 'output', isDefault: true }],
      key: '',
      expected: null,
    },
    { name: 'nothing at all', list: [], key: '', expected: null },
  ])('chosen source: $name', ({ list, key, expected }) => {
    expect(chooseSource(captureSources(list), key)?.key ?? null).toBe(expected)
  })
})

describe('reference file', () => {
  it.each([
    ['D:\\a\\b\\c.mkv', 'c', true],
    ['/home/u/rec_1718000000000.wav', 'rec_1718000000000', false],
    ['/x/My Voice.MP4', 'My Voice', true],
    ['/x/noext', 'noext', false],
    ['/x/.wav', '', false],
    ['/x/a.b.mp3', 'a.b', false],
    ['/x/clip.TS', 'clip', true],
  ])('%s: stem %s, video %s', (path, stem, video) => {
    expect(referenceStem(path)).toBe(stem)
    expect(isVideoReference(path)).toBe(video)
  })

  it('names the recognition endpoint in the wait text', () => {
    expect(preparingText('D:\\a\\b\\c.mkv', 'http://h:1/asr')).toBe('正在从视频分离音频并识别（ffmpeg → ASR http://h:1/asr）...')
    expect(preparingText('D:\\a\\b\\c.mp3', 'http://h:1/asr')).toBe('正在准备参考音频（ffmpeg → ASR http://h:1/asr）...')
  })
})

describe('the voice id suggested from the picked file', () => {
  it('follows the file until the user types their own', () => {
    const cases: [string, string, boolean][] = [
      ['', '', true],
      ['  ', 'bad_file', true],
      ['bad_file', 'bad_file', true],
      ['my_voice', 'bad_file', false],
      ['bad_file ', 'bad_file', false],
    ]
    for (const [current, last, follows] of cases) expect(followsSuggestion(current, last)).toBe(follows)
  })
})

describe('a reference file that fails to prepare', () => {
  const ffmpeg = '【ffmpeg 截取】前 30s 失败（ffmpeg=/usr/bin/ffmpeg）：ffmpeg 截取音频失败：/m/broken.wav: Invalid data found when processing input'

  it('says in plain words that the file is not readable audio, with FFmpeg\'s text for hovering', () => {
    expect(preparationFailure('/m/broken.wav', ffmpeg)).toEqual({
      text: '准备参考音频失败：无法把「broken.wav」读作音频，文件可能已损坏或不是音视频文件',
      detail: ffmpeg,
    })
    const video = '【ffmpeg 分离音频】视频提取前 30s 失败（ffmpeg=/usr/bin/ffmpeg）：ffmpeg 截取音频失败：x'
    expect(preparationFailure('/m/clip.mp4', video).detail).toBe(video)
  })

  it('keeps other failures as they are', () => {
    for (const error of [
      '【ASR 结果】未识别到可用完整句（text 长度 0，segments 0）。请换更清晰的参考音/视频',
      '【ffmpeg 截取】前 30s 失败（ffmpeg=/x/ffmpeg）：启动 ffmpeg 截取失败：/x/ffmpeg（输入：/m/a.wav）',
    ]) {
      expect(preparationFailure('/m/a.wav', error)).toEqual({ text: `准备参考音频失败：${error}` })
    }
  })
})
