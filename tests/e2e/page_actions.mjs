// What a person does on the page, through its DOM: shared by the page tests.
import assert from 'node:assert/strict';
import { waitFor } from './harness.mjs';

// Clicks the visible, enabled button whose text or accessible name is `label`,
// once there is one: like a person, it waits while the page is still showing
// or enabling it (a drawer that opens, a list that loads first). The check and
// the click are one script, so nothing changes in between.
export async function clickButton(driver, label, scope = 'body') {
  let outcome;
  await waitFor(async () => {
    outcome = await driver.execute(`
      const [label, scope] = arguments;
      const b = [...(document.querySelector(scope)?.querySelectorAll('button') ?? [])]
        .find((x) => x.offsetParent !== null && (x.textContent.trim() === label || x.getAttribute('aria-label') === label));
      if (!b) return 'missing';
      if (b.disabled) return 'disabled';
      b.click();
      return 'ok';`, [label, scope]);
    return outcome === 'ok';
  }, { what: `button ${label}` }).catch(() => {});
  assert.equal(outcome, 'ok', `button ${label}: ${outcome}`);
}

// Types a value into a field (or chooses it in a select) the way an input does.
export function setFieldValue(driver, selector, value) {
  return driver.execute(`
    const e = document.querySelector(arguments[0]);
    e.value = arguments[1];
    e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input'));`, [selector, value]);
}

// The centre of the visible button whose text or accessible name is `label`,
// in window pixels.
async function buttonCentre(driver, label, scope) {
  const centre = await driver.execute(`
    const [label, scope] = arguments;
    const b = [...document.querySelector(scope).querySelectorAll('button')]
      .find((x) => x.offsetParent !== null && (x.textContent.trim() === label || x.getAttribute('aria-label') === label));
    if (!b) return null;
    const box = b.getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };`, [label, scope]);
  assert.ok(centre, `button ${label}: missing`);
  return centre;
}

function pointerClicks(driver, at, count) {
  const press = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  return driver.performActions([{
    type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
    actions: [{ type: 'pointerMove', origin: 'viewport', x: Math.round(at.x), y: Math.round(at.y), duration: 0 },
      ...Array.from({ length: count }, () => press).flat()],
  }]);
}

// A double click with the mouse on the button: two presses at one spot, which
// the window system counts as a double click within its double-click time.
export async function doubleClickButton(driver, label, scope = 'body') {
  await pointerClicks(driver, await buttonCentre(driver, label, scope), 2);
}

// One click with the mouse, `dx` pixels right of the button's centre (away
// from an earlier click, it starts a count of its own).
export async function mouseClickButton(driver, label, { dx = 0, scope = 'body' } = {}) {
  const centre = await buttonCentre(driver, label, scope);
  await pointerClicks(driver, { x: centre.x + dx, y: centre.y }, 1);
}
