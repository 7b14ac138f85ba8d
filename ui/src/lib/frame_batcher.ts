// Collects items that arrive faster than the page can draw and hands them
// over once per animation frame. A timer backs up the frame request because
// a hidden window may not draw frames at all.

export interface FrameBatcher<T> {
  push(item: T): void
  // Hands over everything queued now; used before a command's answer is
  // applied, so events sent before that answer are always seen first.
  flush(): void
  dispose(): void
}

export function createFrameBatcher<T>(apply: (items: T[]) => void, fallbackMs = 100): FrameBatcher<T> {
  let queue: T[] = []
  let frame: number | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  const hasFrames = typeof requestAnimationFrame === 'function'

  function cancel(): void {
    if (frame !== null && hasFrames) cancelAnimationFrame(frame)
    if (timer !== null) clearTimeout(timer)
    frame = null
    timer = null
  }

  function flush(): void {
    cancel()
    if (queue.length === 0) return
    const items = queue
    queue = []
    apply(items)
  }

  function schedule(): void {
    if (timer !== null) return
    if (hasFrames) frame = requestAnimationFrame(flush)
    timer = setTimeout(flush, fallbackMs)
  }

  return {
    push(item) {
      queue.push(item)
      schedule()
    },
    flush,
    dispose() {
      cancel()
      queue = []
    },
  }
}
