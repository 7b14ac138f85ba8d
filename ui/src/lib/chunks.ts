export const CHUNK_SIZE = 50

// Splits rows into fixed-size chunks, reusing a previous chunk array when it
// holds exactly the same row objects, so unchanged chunks keep their identity.
export function chunkRows<T>(rows: readonly T[], previous: readonly (readonly T[])[], size = CHUNK_SIZE): (readonly T[])[] {
  const next: (readonly T[])[] = []
  for (let start = 0, c = 0; start < rows.length; start += size, c++) {
    const end = Math.min(start + size, rows.length)
    const old = previous[c]
    next.push(old && sameRows(old, rows, start, end) ? old : rows.slice(start, end))
  }
  return next
}

function sameRows<T>(chunk: readonly T[], rows: readonly T[], start: number, end: number): boolean {
  if (chunk.length !== end - start) return false
  for (let i = start; i < end; i++) if (chunk[i - start] !== rows[i]) return false
  return true
}
