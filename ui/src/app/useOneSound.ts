import { onMounted, onUnmounted } from 'vue'

// One sound at a time: when any audio or video element of the page starts
// playing, every other one pauses. Each player follows its own element's
// pause event, so its controls show the stop. Listened to in the capture
// phase, as media events do not bubble.
export function useOneSound(): void {
  const onPlay = (event: Event) => {
    for (const media of document.querySelectorAll<HTMLMediaElement>('audio, video')) {
      if (media !== event.target && !media.paused) media.pause()
    }
  }
  onMounted(() => document.addEventListener('play', onPlay, true))
  onUnmounted(() => document.removeEventListener('play', onPlay, true))
}
