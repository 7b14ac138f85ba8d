import { onMounted, onUnmounted } from 'vue'
import { listen, type EventHandler, type Unlisten } from '../bridge'

// Listens to one of the program's events while the calling component is
// mounted: subscribes on mount, unsubscribes on unmount.
export function useEvent<T = unknown>(name: string, handler: EventHandler<T>): void {
  let mounted = false
  let off: Unlisten | null = null
  onMounted(async () => {
    mounted = true
    const unlisten = await listen(name, handler)
    // Unmounted while the subscription was being made: undo it at once.
    if (mounted) off = unlisten
    else unlisten()
  })
  onUnmounted(() => {
    mounted = false
    off?.()
    off = null
  })
}
