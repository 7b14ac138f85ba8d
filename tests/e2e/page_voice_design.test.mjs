// End-to-end test of the voice design tab in the real window against the
// stand-in speech service: the first preset on opening, emotion suffixes,
// design, a draft that survives a restart, and its training into a voice
// the dubbing workspace then offers.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { closeProgramWithStandin, openProgram, standinPageSkip as skip, waitFor } from './harness.mjs';
import { openServedPage, pageOf, waitForText } from './page.mjs';

const FIRST_INSTRUCT = '24岁青年男声，音色温润干净，中音域，语速适中，吐字从容柔和，轻微自然气声，书卷气息，适合古风有声书，自然呼吸感，无机械电子音，普通话标准';
const FIRST_LINE = '且将新火试新茶，诗酒趁年华，山河无恙，岁岁安生。';
const VOICE_ID = '设计音色一号';

describe('voice design tab', { skip, timeout: 600000 }, () => {
  let folder, program, page, service;

  const message = () => page.text('.message-line .message-text');
  const waitMessage = (match, timeout = 60000) => waitForText(message, match, { timeout, what: 'message' });
  const drafts = () => page.run(`return [...document.querySelectorAll('.design-draft')].map((d) => ({
    voiceId: d.querySelector('.design-draft-voice').textContent.trim(),
    text: d.querySelector('.design-draft-text').textContent.trim() }));`);
  // Opening the tab reads the catalogue (the first preset) and only then the
  // drafts, so a fresh page shows the preset a moment before its drafts: wait
  // for the list itself.
  const waitDrafts = (expected) => waitForText(async () => JSON.stringify(await drafts()), JSON.stringify(expected),
    { timeout: 60000, what: 'drafts' });
  const openDesignTab = async () => {
    await page.click('设置');
    await page.click('描述音色', '.drawer-nav');
    await waitFor(async () => (await page.value('textarea.design-instruct')) !== '', { what: 'the first preset' });
  };

  before(async () => {
    ({ folder, service, program, page } = await openServedPage());
  });
  after(() => closeProgramWithStandin({ folder, service, program }));

  test('opening the tab fills in the first preset; suffixes replace each other', async () => {
    await openDesignTab();
    assert.equal(await page.value('textarea.design-instruct'), FIRST_INSTRUCT);
    assert.equal(await page.value('textarea.design-line'), FIRST_LINE);
    assert.equal(await page.value('input.design-voice-id'), '温润古风公子音');
    assert.equal(await page.text('.design-category-card.active'), '青年男声5 个音色');
    assert.equal(await page.text('.design-preset.active'), '温润古风公子音');
    assert.equal(await page.text('.design-categories ~ .hint'), '适配短视频口播、有声书、日常对话，高频百搭青年男性声线');

    await page.click('愉悦向');
    assert.equal(await page.value('textarea.design-instruct'), `${FIRST_INSTRUCT}，语气轻快上扬，带有自然笑意`);
    await page.click('伤感向');
    assert.equal(await page.value('textarea.design-instruct'), `${FIRST_INSTRUCT}，语速放缓，音调下沉，气息压抑`);
    await page.click('伤感向');
    assert.equal(await page.value('textarea.design-instruct'), FIRST_INSTRUCT);

    // Another category keeps the applied preset; a preset there replaces it.
    await page.run(`[...document.querySelectorAll('.design-category-card')]
      .find((c) => c.querySelector('.design-category-name').textContent.trim() === '少女女声').click();`);
    assert.equal(await page.text('.design-preset.active'), null);
    await page.click('元气甜妹音');
    assert.match(await page.value('textarea.design-instruct'), /^19岁女声，音色清脆明亮/);
    assert.equal(await page.value('input.design-voice-id'), '元气甜妹音');

    // Typing a description of one's own leaves the preset: suffixes are off.
    await page.setValue('textarea.design-instruct', '低沉的中年男声，语速缓慢');
    assert.equal(await page.buttonState('愉悦向'), 'disabled');
  });

  test('generate, stash, and the draft survives a restart', async () => {
    await page.setValue('input.design-voice-id', VOICE_ID);
    await page.setValue('textarea.design-line', '欢迎收听今天的节目。');
    assert.equal(await page.buttonState('暂存音色'), 'disabled');
    await page.click('生成');
    await waitMessage(/^生成成功（\d+s），可试听或暂存音色$/);
    await page.click('暂存音色');
    await waitMessage(`已暂存：${VOICE_ID}（共 1 条，可试听比较后再复刻）`);
    assert.deepEqual(await drafts(), [{ voiceId: VOICE_ID, text: '欢迎收听今天的节目。' }]);
    assert.equal(await page.text('.design-tab .panel:last-child .panel-title'), '已暂存（1）');
    await page.run(`document.querySelector('.design-draft').scrollIntoView({ block: 'end' });`);
    await page.screenshot('voice_design');

    const listed = (await page.invoke('load_design_drafts')).value;
    assert.equal(listed.length, 1);
    assert.equal(path.basename(listed[0].audioPath), `${listed[0].localId}.wav`);
    assert.ok(fs.statSync(listed[0].audioPath).size > 44);

    await program.close();
    program = await openProgram(folder);
    page = pageOf(program);
    await page.waitStatus(/^已加载 \d+ 个音色$/);
    await openDesignTab();
    assert.equal(await page.value('textarea.design-instruct'), FIRST_INSTRUCT);  // a new page starts blank
    await waitDrafts([{ voiceId: VOICE_ID, text: '欢迎收听今天的节目。' }]);
  });

  test('training the draft makes a voice the dubbing workspace selects', async () => {
    const [draft] = (await page.invoke('load_design_drafts')).value;
    await page.click('复刻', '.design-draft');
    await waitMessage(new RegExp(`^复刻成功：${VOICE_ID}（\\d+s）$`));
    assert.deepEqual(await drafts(), []);
    assert.equal(await page.text('.design-tab .panel:last-child .design-note'), '暂无暂存记录，生成并暂存后会出现在这里');
    assert.equal(fs.existsSync(draft.audioPath), false);

    await page.click('返回主页');
    const select = await page.run(`const s = document.querySelector('.settings-panel select');
      return { value: s.value, names: [...s.options].map((o) => o.textContent.trim()) };`);
    assert.equal(select.value, VOICE_ID);
    assert.ok(select.names.includes(VOICE_ID), JSON.stringify(select.names));
  });
});
