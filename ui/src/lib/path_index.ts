// Finds the first row with a given path in a long row list without walking
// the list for every progress event: a batch of 5,000 files sends over a
// thousand events a second, each naming its row by path.

export interface PathRow {
  path: string
}

export interface PathIndex<T extends PathRow> {
  // The first row of `rows` whose path is `path`, or undefined.
  find(rows: readonly T[], path: string): T | undefined
}

// The index is built for one list and built again when another list is
// given (a new scan, a row removed) or its length changed. Rows keep their
// paths: only the events' fields change.
export function createPathIndex<T extends PathRow>(): PathIndex<T> {
  let list: readonly T[] | null = null
  let length = -1
  let first = new Map<string, number>()

  function rebuild(rows: readonly T[]): void {
    first = new Map()
    rows.forEach((row, i) => {
      if (!first.has(row.path)) first.set(row.path, i)
    })
    list = rows
    length = rows.length
  }

  return {
    find(rows, path) {
      if (rows !== list || rows.length !== length) rebuild(rows)
      const i = first.get(path)
      return i === undefined ? undefined : rows[i]
    },
  }
}
