// The page as a person sees and uses it, through its DOM, for the
// end-to-end tests of every page area.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PAGE_URL, openProgramWithStandin, outputDir, waitFor } from './harness.mjs';
import { clickButton, doubleClickButton, mouseClickButton, setFieldValue } from './page_actions.mjs';
import { INVOKE_SCRIPT } from './webdriver.mjs';

// Waits until what `read` answers is `match` (a string) or matches it (a
// RegExp) and answers that text. On a timeout the error says what `read`
// answered last, and what `detail` adds. `progress` is waitFor's.
export function waitForText(read, match, { timeout, what, detail, progress }) {
  return waitFor(async () => {
    const text = await read();
    return (typeof match === 'string' ? text === match : match.test(text ?? '')) && text;
  }, { timeout, what: `${what} ${match}`, progress }).catch(async (e) => {
    throw new Error(`${e.message}; ${what} is ${JSON.stringify(await read())}${detail ? `; ${await detail()}` : ''}`);
  });
}

// What a person sees and does, through the page's DOM.
export function pageOf(program) {
  const driver = program.driver;
  const page = {
    driver,
    run: (script, args = []) => driver.execute(script, args),
    invoke: (cmd, args = {}) => driver.executeAsync(INVOKE_SCRIPT, [cmd, args]),
    text: (selector) => driver.execute(
      'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', [selector]),
    status: () => page.text('.summary-status'),
    value: (selector) => driver.execute('return document.querySelector(arguments[0]).value;', [selector]),
    // Clicks the enabled button whose text or accessible name is `label`.
    click: (label, scope = 'body') => clickButton(driver, label, scope),
    // With the mouse, as the window system counts clicks (see longDoubleClickTime).
    doubleClick: (label, scope) => doubleClickButton(driver, label, scope),
    mouseClick: (label, options) => mouseClickButton(driver, label, options),
    // The target text and click count of every click from now on.
    watchClicks: () => driver.execute(`
      const seen = window.__clicks = [];
      document.addEventListener('click', (e) => seen.push({ text: e.target.closest('button')?.textContent.trim() ?? null, detail: e.detail }), true);`),
    clicks: () => driver.execute('return window.__clicks;'),
    buttonState: (label) => driver.execute(`
      const b = [...document.querySelectorAll('button')]
        .find((x) => x.offsetParent !== null && (x.textContent.trim() === arguments[0] || x.getAttribute('aria-label') === arguments[0]));
      return b ? (b.disabled ? 'disabled' : 'enabled') : 'missing';`, [label]),
    setValue: (selector, value) => setFieldValue(driver, selector, value),
    waitStatus: (match, timeout = 30000) => waitForText(page.status, match, { timeout, what: 'status' }),
    rows: () => driver.execute(`return [...document.querySelectorAll('.task-chunk .task-row')].map((r) => ({
      seq: r.children[0].textContent.trim(), text: r.children[1].textContent.trim(),
      status: r.querySelector('.badge').textContent.trim(), percent: r.querySelector('.mini-percent').textContent.trim(),
      alert: r.querySelector('.row-alert')?.getAttribute('aria-label') ?? null }));`),
    // Scrolls the element to `top` px (Infinity: to its end) and answers where it stands.
    scrollTo: (selector, top) => driver.execute(`const e = document.querySelector(arguments[0]);
      e.scrollTop = arguments[1] === null ? e.scrollHeight : arguments[1];
      return { top: e.scrollTop, height: e.scrollHeight };`, [selector, Number.isFinite(top) ? top : null]),
    // Writes what the window shows to page_<name>.png and answers the file.
    screenshot: async (name) => {
      fs.mkdirSync(outputDir, { recursive: true });
      const file = path.join(outputDir, `page_${name}.png`);
      fs.writeFileSync(file, Buffer.from(await driver.screenshot(), 'base64'));
      return file;
    },
    // Statuses the table went through and the splitting steps that reached
    // the page, from now on. (How many of those steps get a frame of their
    // own depends on the machine's load; the page folds each one, frame or not.)
    watchTable: () => driver.execute(`
      const seen = window.__seen = { badges: new Set(), splitSteps: [] };
      const table = document.querySelector('.task-table');
      new MutationObserver(() => {
        for (const b of table.querySelectorAll('.badge')) seen.badges.add(b.textContent.trim());
      }).observe(table, { subtree: true, childList: true, characterData: true, attributes: true });
      window.__tavro.listen('prepare-progress', (e) => seen.splitSteps.push(e.payload.phase + ' ' + e.payload.current));`),
    seen: () => driver.execute('return { badges: [...window.__seen.badges], splitSteps: window.__seen.splitSteps };'),
    // Presses a key as the keyboard does (a KEYS value), with Shift held if asked.
    press: (key, { shift = false } = {}) => driver.performActions([{
      type: 'key', id: 'keyboard',
      actions: [
        ...(shift ? [{ type: 'keyDown', value: KEYS.shift }] : []),
        { type: 'keyDown', value: key }, { type: 'keyUp', value: key },
        ...(shift ? [{ type: 'keyUp', value: KEYS.shift }] : []),
      ],
    }]),
    // Gives the element keyboard focus, as Tab would have.
    focus: (selector) => driver.execute('document.querySelector(arguments[0]).focus();', [selector]),
    // The focused element: its text or accessible name, its field, and the
    // dialog (role dialog or alertdialog) it is in, by class.
    focused: () => driver.execute(`const e = document.activeElement;
      if (!e || e === document.body) return null;
      const dialog = e.closest('[role=dialog], [role=alertdialog]');
      return { text: e.textContent.trim() || e.getAttribute('aria-label') || '', field: e.getAttribute('data-field'),
        dialog: dialog ? dialog.className : null };`),
    // (the program's driver waits for the new page's bridge and app)
    reload: () => driver.navigate(PAGE_URL),
  };
  return page;
}

// WebDriver's codes of the keys the tests press.
export const KEYS = { enter: '\uE007', escape: '\uE00C', tab: '\uE004', shift: '\uE008' };

// Points the program at the service and reloads the page, so start-up reads it.
export async function useService(page, base) {
  assert.deepEqual(await page.invoke('save_service_base', { base }), { ok: true, value: base });
  await page.reload();
  await page.waitStatus(/^已加载 \d+ 个音色$|^已恢复最近批次/);
}

// The program beside a fresh stand-in (see openProgramWithStandin), pointed
// at it with start-up done; `ready` gets the shared page as `page` too.
export function openServedPage({ standinArgs, prepare, ready = () => ({}) } = {}) {
  return openProgramWithStandin({
    standinArgs,
    prepare,
    ready: async (opened) => {
      const page = pageOf(opened.program);
      await useService(page, opened.service.base);
      return { page, ...await ready({ ...opened, page }) };
    },
  });
}
