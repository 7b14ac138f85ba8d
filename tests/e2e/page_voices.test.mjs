// End-to-end tests of the drawer's voice management tab in the real window,
// against the stand-in speech service: a preview, a display name, the test
// synthesis with its player seeking (the media route's Range answers), a
// batch preview with one failing voice, and deleting a voice after a wrong
// and then a right answer.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { closeProgramWithStandin, standinPageSkip as skip, waitFor } from './harness.mjs';
import { KEYS, openServedPage, pageOf as sharedPageOf, waitForText } from './page.mjs';
import { trainVoice } from './train_voice.mjs';

const FAILING = 'lumo-miravelstone';
const TRAINED = 'e2e-删除我';

// The shared page helpers, plus the drawer's message line and voice cards.
function pageOf(program) {
  const page = sharedPageOf(program);
  const driver = program.driver;
  return Object.assign(page, {
    message: () => driver.execute('const e = document.querySelector(".message-line"); return e ? e.textContent.trim() : "";'),
    waitMessage: (match, timeout = 60000) => waitForText(page.message, match, { timeout, what: 'message' }),
    cards: () => driver.execute(`return [...document.querySelectorAll('.voice-card')].map((c) => ({
      id: c.getAttribute('data-voice-id'), name: c.querySelector('.voice-name')?.textContent.trim() ?? null }));`),
    card: (id) => `.voice-card[data-voice-id="${id}"]`,
  });
}

