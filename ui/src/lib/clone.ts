// Pure rules of the voice cloning tab: capture sources, the level meter and
// the reference file's name.

export interface CloneDevice {
  id: string
  name: string
  kind: string
  isDefault?: boolean | null
}

export interface CaptureSource {
  key: string
  deviceId: string
  label: string
  kind: string
  isDefault: boolean
}

export const RECORD_LIMIT_SECONDS = 30
export const MIN_RECORD_SECONDS = 2
export const METER_BARS = 12
export const METER_CELLS = 10

// Inputs and outputs only (an application's sound is not offered), in the
// answer's order. Unnamed devices count within the kept list from 1.
export function captureSources(devices: readonly CloneDevice[] | null | undefined): CaptureSource[] {
  const kept = (devices ?? []).filter((d) => d.kind === 'input' || d.kind === 'output')
  return kept.map((d, i) => {
    const input = d.kind === 'input'
    const name = d.name ? d.name : input ? `声源 ${i + 1}` : `设备 ${i + 1}`
    return {
      key: `${d.kind}:${d.id}`,
      deviceId: d.id,
      label: `${input ? '输入' : '输出'}|${name}`,
      kind: d.kind,
      isDefault: Boolean(d.isDefault),
    }
  })
}

// The selected entry; else the default input; else the first input. An
// output is used only when chosen explicitly.
export function chooseSource(sources: readonly CaptureSource[], selectedKey: string): CaptureSource | null {
  const selected = sources.find((s) => s.key === selectedKey)
  if (selected) return selected
  const inputs = sources.filter((s) => s.kind === 'input')
  return inputs.find((s) => s.isDefault) ?? inputs[0] ?? null
}

export interface MeterReading {
  level: number
  bars: number[]
}

// p = the louder channel, limited to 0..1; level = 100p; the bars form a
// fixed uneven skyline scaled by round(10p). Halves round up.
export function meterReading(peakL: number | null | undefined, peakR: number | null | undefined): MeterReading {
  const raw = Math.max(Number(peakL ?? 0) || 0, Number(peakR ?? 0) || 0)
  const p = Math.min(1, Math.max(0, raw))
  const level = Math.round(p * 100)
  const n = Math.min(METER_CELLS, Math.round(p * 10))
  const bars = Array.from({ length: METER_BARS }, (_, i) =>
    Math.min(METER_CELLS, Math.round(n * (0.55 + 0.45 * Math.abs(Math.sin(0.7 * i))))),
  )
  return { level, bars }
}

export function silentMeter(): number[] {
  return Array.from({ length: METER_BARS }, () => 0)
}

export function hasSound(levelPercent: number): boolean {
  return levelPercent >= 6
}

export function meterTooltip(monitoring: boolean, sound: boolean): string {
  if (!monitoring) return '点击刷新设备开启监听'
  return sound ? '已检测到声音' : '等待声音'
}

// The last path component without its last extension.
export function referenceStem(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? ''
  const dot = name.lastIndexOf('.')
  return dot >= 0 ? name.slice(0, dot) : name
}

const VIDEO_ENDING = /\.(mp4|mkv|avi|mov|wmv|flv|webm|m4v|ts|mpeg|mpg)$/i

export function isVideoReference(path: string): boolean {
  return VIDEO_ENDING.test(path)
}

export function preparingText(path: string, asrEndpoint: string): string {
  return isVideoReference(path)
    ? `正在从视频分离音频并识别（ffmpeg → ASR ${asrEndpoint}）...`
    : `正在准备参考音频（ffmpeg → ASR ${asrEndpoint}）...`
}

// Whether the voice id field still follows the picked file: it is empty, or
// it holds what the tab suggested last. Once the user types their own id it
// stays theirs.
export function followsSuggestion(current: string, lastSuggested: string): boolean {
  return !current.trim() || current === lastSuggested
}

// The first FFmpeg step reads the picked file; its failure means the file is
// not audio FFmpeg can read (damaged, or not a media file at all). A failure
// to start FFmpeg is the program's, not the file's.
const READ_STEPS = ['【ffmpeg 截取】前', '【ffmpeg 分离音频】']

export interface PreparationFailure {
  text: string
  // FFmpeg's own words, for the tooltip.
  detail?: string
}

export function preparationFailure(path: string, error: string): PreparationFailure {
  const unreadable = READ_STEPS.some((step) => error.startsWith(step)) && !error.includes('启动 ffmpeg')
  if (!unreadable) return { text: `准备参考音频失败：${error}` }
  const name = path.split(/[\\/]/).pop() ?? path
  return { text: `准备参考音频失败：无法把「${name}」读作音频，文件可能已损坏或不是音视频文件`, detail: error }
}
