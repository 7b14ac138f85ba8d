import { computed, ref, type Ref, type UnwrapNestedRefs } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import {
  composeDesignInstruct,
  DEFAULT_DESIGN_TEXT,
  firstPresetCategory,
  makeDraftLocalId,
  presetFromKey,
  presetKey,
  type DesignDraft,
  type TtsDesignConfig,
  type TtsDesignEmotion,
} from '../lib/design'
import { optionalText } from '../lib/settings'
import { createStatus, type StatusClock } from '../lib/status'
import type { VoiceItem } from '../lib/voices'
import { useTickers } from './useTickers'
import { injectServiceSettings } from './useServiceSettings'

interface VoiceDesignContext {
  // The drawer's lines; this tab writes its own.
  drawerClock: StatusClock
  playAudio: (path: string) => unknown
  loadVoiceList: () => Promise<void>
  // Voice choices a trained draft becomes: the dubbing voice and the
  // voice management tab's voice.
  choices: Ref<string>[]
}

// The voice design tab: the preset catalogue, one design at a time, and the
// drafts kept for comparing by ear before one is trained into a voice.
export function useVoiceDesign(ctx: VoiceDesignContext) {
  const { endpoints } = injectServiceSettings()
  const tickers = useTickers()
  const drawerStatus = createStatus(ctx.drawerClock)
  const message = (text: string) => drawerStatus.set(text)

  const designConfig = ref<TtsDesignConfig>({ voice_list: [] })
  const designLoading = ref(false)
  let designLoadSeq = 0
  const designCategoryIndex = ref(0)
  const designPresetKey = ref('')
  const designEmotionTag = ref('')
  const designInstruct = ref('')
  const designText = ref(DEFAULT_DESIGN_TEXT)
  const designVoiceId = ref('')
  const designAudioPath = ref<string | null>(null)
  const designing = ref(false)
  const draftTraining = ref(false)
  const trainingDraftId = ref<string | null>(null)
  const designElapsed = ref(0)
  const designDrafts = ref<DesignDraft[]>([])
  // Only the latest read of the drafts may fill the list: an earlier read
  // answering late (the tab entered twice), or any read that started before
  // the list changed on the page, holds an older list.
  let draftsLoadSeq = 0

  // A design and a training never run together; both lock the whole tab.
  const designBusy = computed(() => designing.value || draftTraining.value)
  // The buttons' rules: a description and a line to speak; for the stash also
  // a generated clip and an ID.
  const canDesign = computed(() => !designBusy.value && !!designInstruct.value.trim() && !!designText.value.trim())
  const canStash = computed(
    () => !designBusy.value && !!designAudioPath.value && !!designVoiceId.value.trim() && !!designText.value.trim(),
  )
  const categories = computed(() => designConfig.value.voice_list ?? [])
  const emotions = computed<TtsDesignEmotion[]>(() => designConfig.value.emotion_suffix ?? [])
  const designCategoryVoices = computed(() => categories.value[designCategoryIndex.value]?.voices ?? [])
  const designCategoryDescription = computed(() =>
    (categories.value[designCategoryIndex.value]?.description ?? '').trim(),
  )
  const selectedDesignPreset = computed(() => presetFromKey(designConfig.value, designPresetKey.value))

  function composeInstruct(): void {
    const composed = composeDesignInstruct(selectedDesignPreset.value, emotions.value, designEmotionTag.value)
    if (composed !== null) designInstruct.value = composed
  }

  function selectDesignCategory(index: number): void {
    if (index >= 0 && index < categories.value.length) designCategoryIndex.value = index
  }

  function applyDesignPreset(categoryIndex: number, voiceIndex: number): void {
    const voice = categories.value[categoryIndex]?.voices?.[voiceIndex]
    if (!voice) return
    designCategoryIndex.value = categoryIndex
    designPresetKey.value = presetKey(categoryIndex, voiceIndex)
    designEmotionTag.value = ''
    designVoiceId.value = voice.name
    const sample = (voice.sample_text ?? '').trim()
    if (sample) designText.value = sample
    composeInstruct()
  }

  function toggleDesignEmotion(emotion: TtsDesignEmotion): void {
    if (!selectedDesignPreset.value) {
      message('请先选择快捷案例音色')
      return
    }
    designEmotionTag.value = designEmotionTag.value === emotion.tag ? '' : emotion.tag
    composeInstruct()
  }

  // Typing a description of one's own leaves the preset behind.
  function onInstructTyped(): void {
    designPresetKey.value = ''
    designEmotionTag.value = ''
  }

  async function loadDesignCatalogue(applyFirst: boolean): Promise<void> {
    const seq = ++designLoadSeq
    designLoading.value = true
    try {
      const config = await call<TtsDesignConfig>('load_tts_design')
      if (seq !== designLoadSeq) return
      designConfig.value = config && Array.isArray(config.voice_list) ? config : { voice_list: [] }
      if (designCategoryIndex.value >= categories.value.length) designCategoryIndex.value = 0
      if (applyFirst || !designInstruct.value.trim()) {
        const first = firstPresetCategory(designConfig.value)
        if (first >= 0) {
          designCategoryIndex.value = first
          applyDesignPreset(first, 0)
        }
      }
    } catch (e) {
      if (seq === designLoadSeq) message(`读取快捷案例失败：${errorText(e)}`)
    } finally {
      if (seq === designLoadSeq) designLoading.value = false
    }
  }

  async function loadDesignDrafts(): Promise<void> {
    const seq = ++draftsLoadSeq
    try {
      const drafts = await call<DesignDraft[]>('load_design_drafts')
      if (seq === draftsLoadSeq) designDrafts.value = Array.isArray(drafts) ? drafts : []
    } catch (e) {
      if (seq === draftsLoadSeq) message(`读取暂存音色失败：${errorText(e)}`)
    }
  }

  // Changes the list on the page and keeps it. Never throws: the list on the
  // page stays as changed when the save fails.
  async function saveDesignDrafts(drafts: DesignDraft[]): Promise<void> {
    draftsLoadSeq++
    designDrafts.value = drafts
    try {
      await call('save_design_drafts', { drafts })
    } catch (e) {
      message(`保存暂存列表失败：${errorText(e)}`)
    }
  }

  // Every opening reads the catalogue and the drafts anew; the first preset
  // is taken when asked or when the description box is blank.
  async function openDesignTab(options: { applyFirst?: boolean } = {}): Promise<void> {
    await loadDesignCatalogue(options.applyFirst ?? !designInstruct.value.trim())
    await loadDesignDrafts()
  }

  // Starts the tab's elapsed-time ticker; the returned function stops it.
  function startTimer(base: string): () => void {
    return tickers.start(designElapsed, (n) => message(`${base} ${n}s`))
  }

  async function runVoiceDesign(): Promise<void> {
    if (designBusy.value) return
    designing.value = true
    designAudioPath.value = null
    message('正在按描述生成音色...')
    const stop = startTimer('正在按描述生成音色...')
    try {
      const path = await call<string>('design_voice', {
        text: designText.value,
        instruct: designInstruct.value,
        speed: 1,
        endpoint: optionalText(endpoints.value.ttsDesignEndpoint),
      })
      designAudioPath.value = path
      message(`生成成功（${designElapsed.value}s），可试听或暂存音色`)
      void ctx.playAudio(path)
    } catch (e) {
      message(`生成失败：${errorText(e)}`)
    } finally {
      stop()
      designing.value = false
    }
  }

  async function stashDesignDraft(): Promise<void> {
    if (designBusy.value) return
    if (!designAudioPath.value) return message('请先生成音频')
    const voiceId = designVoiceId.value.trim()
    const text = designText.value.trim()
    if (!voiceId) return message('请填写音色 ID')
    if (!text) return message('请填写台词')
    const localId = makeDraftLocalId()
    let audioPath: string
    try {
      audioPath = await call<string>('persist_design_draft_audio', { audioPath: designAudioPath.value, localId })
    } catch (e) {
      message(`暂存失败：${errorText(e)}`)
      return
    }
    await saveDesignDrafts([{ localId, voiceId, text, audioPath }, ...designDrafts.value])
    message(`已暂存：${voiceId}（共 ${designDrafts.value.length} 条，可试听比较后再复刻）`)
  }

  async function removeDesignDraft(localId: string): Promise<void> {
    if (draftTraining.value && trainingDraftId.value === localId) return
    const draft = designDrafts.value.find((d) => d.localId === localId)
    await saveDesignDrafts(designDrafts.value.filter((d) => d.localId !== localId))
    if (draft?.audioPath) {
      try {
        await call('remove_design_draft_audio', { audioPath: draft.audioPath })
      } catch {
        // The copy stays; the draft is gone either way.
      }
    }
    message('已删除暂存音色')
  }

  async function trainDesignDraft(draft: DesignDraft): Promise<void> {
    if (designBusy.value) return
    draftTraining.value = true
    trainingDraftId.value = draft.localId
    message(`正在复刻：${draft.voiceId}...`)
    const stop = startTimer(`正在复刻：${draft.voiceId}...`)
    try {
      const item = await call<VoiceItem>('train_voice', {
        voiceId: draft.voiceId,
        promptText: draft.text,
        audioPath: draft.audioPath,
        endpoint: optionalText(endpoints.value.voicesEndpoint),
      })
      await ctx.loadVoiceList()
      for (const choice of ctx.choices) choice.value = item.id
      await saveDesignDrafts(designDrafts.value.filter((d) => d.localId !== draft.localId))
      try {
        await call('remove_design_draft_audio', { audioPath: draft.audioPath })
      } catch {
        // The voice exists; a copy left behind is harmless.
      }
      message(`复刻成功：${item.id}（${designElapsed.value}s）`)
    } catch (e) {
      message(`复刻失败：${errorText(e)}`)
    } finally {
      stop()
      draftTraining.value = false
      trainingDraftId.value = null
    }
  }

  return {
    drawerLine: drawerStatus.line,
    designConfig,
    designLoading,
    designCategoryIndex,
    designPresetKey,
    designEmotionTag,
    designInstruct,
    designText,
    designVoiceId,
    designAudioPath,
    designing,
    draftTraining,
    trainingDraftId,
    designElapsed,
    designDrafts,
    designBusy,
    canDesign,
    canStash,
    categories,
    emotions,
    designCategoryVoices,
    designCategoryDescription,
    selectedDesignPreset,
    selectDesignCategory,
    applyDesignPreset,
    toggleDesignEmotion,
    onInstructTyped,
    openDesignTab,
    loadDesignCatalogue,
    loadDesignDrafts,
    runVoiceDesign,
    stashDesignDraft,
    removeDesignDraft,
    trainDesignDraft,
    play: (path: string) => ctx.playAudio(path),
  }
}

// The tab's state as its view receives it (refs unwrapped).
export type VoiceDesignState = UnwrapNestedRefs<ReturnType<typeof useVoiceDesign>>
