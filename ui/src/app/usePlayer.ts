import { ref, useTemplateRef } from 'vue'
import { errorText, fileUrl } from '../bridge'
import { call } from '../commands'
import { createStatus, type StatusClock } from '../lib/status'

// The page's one hidden audio element (template ref "audioEl"), and saving
// audio files elsewhere. Its status line tells of playing and saving.
export function usePlayer(clock: StatusClock) {
  const status = createStatus(clock)
  const audioEl = useTemplateRef<HTMLAudioElement>('audioEl')
  const playingPath = ref('')
  const playingVoiceId = ref('')

  function forget(): void {
    playingPath.value = ''
    playingVoiceId.value = ''
  }

  async function playAudio(path: string, voiceId = ''): Promise<void> {
    const el = audioEl.value
    if (!path || !el) return
    if (playingPath.value === path && !el.paused) {
      el.pause()
      forget()
      return
    }
    playingPath.value = path
    playingVoiceId.value = voiceId
    try {
      el.src = fileUrl(path)
      status.set('正在试听...')
      await el.play()
    } catch (e) {
      // A play() cut short by the user stopping or switching is no failure.
      if (playingPath.value !== path) return
      forget()
      status.set(`试听失败：${errorText(e)}`)
    }
  }

  // Paused from elsewhere (another sound started): nothing plays any more.
  // A pause reported after a new playback began is not this one's.
  function onAudioPaused(): void {
    if (audioEl.value?.paused) forget()
  }

  function isPlaying(path: string): boolean {
    return !!path && playingPath.value === path
  }

  function stopAudio(): void {
    audioEl.value?.pause()
    forget()
  }

  async function saveAudioAs(path: string, defaultName: string): Promise<void> {
    if (!path) return
    try {
      const dest = await call<string | null>('pick_save_path', { defaultName })
      if (dest == null) return
      await call('copy_file_to', { src: path, dest })
      status.set(`已保存：${dest}`)
    } catch (e) {
      status.set(`保存失败：${errorText(e)}`)
    }
  }

  return {
    status: status.line,
    playingPath,
    playingVoiceId,
    playAudio,
    isPlaying,
    stopAudio,
    onAudioEnded: forget,
    onAudioPaused,
    saveAudioAs,
  }
}
