// Service address and concurrency rules shared by the page's settings.

export const DEFAULT_SERVICE_BASE = 'http://127.0.0.1:1203'

// Endpoint endings a pasted address may carry; at most one is cut, first match wins.
const KNOWN_ENDINGS = ['/v1/tts/voices', '/v1/tts', '/v1/asr', '/tts/clone', '/tts/design', '/voices', '/tts', '/asr']

function stripTrailingSlashes(text: string): string {
  return text.replace(/\/+$/, '')
}

export function normalizeBaseUrl(input: string): string {
  const trimmed = String(input ?? '').trim()
  if (!trimmed) return DEFAULT_SERVICE_BASE
  let base = stripTrailingSlashes(trimmed)
  const lower = base.toLowerCase()
  const ending = KNOWN_ENDINGS.find((e) => lower.endsWith(e))
  if (ending) base = stripTrailingSlashes(base.slice(0, base.length - ending.length))
  return base || DEFAULT_SERVICE_BASE
}

export function deriveEndpoints(serviceBase: string) {
  const base = normalizeBaseUrl(serviceBase)
  return {
    ttsEndpoint: `${base}/tts`,
    ttsDesignEndpoint: `${base}/tts/design`,
    voicesEndpoint: `${base}/voices`,
    asrEndpoint: `${base}/asr`,
    ocrEndpoint: `${base}/ocr`,
  }
}

// Number() like the script's own conversion ("" is 0, "abc" is NaN); halves
// round up (2.5 -> 3); anything not finite falls back to 5.
export function clampConcurrency(value: unknown): number {
  const rounded = Math.round(Number(value))
  if (!Number.isFinite(rounded)) return 5
  return Math.min(10, Math.max(1, rounded))
}

const ERROR_LINE = /失败|不能|请(先|填写|输入)/

export type MessageKind = 'idle' | 'error' | 'info'

// How the drawer's message line looks for a text.
export function messageKind(text: string): MessageKind {
  if (!text) return 'idle'
  return ERROR_LINE.test(text) ? 'error' : 'info'
}

// A command argument for an optional endpoint: the trimmed text, or null when blank.
export function optionalText(text: string): string | null {
  const trimmed = text.trim()
  return trimmed ? trimmed : null
}
