import { onScopeDispose, ref } from 'vue'
import { call } from '../commands'
import { meterReading, silentMeter } from '../lib/clone'

export interface RecorderStatus {
  state?: string
  elapsedSecs?: number | null
  message?: string | null
  peakL?: number | null
  peakR?: number | null
  monitoring?: boolean | null
}

const STATUS_POLL_MS = 100

// The recorder's status, asked for every 100 ms while monitoring or
// recording: the level meter follows each answer, and `onStatus` hears it
// after the meter. One question at a time (an answer slower than the period
// skips polls), a failed poll changes nothing, and polling ends with the
// calling scope.
export function useRecorderStatus(onStatus: (status: RecorderStatus | null) => void) {
  const levelPercent = ref(0)
  const meterBars = ref<number[]>(silentMeter())
  let timer: ReturnType<typeof setInterval> | null = null
  let inFlight = false

  async function poll(): Promise<void> {
    if (inFlight) return
    inFlight = true
    try {
      const status = await call<RecorderStatus | null>('clone_recorder_status')
      const reading = meterReading(status?.peakL, status?.peakR)
      levelPercent.value = reading.level
      meterBars.value = reading.bars
      onStatus(status)
    } catch {
      // a failed poll changes nothing
    } finally {
      inFlight = false
    }
  }

  function stop(): void {
    if (timer !== null) clearInterval(timer)
    timer = null
  }

  // Polls at once, then every period.
  function start(): void {
    stop()
    void poll()
    timer = setInterval(() => void poll(), STATUS_POLL_MS)
  }

  function resetMeter(): void {
    levelPercent.value = 0
    meterBars.value = silentMeter()
  }

  onScopeDispose(stop)

  return { levelPercent, meterBars, start, stop, resetMeter }
}
