// Runs `work` once the window has drawn the page's next frame, or after
// `limitMs` when no frame comes (a hidden window never draws).
export function afterNextFrame(work: () => void, limitMs = 100, win: Pick<Window, 'requestAnimationFrame' | 'setTimeout'> = window): void {
  let done = false
  const once = () => {
    if (done) return
    done = true
    work()
  }
  // The animation frame comes before the drawing; the timeout after it.
  win.requestAnimationFrame(() => win.setTimeout(once, 0))
  win.setTimeout(once, limitMs)
}
