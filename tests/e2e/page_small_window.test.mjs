// End-to-end test of the page at the window's smallest size (1040 × 680):
// image names stay distinguishable (the middle gives way, the end and the
// extension stay), the speech table never scrolls sideways, and voice cards
// keep the whole name with its gender tag.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { closeProgramWithStandin, standinPageSkip as skip, waitFor } from './harness.mjs';
import { openServedPage } from './page.mjs';
import { silentWav } from './wav.mjs';

const SMALLEST = { width: 1040, height: 680 };

// Image names that share a long start; only their ends tell them apart.
const IMAGES = ['corrupt.png', 'corrupt2.png', '扫描件_第一章_第十二页_高清版本.png', '扫描件_第一章_第十二页_高清版本2.png'];
// Enough rows for a vertical scroll bar, and one file that is not audio, whose
// row fails and shows its failure mark beside the folder button.
const MEDIA = ['一段很长的访谈录音_第一集_完整版本_无剪辑.wav', 'interview_recording_episode_01_full_version.wav',
  ...Array.from({ length: 12 }, (_, i) => `录音_${String(i + 1).padStart(2, '0')}.wav`)];
const BROKEN_MEDIA = '损坏的录音文件_不是音频.wav';

describe('the page at the smallest window', { skip, timeout: 300000 }, () => {
  let folder, program, page, service, images, media;

  before(async () => {
    ({ folder, service, program, page } = await openServedPage({
      prepare: (programFolder) => {
        images = path.join(programFolder.root, 'images');
        media = path.join(programFolder.root, 'media');
        fs.mkdirSync(images);
        fs.mkdirSync(media);
        // (not pictures at all: the scan lists them by name)
        for (const name of IMAGES) fs.writeFileSync(path.join(images, name), 'not a picture');
        for (const name of MEDIA) fs.writeFileSync(path.join(media, name), silentWav());
        fs.writeFileSync(path.join(media, BROKEN_MEDIA), 'not audio');
      },
    }));
    const d = page.driver;
    await d.request('POST', d.session('/window/rect'), SMALLEST);
    await waitFor(async () => {
      const [w, h] = await page.run('return [innerWidth, innerHeight];');
      return w === SMALLEST.width && h === SMALLEST.height;
    }, { what: 'the smallest window' });
  });
  after(() => closeProgramWithStandin({ folder, service, program }));

  test('image names keep their ends, the full path on hover', async () => {
    await page.click('OCR');
    await page.invoke('shell:test_queue_dialog_answer', { answer: images });
    await page.click('选择文件夹');
    await waitFor(async () => (await page.run('return document.querySelectorAll(".ocr-table tr.ocr-row").length;')) === IMAGES.length,
      { what: 'the image rows' });
    const cells = await page.run(`return [...document.querySelectorAll('.ocr-table tr.ocr-row')].map((r) => {
      const cell = r.children[1], tail = cell.querySelector('.name-tail'), box = cell.getBoundingClientRect();
      const tailBox = tail?.getBoundingClientRect();
      return { name: cell.textContent.trim(), title: cell.title.split('\\n')[0], tail: tail?.textContent ?? null,
        tailShown: !!tail && tail.scrollWidth <= tail.clientWidth + 1 && tailBox.right <= box.right + 1,
        cellWidth: Math.round(box.width) };
    });`);
    console.log('image name cells:', JSON.stringify(cells));
    const byName = Object.fromEntries(cells.map((c) => [c.name, c]));
    for (const name of IMAGES) {
      const cell = byName[name];
      assert.ok(cell, `row of ${name}: ${JSON.stringify(cells)}`);
      assert.equal(cell.title, path.join(images, name));
      assert.ok(cell.tailShown, `the end of ${name} is shown whole: ${JSON.stringify(cell)}`);
      assert.ok(name.endsWith(cell.tail) && cell.tail.endsWith('.png'), JSON.stringify(cell));
    }
    assert.notEqual(byName['corrupt.png'].tail, byName['corrupt2.png'].tail);
    assert.notEqual(byName[IMAGES[2]].tail, byName[IMAGES[3]].tail);
    await page.screenshot('small_ocr_table');
  });

  test('the speech table fits the window: no sideways scrolling, actions in view', async () => {
    await page.click('ASR');
    await page.invoke('shell:test_queue_dialog_answer', { answer: media });
    await page.click('选择文件夹');
    await waitFor(async () => (await page.run('return document.querySelector(".asr-file-table")?.getAttribute("aria-rowcount");')) === String(MEDIA.length + 2),
      { what: 'the media rows' });
    await page.click('开始识别');
    await waitFor(async () => /^完成：/.test(await page.text('.asr-progress-mini .summary-status')), { what: 'the batch to end', timeout: 120000 });
    await page.run(`const wrap = document.querySelector('.asr-file-table-wrap'); wrap.scrollTop = wrap.scrollHeight;`);
    await waitFor(() => page.run('return document.querySelector(".asr-row .row-alert") !== null;'), { what: 'the failed row in view' });
    const fit = await page.run(`const wrap = document.querySelector('.asr-file-table-wrap');
      const box = wrap.getBoundingClientRect();
      const actions = [...document.querySelectorAll('.asr-row .asr-reveal, .asr-row .row-alert')].map((b) => b.getBoundingClientRect().right);
      return { scrollWidth: wrap.scrollWidth, clientWidth: wrap.clientWidth, right: Math.round(box.right),
        actionsRight: Math.round(Math.max(...actions)), pageWidth: document.documentElement.scrollWidth };`);
    console.log('speech table:', JSON.stringify(fit));
    assert.ok(fit.scrollWidth <= fit.clientWidth, `no sideways scrolling: ${JSON.stringify(fit)}`);
    assert.ok(fit.actionsRight <= fit.right, `actions inside the table: ${JSON.stringify(fit)}`);
    assert.ok(fit.pageWidth <= 1040, `the page fits the window: ${JSON.stringify(fit)}`);
    await page.screenshot('small_asr_table');
  });

  test('voice cards show the whole name with its gender tag', async () => {
    await page.click('设置');
    await waitFor(async () => (await page.run('return document.querySelectorAll(".voice-card").length;')) >= 3, { what: 'voice cards' });
    const names = await page.run(`return [...document.querySelectorAll('.voice-card .voice-name')].map((e) => ({
      name: e.textContent.trim(), whole: e.scrollWidth <= e.clientWidth + 1 && e.scrollHeight <= e.clientHeight + 1,
      width: Math.round(e.getBoundingClientRect().width) }));`);
    console.log('voice names:', JSON.stringify(names));
    for (const tagged of ['岚澈远-(男)-推荐', '萤语汐-(女)-推荐']) {
      const n = names.find((x) => x.name === tagged);
      assert.ok(n && n.whole, `${tagged} shown whole: ${JSON.stringify(names)}`);
    }
    await page.screenshot('small_voice_cards');
  });
});
