import { onScopeDispose, watch, type Ref } from 'vue'
import { trapFocus, type TrapOptions } from '../lib/focus_trap'

// The keyboard rules of lib/focus_trap for an element shown with v-if: they
// start when the element appears and end (returning focus) when it goes.
export function useFocusTrap(el: Ref<HTMLElement | null>, options: TrapOptions): void {
  let release: (() => void) | null = null
  watch(
    el,
    (root) => {
      release?.()
      release = root ? trapFocus(root, options) : null
    },
    { flush: 'post', immediate: true },
  )
  onScopeDispose(() => {
    release?.()
    release = null
  })
}
