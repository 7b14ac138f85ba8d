import { afterEach, describe, expect, it, vi } from 'vitest'
import { focusables, nextFocus, trapFocus } from '../src/lib/focus_trap'

// A page with a button behind the dialog, and the dialog: a field, a hidden
// button, a disabled one and two that Tab reaches.
function page(): { opener: HTMLButtonElement; dialog: HTMLElement; outside: HTMLButtonElement } {
  document.body.innerHTML = `
    <button id="opener">打开</button>
    <button id="outside">页面按钮</button>
    <div id="dialog" role="dialog">
      <input id="field" />
      <button id="hidden" style="display: none">隐藏</button>
      <button id="off" disabled>禁用</button>
      <button id="ok">确定</button>
      <button id="cancel">取消</button>
    </div>`
  const opener = document.getElementById('opener') as HTMLButtonElement
  opener.focus()
  return { opener, dialog: document.getElementById('dialog')!, outside: document.getElementById('outside') as HTMLButtonElement }
}

const key = (target: EventTarget, k: string, shiftKey = false) => {
  const e = new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true })
  target.dispatchEvent(e)
  return e
}
const focusedId = () => (document.activeElement as HTMLElement | null)?.id

afterEach(() => {
  document.body.innerHTML = ''
})

describe('where Tab goes', () => {
  it('goes round the list both ways and enters it from outside', () => {
    const cases: [string | null, boolean, string][] = [
      ['a', false, 'b'],
      ['c', false, 'a'],
      ['a', true, 'c'],
      [null, false, 'a'],
      [null, true, 'c'],
      ['x', false, 'a'],
    ]
    for (const [from, back, to] of cases) expect(nextFocus(['a', 'b', 'c'], from, back)).toBe(to)
    expect(nextFocus([], 'a', false)).toBeNull()
  })

  it('skips disabled and hidden controls', () => {
    const { dialog } = page()
    expect(focusables(dialog).map((e) => e.id)).toEqual(['field', 'ok', 'cancel'])
  })
})

describe('a dialog holding focus', () => {
  for (const modal of [false, true]) {
    it(`moves focus in, keeps Tab inside, cancels on Escape and gives focus back (${modal ? 'modal' : 'inline'})`, () => {
      const { opener, dialog } = page()
      const onEscape = vi.fn()
      // what the page behind (the drawer) hears of Escape
      const behind = vi.fn()
      const listener = (e: KeyboardEvent) => e.key === 'Escape' && behind()
      document.addEventListener('keydown', listener)
      const release = trapFocus(dialog, { onEscape, modal })
      expect(focusedId()).toBe('field')

      const walk: string[] = []
      for (let i = 0; i < 4; i++) {
        key(document.activeElement!, 'Tab')
        walk.push(focusedId()!)
      }
      expect(walk).toEqual(['ok', 'cancel', 'field', 'ok'])
      key(document.activeElement!, 'Tab', true)
      expect(focusedId()).toBe('field')
      key(document.activeElement!, 'Tab', true)
      expect(focusedId()).toBe('cancel')

      const esc = key(document.activeElement!, 'Escape')
      expect(onEscape).toHaveBeenCalledTimes(1)
      expect(esc.defaultPrevented).toBe(true)
      expect(behind).not.toHaveBeenCalled()

      release()
      expect(document.activeElement).toBe(opener)
      document.removeEventListener('keydown', listener)
    })
  }

  it('starts on the element asked for', () => {
    const { dialog } = page()
    trapFocus(dialog, { onEscape: () => {}, initial: () => document.getElementById('cancel') })
    expect(focusedId()).toBe('cancel')
  })

  it('gives focus to the fallback when the opener was replaced meanwhile', () => {
    const { opener, dialog, outside } = page()
    const release = trapFocus(dialog, { onEscape: () => {}, fallback: () => outside })
    opener.remove()
    dialog.remove()
    release()
    expect(document.activeElement).toBe(outside)
  })

  it('gives focus to the fallback when the opener went as the dialog opened', () => {
    const { opener, dialog, outside } = page()
    opener.remove() // focus falls to the body
    const release = trapFocus(dialog, { onEscape: () => {}, fallback: () => outside })
    dialog.remove()
    release()
    expect(document.activeElement).toBe(outside)
  })

  it('as a modal, pulls back focus that went behind it and hears Escape from anywhere', () => {
    const { dialog, outside } = page()
    const onEscape = vi.fn()
    trapFocus(dialog, { onEscape, modal: true })
    document.getElementById('ok')!.focus()
    outside.focus()
    expect(focusedId()).toBe('field')
    // leaving backwards from the first control comes back at the last
    outside.focus()
    expect(focusedId()).toBe('cancel')
    ;(document.activeElement as HTMLElement).blur()
    key(document.body, 'Escape')
    expect(onEscape).toHaveBeenCalledTimes(1)
  })
})
