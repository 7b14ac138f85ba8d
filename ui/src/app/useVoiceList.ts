import { ref, type Ref } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import { optionalText } from '../lib/settings'
import { createStatus, type StatusClock } from '../lib/status'
import { chooseVoice, voicesLoadedText, type VoiceItem } from '../lib/voices'
import { useTickers } from './useTickers'
import { injectServiceSettings } from './useServiceSettings'

interface VoiceListContext {
  statusClock: StatusClock
  settingsOpen: Ref<boolean>
  // The drawer's lines: this list's own is written while the drawer is open.
  drawerClock: StatusClock
  // Voice choices that follow each reload.
  choices: Ref<string>[]
}

// The page's one copy of the service's voice list; its status line tells of
// loading it.
export function useVoiceList(ctx: VoiceListContext) {
  const { endpoints } = injectServiceSettings()
  const tickers = useTickers()
  const status = createStatus(ctx.statusClock)
  const drawerStatus = createStatus(ctx.drawerClock)
  const voiceList = ref<VoiceItem[]>([])
  const voicesLoading = ref(false)
  const voicesLoadSeconds = ref(0)

  function report(text: string): void {
    status.set(text)
    if (ctx.settingsOpen.value) drawerStatus.set(text)
  }

  // Never throws, so callers go on whatever the outcome.
  async function loadVoiceList(): Promise<void> {
    if (voicesLoading.value) return
    voicesLoading.value = true
    status.set('正在加载音色...')
    const stop = tickers.start(voicesLoadSeconds, (n) => {
      status.set(`正在加载音色... ${n}s`)
    })
    try {
      const list = await call<VoiceItem[]>('load_voices', { endpoint: optionalText(endpoints.value.voicesEndpoint) })
      voiceList.value = Array.isArray(list) ? list : []
      for (const choice of ctx.choices) choice.value = chooseVoice(choice.value, voiceList.value)
      report(voicesLoadedText(voiceList.value.length))
    } catch (e) {
      report(`加载音色失败：${errorText(e)}`)
    } finally {
      stop()
      voicesLoading.value = false
      voicesLoadSeconds.value = 0
    }
  }

  return { status: status.line, drawerLine: drawerStatus.line, voiceList, voicesLoading, voicesLoadSeconds, loadVoiceList }
}
