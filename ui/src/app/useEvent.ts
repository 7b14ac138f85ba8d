import { onMounted, onUnmounted } from 'vue'
import { listen, type EventHandler, type Unlisten } from '../bridge'

// Listens to one of the program's events while the calling component is
// mounted: subscribes on mount, unsubscribes on unmount.
export function useEvent<T = unknown>(name: string, handler: EventHandler<T>): void {
  let off: Unlisten | null = null
  onMounted(() => {
    off = listen(name, handler)
  })
  onUnmounted(() => {
    off?.()
    off = null
  })
}
