// What a person does on the page, through its DOM: shared by the page tests.
import assert from 'node:assert/strict';

// Clicks the visible, enabled button whose text or accessible name is `label`.
export async function clickButton(driver, label, scope = 'body') {
  const outcome = await driver.execute(`
    const [label, scope] = arguments;
    const b = [...document.querySelector(scope).querySelectorAll('button')]
      .find((x) => x.offsetParent !== null && (x.textContent.trim() === label || x.getAttribute('aria-label') === label));
    if (!b) return 'missing';
    if (b.disabled) return 'disabled';
    b.click();
    return 'ok';`, [label, scope]);
  assert.equal(outcome, 'ok', `button ${label}: ${outcome}`);
}

// Types a value into a field (or chooses it in a select) the way an input does.
export function setFieldValue(driver, selector, value) {
  return driver.execute(`
    const e = document.querySelector(arguments[0]);
    e.value = arguments[1];
    e.dispatchEvent(new Event(e.tagName === 'SELECT' ? 'change' : 'input'));`, [selector, value]);
}
