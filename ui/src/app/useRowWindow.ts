import { computed, onBeforeUnmount, onMounted, ref, shallowRef, useTemplateRef, type ComputedRef } from 'vue'
import { rowRange, type RowRange, type ViewGeometry } from '../lib/row_window'

export interface RowWindowOptions {
  // Template ref names of the scrolling element around the rows and of the
  // element holding the rows and the two spaces (a table's tbody). Without a
  // scroller ref the rows scroll with their nearest scrolling ancestor.
  scrollerRef?: string
  bodyRef: string
  // Rows in the list, read reactively.
  count: () => number
  // Height of one row in px before a row was measured.
  rowHeight: number
  // Rows are built in blocks of this many, so scrolling rebuilds only at block borders.
  blockRows?: number
  // Rows built beyond each edge of the view, in px, so scrolling shows no gap.
  marginPx?: number
}

function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY
    if (overflow === 'auto' || overflow === 'scroll') return p
  }
  return document.scrollingElement instanceof HTMLElement ? document.scrollingElement : null
}

export interface RowWindow {
  range: ComputedRef<RowRange>
  spaceAbove: ComputedRef<number>
  spaceBelow: ComputedRef<number>
}

// Builds only the rows of a long list of equal rows that are in or near the
// scrolled view; the others are empty space of the same height. Rows are
// measured once built (each carries a data-row attribute), so the space
// matches them whatever the font.
export function useRowWindow(options: RowWindowOptions): RowWindow {
  const blockRows = options.blockRows ?? 20
  const marginPx = options.marginPx ?? 600
  const scrollerEl = options.scrollerRef ? useTemplateRef<HTMLElement>(options.scrollerRef) : null
  let scroller: HTMLElement | null = null
  const body = useTemplateRef<HTMLElement>(options.bodyRef)
  const rowHeight = ref(options.rowHeight)
  // Before the first measurement (or without layout) the first rows are built.
  const view = shallowRef<ViewGeometry>({ offset: 0, height: 800 })

  const range = computed(() => rowRange(view.value, options.count(), rowHeight.value, blockRows, marginPx))
  const spaceAbove = computed(() => range.value.start * rowHeight.value)
  const spaceBelow = computed(() => (options.count() - range.value.end) * rowHeight.value)

  function measureRow(rows: HTMLElement): void {
    const row = rows.querySelector<HTMLElement>(':scope > [data-row]')
    const height = row?.getBoundingClientRect().height ?? 0
    if (height > 0 && Math.abs(height - rowHeight.value) > 0.01) rowHeight.value = height
  }

  function measure(): void {
    const rows = body.value
    const box = scroller
    if (!rows || !box || rows.offsetParent === null) return // hidden: keep the last window
    const height = box.clientHeight
    if (height <= 0) return
    measureRow(rows)
    const offset = box.getBoundingClientRect().top - rows.getBoundingClientRect().top
    const next = { offset, height }
    if (next.offset !== view.value.offset || next.height !== view.value.height) view.value = next
  }

  let resizeObserver: ResizeObserver | null = null
  onMounted(() => {
    scroller = scrollerEl ? scrollerEl.value : body.value && scrollParent(body.value)
    scroller?.addEventListener('scroll', measure, { passive: true })
    if (typeof ResizeObserver === 'function') {
      // The view's size and the list's own (rows added or removed, panels
      // above growing, the list shown again) move the window.
      resizeObserver = new ResizeObserver(measure)
      if (scroller) resizeObserver.observe(scroller)
      if (body.value) resizeObserver.observe(body.value)
    }
    measure()
  })
  onBeforeUnmount(() => {
    scroller?.removeEventListener('scroll', measure)
    resizeObserver?.disconnect()
  })

  return { range, spaceAbove, spaceBelow }
}
