// Status lines of the page's parts. Each part owns its line and writes only
// that; the summary line shows whichever line was written last. A write that
// repeats the text counts as a write too, so the summary behaves exactly as
// one shared line written by every part, without any part reading another's.

import { shallowRef, type ShallowRef } from 'vue'

export interface StatusLine {
  readonly text: string
  // Position of the write on the page's one StatusClock; 0: never written.
  readonly order: number
  // What hovering the line shows, when it is more than the line (the full
  // text of a tool's error behind a plain sentence).
  readonly detail?: string
}

export interface StatusClock {
  tick(): number
}

export function createStatusClock(): StatusClock {
  let last = 0
  return { tick: () => ++last }
}

export interface Status {
  readonly line: Readonly<ShallowRef<StatusLine>>
  set(text: string, detail?: string): void
}

export function createStatus(clock: StatusClock): Status {
  const line = shallowRef<StatusLine>({ text: '', order: 0 })
  return {
    line,
    set(text, detail) {
      line.value = detail ? { text, order: clock.tick(), detail } : { text, order: clock.tick() }
    },
  }
}

// The text of the line written last, or `idle` while no line has been written.
export function latestLine(lines: readonly StatusLine[]): StatusLine | null {
  let latest: StatusLine | null = null
  for (const line of lines) if (line.order > 0 && (!latest || line.order > latest.order)) latest = line
  return latest
}

export function latestText(lines: readonly StatusLine[], idle: string): string {
  return latestLine(lines)?.text ?? idle
}
