import { describe, expect, it } from 'vitest'
import { chunkRows } from '../src/lib/chunks'

describe('row chunks', () => {
  it('keeps unchanged chunks and replaces the changed or grown ones', () => {
    const rows = Array.from({ length: 7 }, (_, i) => ({ id: i }))
    const first = chunkRows(rows, [], 3)
    expect(first.map((c) => c.length)).toEqual([3, 3, 1])

    const changed = rows.slice()
    changed[4] = { id: 4 }
    changed.push({ id: 7 })
    const second = chunkRows(changed, first, 3)
    expect(second[0]).toBe(first[0])
    expect(second[1]).not.toBe(first[1])
    expect(second[2]).not.toBe(first[2])
    expect(second[2].map((r) => r.id)).toEqual([6, 7])
    expect(chunkRows([], second, 3)).toEqual([])
  })
})
