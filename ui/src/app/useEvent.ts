import { onMounted, onUnmounted } from 'vue'
import { listen, type Unlisten } from '../bridge'
import type { EventHandler, EventName } from '../events'

// Listens to one of the program's events (listed in events.ts, which gives
// the handler its payload) while the calling component is mounted:
// subscribes on mount, unsubscribes on unmount.
export function useEvent<E extends EventName>(name: E, handler: EventHandler<E>): void {
  let off: Unlisten | null = null
  onMounted(() => {
    off = listen(name, handler)
  })
  onUnmounted(() => {
    off?.()
    off = null
  })
}
