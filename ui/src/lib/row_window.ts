// Which chunks of a long row list to build: those within the scrolled view
// plus a margin. Rows have one fixed height, so the rest is empty space of
// a known size and a batch of 10,000 rows costs the page no more than a
// screenful.

export interface ViewGeometry {
  // Distance from the top of the rows to the top edge of the view, in px
  // (negative while the rows start below that edge).
  offset: number
  // Height of the view in px.
  height: number
}

export interface ChunkWindow {
  first: number // first chunk to build
  end: number // one past the last chunk to build
}

export function chunkWindow(
  view: ViewGeometry,
  chunkCount: number,
  chunkHeight: number,
  marginPx: number,
): ChunkWindow {
  if (chunkCount === 0 || chunkHeight <= 0) return { first: 0, end: 0 }
  const top = view.offset - marginPx
  const bottom = view.offset + view.height + marginPx
  const first = Math.min(chunkCount - 1, Math.max(0, Math.floor(top / chunkHeight)))
  const end = Math.max(first + 1, Math.min(chunkCount, Math.ceil(bottom / chunkHeight)))
  return { first, end }
}

export interface RowRange {
  start: number // first row to build
  end: number // one past the last row to build
}

// The rows of a list of equal rows to build, taken in blocks of `blockRows`
// so that scrolling changes what is built only when it crosses a block.
export function rowRange(
  view: ViewGeometry,
  rowCount: number,
  rowHeight: number,
  blockRows: number,
  marginPx: number,
): RowRange {
  const blocks = chunkWindow(view, Math.ceil(rowCount / blockRows), rowHeight * blockRows, marginPx)
  return { start: blocks.first * blockRows, end: Math.min(rowCount, blocks.end * blockRows) }
}
