// The voice design catalogue and drafts as the page reads them, and the
// rules that turn a preset and an emotion suffix into a voice description.

export interface TtsDesignVoice {
  name: string
  instruct: string
  sample_text: string
}

export interface TtsDesignCategory {
  category: string
  description: string
  voices: TtsDesignVoice[]
}

export interface TtsDesignEmotion {
  tag: string
  text: string
}

export interface TtsDesignConfig {
  description?: string
  voice_list: TtsDesignCategory[]
  emotion_suffix?: TtsDesignEmotion[]
}

export interface DesignDraft {
  localId: string
  voiceId: string
  text: string
  audioPath: string
}

export const DEFAULT_DESIGN_TEXT = '欢迎使用本地语音服务，这是一段用于试听的台词。'

export function presetKey(categoryIndex: number, voiceIndex: number): string {
  return `${categoryIndex}-${voiceIndex}`
}

// The preset a key names, or null when the key is empty, not two numbers,
// or points past the catalogue.
export function presetFromKey(config: TtsDesignConfig, key: string): TtsDesignVoice | null {
  const [c, v] = key.split('-').map((part) => (part === '' ? NaN : Number(part)))
  if (!Number.isFinite(c) || !Number.isFinite(v)) return null
  return config.voice_list?.[c]?.voices?.[v] ?? null
}

// Index of the first category that has a voice, or -1.
export function firstPresetCategory(config: TtsDesignConfig): number {
  return (config.voice_list ?? []).findIndex((c) => (c.voices ?? []).length > 0)
}

// The description for a preset and the chosen suffix tag: the preset's
// instruct alone, or with one final comma replaced by "，" and the suffix.
// Suffixes never pile up because the result is always rebuilt from the
// preset. Null when there is no preset (the box is then left alone).
export function composeDesignInstruct(
  preset: TtsDesignVoice | null,
  emotions: readonly TtsDesignEmotion[],
  emotionTag: string,
): string | null {
  if (!preset) return null
  const base = (preset.instruct ?? '').trim()
  const suffix = (emotions.find((e) => e.tag === emotionTag)?.text ?? '').trim()
  if (!suffix) return base
  return `${base.replace(/[，,]\s*$/, '')}，${suffix}`
}

// A draft id: Unix milliseconds, "-", and up to six base-36 characters;
// always within the back end's [A-Za-z0-9_-] rule.
export function makeDraftLocalId(now: number = Date.now(), random: number = Math.random()): string {
  return `${now}-${random.toString(36).slice(2, 8)}`
}
