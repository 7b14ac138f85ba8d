import { describe, expect, it } from 'vitest'
import {
  captureSources,
  chooseSource,
  hasSound,
  isVideoReference,
  meterReading,
  meterTooltip,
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
