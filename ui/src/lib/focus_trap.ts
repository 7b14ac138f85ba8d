// Keyboard rules shared by the page's dialogs and inline editors: focus moves
// in when one opens and back when it closes, Escape cancels it, and Tab and
// Shift+Tab go round inside it instead of walking into the page behind.

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',')

// The elements inside `root` that Tab reaches, in document order. Elements
// hidden with the `hidden` attribute or `display: none` (v-show) are skipped.
export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    for (let e: HTMLElement | null = el; e && e !== root.parentElement; e = e.parentElement) {
      if (e.hidden || e.style.display === 'none') return false
    }
    return true
  })
}

// Where Tab (or Shift+Tab) goes from `current`: the next one in the list,
// round from the last to the first; from outside the list, the first (or the
// last going backwards).
export function nextFocus<T>(list: readonly T[], current: T | null, backwards: boolean): T | null {
  if (list.length === 0) return null
  const at = current === null ? -1 : list.indexOf(current)
  if (at < 0) return backwards ? list[list.length - 1] : list[0]
  const step = backwards ? -1 : 1
  return list[(at + step + list.length) % list.length]
}

export interface TrapOptions {
  // Escape pressed inside: cancel what the dialog or editor was for.
  onEscape: () => void
  // Where focus goes on opening; the first focusable element by default.
  initial?: () => HTMLElement | null
  // Where focus goes on closing when the element focused before opening is
  // gone (it was replaced while the dialog was open).
  fallback?: () => HTMLElement | null
  // A modal dialog also pulls back focus that a click put elsewhere, and
  // hears its keys wherever focus is (a step that removed the focused field
  // leaves focus on the page's body).
  modal?: boolean
}

// Starts the rules on `root`; answers the function that ends them and
// returns focus.
export function trapFocus(root: HTMLElement, options: TrapOptions): () => void {
  const doc = root.ownerDocument
  // (the page's body is no place to return to: the opener may already be
  // gone, replaced by what it opened)
  const active = doc.activeElement
  const before = active instanceof HTMLElement && active !== doc.body ? active : null

  function focusFirst(): void {
    const target = options.initial?.() ?? focusables(root)[0] ?? root
    if (target === root && !root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1')
    target.focus()
  }

  function onKeydown(e: KeyboardEvent): void {
    if (e.key === 'Escape') {
      // The dialog is cancelled, not the drawer or dialog behind it.
      e.preventDefault()
      e.stopPropagation()
      options.onEscape()
    } else if (e.key === 'Tab' || e.code === 'Tab' || e.keyCode === 9) {
      // (WebKitGTK reports Shift+Tab as key "Unidentified", code "Tab")
      const active = doc.activeElement instanceof HTMLElement ? doc.activeElement : null
      const next = nextFocus(focusables(root), active, e.shiftKey)
      e.preventDefault()
      next?.focus()
    }
  }

  // Focus that left anyway (a click behind, or a key the handler did not
  // see): back in, at the far end when it left backwards from the first.
  function onFocusIn(e: FocusEvent): void {
    if (!(e.target instanceof Node) || root.contains(e.target)) return
    const list = focusables(root)
    if (list.length > 1 && e.relatedTarget === list[0]) list[list.length - 1].focus()
    else focusFirst()
  }

  // A modal dialog hears its keys first (capture on the document), before
  // the drawer behind it would take Escape for itself.
  const keys: EventTarget = options.modal ? doc : root
  keys.addEventListener('keydown', onKeydown as EventListener, { capture: options.modal })
  if (options.modal) doc.addEventListener('focusin', onFocusIn)
  if (!root.contains(doc.activeElement)) focusFirst()

  return () => {
    keys.removeEventListener('keydown', onKeydown as EventListener, { capture: options.modal })
    doc.removeEventListener('focusin', onFocusIn)
    const back = before && before.isConnected ? before : (options.fallback?.() ?? null)
    // Only when focus is still in the dialog (or went down with it): a
    // click that closed it elsewhere keeps its own focus.
    const now = doc.activeElement
    if (!now || now === doc.body || root.contains(now) || !now.isConnected) back?.focus()
  }
}
