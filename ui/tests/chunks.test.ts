import { describe, expect, it } from 'vitest'
import { chunkRows } from '../src/lib/chunks'
import { chunkWindow, rowRange } from '../src/lib/row_window'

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

describe('chunks built around the view', () => {
  // Chunks 100 px tall; [offset, view height, chunks, margin] -> [first, end).
  it.each([
    ['an empty table builds nothing', 0, 300, 0, 50, 0, 0],
    ['at the top: the view and the margin below it', 0, 300, 10, 50, 0, 4],
    ['rows starting below the view still build the first chunk', -500, 300, 10, 50, 0, 1],
    ['in the middle: the margin reaches into the chunks on both sides', 420, 300, 10, 50, 3, 8],
    ['edges on chunk borders take no chunk beyond them', 450, 100, 10, 50, 4, 6],
    ['without a margin only the chunks the view touches', 250, 100, 10, 0, 2, 4],
    ['scrolled to the end: up to the last chunk', 950, 300, 10, 50, 9, 10],
    ['scrolled past the end: the last chunk', 5000, 300, 10, 50, 9, 10],
    ['a table of one chunk', 0, 300, 1, 50, 0, 1],
    ['a margin wider than the table builds all of it', 200, 300, 5, 2000, 0, 5],
  ])('%s', (_, offset, height, chunkCount, margin, first, end) => {
    expect(chunkWindow({ offset, height }, chunkCount, 100, margin)).toEqual({ first, end })
  })

  it('builds nothing for chunks without height', () => {
    expect(chunkWindow({ offset: 0, height: 300 }, 10, 0, 50)).toEqual({ first: 0, end: 0 })
  })

  // The next chunk appears once the margin below the view reaches it.
  it('builds one more chunk as the view scrolls past a border', () => {
    const at = (offset: number) => chunkWindow({ offset, height: 300 }, 10, 100, 50).end
    expect([at(149), at(150), at(151)]).toEqual([5, 5, 6])
  })
})

describe('rows built around the view, in blocks', () => {
  // 95 rows 10 px tall in blocks of 20 (200 px); [offset, view height, margin] -> [start, end).
  it.each([
    ['at the top: the blocks the view and the margin reach', 0, 300, 100, 0, 40],
    ['in the middle: whole blocks on both sides', 450, 100, 100, 20, 80],
    ['at the end: the last, shorter block ends with the rows', 900, 300, 100, 80, 95],
    ['scrolled past the end: the last block', 5000, 300, 100, 80, 95],
  ])('%s', (_, offset, height, margin, start, end) => {
    expect(rowRange({ offset, height }, 95, 10, 20, margin)).toEqual({ start, end })
  })

  it('builds nothing for an empty list', () => {
    expect(rowRange({ offset: 0, height: 300 }, 0, 10, 20, 100)).toEqual({ start: 0, end: 0 })
  })
})
