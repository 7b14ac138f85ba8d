// Elapsed-time tickers of long operations: each adds 1 to its counter every
// second and lets the caller rewrite its status text. A set stops all of its
// tickers at once (useTickers does so when its composable's scope ends).

import type { Ref } from 'vue'

export interface TickerSet {
  start(counter: Ref<number>, onTick?: (seconds: number) => void): () => void
  stopAll(): void
}

export function createTickerSet(): TickerSet {
  const running = new Set<ReturnType<typeof setInterval>>()
  return {
    start(counter, onTick) {
      counter.value = 0
      const id = setInterval(() => {
        counter.value += 1
        onTick?.(counter.value)
      }, 1000)
      running.add(id)
      return () => {
        clearInterval(id)
        running.delete(id)
        counter.value = 0
      }
    },
    stopAll() {
      for (const id of running) clearInterval(id)
      running.clear()
    },
  }
}