describe('voice management tab', { skip, timeout: 300000 }, () => {
  let folder, program, page, service;

  before(async () => {
    // Start-up has read the saved address and loaded the voices before the
    // drawer opens (an earlier click would load them from the default one).
    ({ folder, service, program, page } = await openServedPage({
      standinArgs: ['--fail-voice', FAILING, '--tts-delay-ms', '150'],
      prepare: (programFolder, standin) => trainVoice(standin.base, TRAINED),
      ready: async (opened) => {
        const voicesPage = pageOf(opened.program);
        await voicesPage.click('设置');
        await waitFor(async () => (await voicesPage.cards()).length === 4, { timeout: 30000, what: 'four voice cards' })
          .catch(async (e) => {
            throw new Error(`${e.message}; cards ${JSON.stringify(await voicesPage.cards())}, message ${JSON.stringify(await voicesPage.message())}, `
              + `status ${JSON.stringify(await voicesPage.run('return document.querySelector(".summary-status")?.textContent;'))}`);
          });
        return { page: voicesPage };
      },
    }));
  });
  after(() => closeProgramWithStandin({ folder, service, program }));

  test('the preview text is read at start-up', async () => {
    assert.equal(await page.run('return document.querySelector("[data-field=preview-text]").value;'),
      '偶尔停下脚步，看看天边流云，听听风声鸟鸣。');
  });

  test('a preview plays and chooses the voice for the test', async () => {
    await page.click('试听', page.card('standin-plain'));
    await page.waitMessage(/^试听就绪：标准合成音（\d+s）$/);
    assert.equal(await page.run('return document.querySelector("[data-field=test-voice]").value;'), 'standin-plain');
    const cached = fs.readdirSync(path.join(folder.appDir, 'data', 'tts_output', 'preview_cache'));
    assert.deepEqual(cached, ['standin-plain_796cc6d84172c4b0.wav']);
  });

  test('a display name is saved trimmed', async () => {
    await page.click('编辑显示名', page.card('lumo-kelvanore'));
    await page.setValue(`${page.card('lumo-kelvanore')} [data-field=alias]`, '  清朗男声  ');
    await page.click('保存', page.card('lumo-kelvanore'));
    await page.waitMessage('已保存显示名称（本地）');
    assert.equal((await page.cards()).find((c) => c.id === 'lumo-kelvanore').name, '清朗男声');
  });

  test('test synthesis fills the player and the slider seeks', async () => {
    await page.setValue('[data-field=test-voice]', 'standin-plain');
    await page.setValue('[data-field=test-text]', '这是一段用于检查进度条拖动的测试文本，它需要足够长，才能让播放器有几秒钟可以拖动。');
    await page.click('合成试听');
    await page.waitMessage(/^测试合成完成（\d+s）$/);
    const duration = await waitFor(async () => {
      const d = await page.run('const a = document.querySelector(".test-player audio"); return a ? a.duration : 0;');
      return Number.isFinite(d) && d > 2 && d;
    }, { what: 'the test audio duration' });
    assert.notEqual(await page.run('return document.querySelector("[data-part=test-duration]").textContent;'), '0:00');
    // pause, then seek with the slider: only a Range-capable route lets the element jump
    await page.run('document.querySelector(".test-player audio").pause();');
    await page.run(`const s = document.querySelector('[data-field=test-seek]');
      s.value = String(arguments[0]); s.dispatchEvent(new Event('input'));`, [duration - 1]);
    const position = await waitFor(async () => {
      const t = await page.run('return document.querySelector(".test-player audio").currentTime;');
      return t > duration - 1.5 && t;
    }, { what: 'the seek' });
    assert.ok(position <= duration, `position ${position} of ${duration}`);
    assert.equal(await page.run('return document.querySelector("[data-part=test-position]").textContent;'),
      `${Math.floor(position / 60)}:${String(Math.floor(position) % 60).padStart(2, '0')}`);
  });

  test('one sound at a time: the test player and the previews stop each other, and closing the drawer stops them', async () => {
    const playing = (selector) => page.run(`const a = ${selector}; return !!a && !a.paused;`);
    const testPlayer = 'document.querySelector(".test-player audio")';
    const pagePlayer = 'document.querySelector(".app-shell > audio")';
    const card = page.card('standin-plain');
    await page.click('合成试听');
    await page.waitMessage(/^测试合成完成（\d+s）$/);
    await waitFor(() => playing(testPlayer), { what: 'the test player to play' });
    const previewLabel = () => page.run(`return document.querySelector('${card} [data-action=preview]').getAttribute('aria-label');`);
    // (the earlier test's preview, if it still played, stopped)
    await waitFor(async () => (await previewLabel()) === '试听' && !(await playing(pagePlayer)), { what: 'no preview playing' });

    // a preview starts: the test player stops
    await page.click('试听', card);
    await waitFor(() => playing(pagePlayer), { what: 'the preview to play' });
    assert.equal(await playing(testPlayer), false, 'the test player stopped');
    assert.equal(await page.text('[data-action=toggle-test]'), '播放');

    // the test player starts again: the preview stops, and its card says so
    await page.click('播放');
    await waitFor(() => playing(testPlayer), { what: 'the test player to play again' });
    assert.equal(await playing(pagePlayer), false, 'the preview stopped');
    await waitFor(async () => (await previewLabel()) === '试听', { what: 'the card to show its preview as stopped' });

    // closing the drawer stops its player, which has no control left
    await page.run(`window.__testPlayer = ${testPlayer};`);
    await page.click('返回主页');
    assert.equal(await page.run('return window.__testPlayer.paused;'), true, 'the test player stopped with the drawer');
    // and a preview started in the drawer
    await page.click('设置');
    await page.click('试听', card);
    await waitFor(() => playing(pagePlayer), { what: 'the preview to play' });
    await page.click('返回主页');
    assert.equal(await playing(pagePlayer), false, 'the preview stopped with the drawer');
    await page.click('设置');
  });

  test('a batch preview reports the failing voice', async () => {
    await page.click('批量生成音色试听');
    const done = await page.waitMessage(/^批量试听生成完成：/);
    assert.match(done, new RegExp(`^批量试听生成完成：成功 3/4，失败 1 个，如 萤语汐-\\(女\\)-推荐（${FAILING}）：TTS 返回 500 Internal Server Error: 模拟失败：音色 ${FAILING}$`));
    // voices done in the batch can be previewed; the failed one too, now that the batch has ended
    assert.equal(await page.run(`return document.querySelector('${page.card(FAILING)} [data-action=preview]').disabled;`), false);
    await page.screenshot('voices');
  });

  test('deleting a voice needs the right sum, then removes it', async () => {
    await page.click('删除', page.card(TRAINED));
    assert.match(await page.run('return document.querySelector("[data-part=delete-dialog]").textContent;'),
      new RegExp(`即将删除「${TRAINED}」`));
    await page.setValue('[data-field=captcha]', 'abc');
    await page.click('下一步', '[data-part=delete-dialog]');
    assert.equal(await page.run('return document.querySelector("[data-part=delete-error]").textContent.trim();'),
      '验证码错误，请重新计算');
    assert.equal(await page.run('return document.querySelector("[data-field=captcha]").value;'), '');
    const question = await page.run('return document.querySelector("[data-part=captcha-question]").textContent;');
    const [, a, b] = question.match(/^(\d) \+ (\d) = \?$/);
    await page.setValue('[data-field=captcha]', String(Number(a) + Number(b)));
    await page.click('下一步', '[data-part=delete-dialog]');
    await page.click('确认删除', '[data-part=delete-dialog]');
    await page.waitMessage(`已删除：${TRAINED}`);
    assert.equal(await page.run('return document.querySelector("[data-part=delete-dialog]");'), null);
    assert.deepEqual((await page.cards()).map((c) => c.id).includes(TRAINED), false);
    const voices = await (await fetch(`${service.base}/voices`)).json();
    assert.equal(voices.voices.some((v) => v.voice_id === TRAINED), false);
  });
  // The tab's editor and dialog hold the keyboard while open (focus in, Tab
  // inside, Escape cancels, focus back), and Escape then leaves the drawer.
  test('the display-name editor, the delete dialog and the drawer work from the keyboard', async () => {
    const plain = page.card('standin-plain');
    const focusedIn = (want, what) => waitFor(async () => {
      const f = await page.focused();
      return f && (f.field ?? f.text) === want && f;
    }, { what }).catch(async (e) => {
      throw new Error(`${e.message}; focused ${JSON.stringify(await page.focused())}`);
    });
    const tabWalk = async (count) => {
      const walk = [];
      for (let i = 0; i < count; i++) {
        await page.press(KEYS.tab);
        walk.push(await page.focused());
      }
      return walk;
    };

    await page.focus(`${plain} [data-action=edit-alias]`);
    await page.press(KEYS.enter);
    await focusedIn('alias', 'focus in the name field');
    assert.deepEqual(await page.run(`const f = document.querySelector('${plain} form');
      return [f.getAttribute('role'), f.getAttribute('aria-modal')];`), ['dialog', 'true']);
    const walk = await tabWalk(3);
    assert.deepEqual(walk.map((f) => [f.field ?? f.text, f.dialog]),
      [['保存', 'alias-edit'], ['取消', 'alias-edit'], ['alias', 'alias-edit']]);
    await page.screenshot('alias_editor');
    await page.press(KEYS.escape);
    await waitFor(() => page.run(`return document.querySelector('${plain} form') === null;`), { what: 'the editor to close' });
    await focusedIn('编辑显示名', 'focus back on the edit button');
    assert.equal(await page.text('.brand-title'), '设置', 'the drawer stays open');

    // a second editor does not drop the first one's change
    await page.click('编辑显示名', plain);
    await page.setValue(`${plain} [data-field=alias]`, '改了一半');
    await page.click('编辑显示名', page.card(FAILING));
    await page.waitMessage('请先保存或取消正在编辑的显示名');
    assert.equal(await page.value(`${plain} [data-field=alias]`), '改了一半');
    assert.equal(await page.run(`return document.querySelector('${page.card(FAILING)} form');`), null);
    await focusedIn('alias', 'focus back in the open editor');
    await page.press(KEYS.escape);
    await waitFor(() => page.run(`return document.querySelector('${plain} form') === null;`), { what: 'the editor to close' });
    assert.equal((await page.cards()).find((c) => c.id === 'standin-plain').name, '标准合成音');

    // the delete dialog
    await page.focus(`${page.card(FAILING)} [data-action=delete]`);
    await page.press(KEYS.enter);
    await focusedIn('captcha', 'focus on the sum');
    const dialogWalk = await tabWalk(3);
    assert.deepEqual(dialogWalk.map((f) => [f.field ?? f.text, f.dialog]),
      [['取消', 'modal'], ['下一步', 'modal'], ['captcha', 'modal']]);
    await page.screenshot('delete_dialog');
    await page.press(KEYS.escape);
    await waitFor(() => page.run('return document.querySelector("[data-part=delete-dialog]") === null;'), { what: 'the dialog to close' });
    await focusedIn('删除', 'focus back on the delete button');
    assert.equal(await page.text('.brand-title'), '设置', 'the drawer stays open');

    // nothing open in it: Escape leaves the drawer
    await page.press(KEYS.escape);
    await waitFor(async () => (await page.text('.brand-title')) !== '设置', { what: 'the drawer to close' });
    await focusedIn('设置', 'focus on the settings button');
  });
});
