// End-to-end test of the image recognition workspace in the real window:
// generated images scanned into rows, a region dragged with the mouse in the
// crop dialog (kept across rescans), Markdown and Word beside the images
// from the stand-in's Tesseract recognition, the merged Word document, and a
// token limit and a stop against a scripted service that never answers, and
// a table longer than its view.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, describe, test } from 'node:test';
import { closeProgramWithStandin, longDoubleClickTime, standinPageSkip as skip, waitFor } from './harness.mjs';
import { serveOnLoopback } from './loopback_server.mjs';
import { KEYS, openServedPage, pageOf as sharedPageOf, waitForText } from './page.mjs';
import { pngBomb } from './png.mjs';

function pageOf(program) {
  const page = sharedPageOf(program);
  const driver = program.driver;
  return Object.assign(page, {
    ocrStatus: () => page.text('.ocr-status'),
    waitOcrStatus: (match, timeout = 120000) => waitForText(page.ocrStatus, match,
      { timeout, what: 'status', detail: async () => `rows ${JSON.stringify(await page.ocrRows())}` }),
    ocrRows: () => driver.execute(`return [...document.querySelectorAll('.ocr-table tr.ocr-row')].map((r) => ({
      name: r.children[1].textContent.trim(), region: r.querySelector('.crop-btn').textContent.trim(),
      status: r.querySelector('.badge').textContent.trim(), percent: r.querySelector('.mini-percent').textContent.trim(),
      message: r.children[1].title.split('\\n').slice(1).join('\\n') }));`),
    waitOcrRows: (check, what, timeout = 30000) => waitFor(async () => {
      const r = await page.ocrRows();
      return check(r) && r;
    }, { timeout, what }),
    // Ticks or unticks the option labelled `label`.
    option: (label, on) => driver.execute(`
      const box = [...document.querySelectorAll('.ocr-side .check')].find((l) => l.textContent.trim() === arguments[0]).querySelector('input');
      if (box.checked !== arguments[1]) box.click();
      return box.checked;`, [label, on]),
    openCrop: (index) => driver.execute(
      'document.querySelectorAll(".ocr-table tr.ocr-row")[arguments[0]].querySelector(".crop-btn").click();', [index]),
    // The image of the open crop dialog once it has loaded: natural and shown sizes, place in the window.
    cropImage: () => waitFor(() => driver.execute(`
      const img = document.querySelector('.crop-image');
      if (!img || !img.complete || img.naturalWidth === 0) return null;
      const box = img.getBoundingClientRect();
      return { naturalWidth: img.naturalWidth, naturalHeight: img.naturalHeight,
        left: box.left, top: box.top, width: box.width, height: box.height };`), { what: 'the crop image' }),
    // The selection the crop dialog shows, in shown pixels of the picture (its
    // own box is wider: the 2 px border of an empty one already makes 4 px).
    cropSelection: () => driver.execute(`const s = document.querySelector('.crop-selection');
      return s && Object.fromEntries(['left', 'top', 'width', 'height'].map((k) => [k, parseFloat(s.style[k])]));`),
    // Presses the mouse at one point of the window and releases it at another.
    drag: (from, to) => driver.performActions([{
      type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', origin: 'viewport', x: Math.round(from.x), y: Math.round(from.y), duration: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', origin: 'viewport', x: Math.round((from.x + to.x) / 2), y: Math.round((from.y + to.y) / 2), duration: 100 },
        { type: 'pointerMove', origin: 'viewport', x: Math.round(to.x), y: Math.round(to.y), duration: 100 },
        { type: 'pointerUp', button: 0 },
      ],
    }]),
    pickFolder: async (folder) => {
      await page.invoke('shell:test_queue_dialog_answer', { answer: folder });
      await page.click('选择文件夹');
    },
    // Removes every listed folder (one per look: the buttons go by position).
    removeFolders: async () => {
      await waitFor(() => driver.execute(`const b = document.querySelector(".ocr-folders .icon-btn[title='移除']");
        b?.click();
        return !b;`), { what: 'no folder listed' });
      await waitFor(async () => (await page.ocrRows()).length === 0, { what: 'the rows to go with the folders' });
    },
  });
}

// One line of Chinese and English text as a PNG (pango-view, Noto CJK).
function renderLine(text, png) {
  execFileSync('pango-view', ['--no-display', '--font=Noto Sans CJK SC 36', '--margin=30', `--text=${text}`,
    `--output=${png}`], { stdio: 'ignore' });
}

// A JPEG of 640×480 stored pixels (top half red, bottom half blue) that a
// viewer honouring EXIF shows turned a quarter clockwise (orientation 6).
function turnedPhoto(jpg) {
  execFileSync('ffmpeg', ['-y', '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i',
    'color=c=red:s=640x480,drawbox=x=0:y=240:w=640:h=240:color=blue:t=fill', '-frames:v', '1', jpg], { stdio: 'ignore' });
  const plain = fs.readFileSync(jpg);
  const exif = Buffer.from([
    0xFF, 0xE1, 0x00, 0x22, 0x45, 0x78, 0x69, 0x66, 0x00, 0x00, // APP1 "Exif"
    0x4D, 0x4D, 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08, // big-endian TIFF header
    0x00, 0x01, 0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00, 0x00, // orientation 6
    0x00, 0x00, 0x00, 0x00,
  ]);
  fs.writeFileSync(jpg, Buffer.concat([plain.subarray(0, 2), exif, plain.subarray(2)]));
}

// A recognition service that answers after `delayMs`, or never when it is
// null (stop() cuts the connection it holds), and keeps the form fields it
// was sent.
async function slowService(delayMs) {
  const state = { fields: [] };
  const server = await serveOnLoopback((req, res) => {
    if (req.url !== '/ocr') {
      // the page's start-up asks for voices; this service has none
      res.writeHead(404);
      res.end();
      return;
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('latin1');
      const field = (name) => body.match(new RegExp(`name="${name}"\\r\\n\\r\\n([^\\r]*)\\r\\n`))?.[1];
      state.fields.push({ maxNewTokens: field('max_new_tokens'), filterImgtags: field('filter_imgtags') });
      if (delayMs === null) return;
      setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ markdown: '慢速 slow', model: 'fake', elapsed_sec: 1.5, new_tokens: 2 }));
      }, delayMs);
    });
  });
  return { base: server.base, state, close: server.stop };
}

describe('image recognition workspace', { skip, timeout: 900000 }, () => {
  let folder;
  let service;
  let program;
  let page;
  let images;
  let photos;

  before(async () => {
    ({ folder, service, program, page } = await openServedPage({
      prepare: (programFolder) => {
        longDoubleClickTime(programFolder);
        images = path.join(programFolder.root, 'images');
        photos = path.join(programFolder.root, 'photos');
        fs.mkdirSync(images);
        fs.mkdirSync(photos);
        renderLine('第一张图片 Hello', path.join(images, 'a.png'));
        renderLine('第二张图片 World', path.join(images, 'b.png'));
        turnedPhoto(path.join(photos, 'turned.jpg'));
      },
      ready: async (opened) => {
        const ocrPage = pageOf(opened.program);
        await ocrPage.click('OCR');
        assert.equal(await ocrPage.text('.brand-title'), 'Tavro_OCR');
        return { page: ocrPage };
      },
    }));
  });
  after(() => closeProgramWithStandin({ folder, service, program }));
  // Each test starts without a dialog open, whatever the test before left.
  beforeEach(async () => {
    if (!page) return;
    await page.run('document.querySelector(".crop-dialog .btn:last-child")?.click();');
    await waitFor(() => page.run('return document.querySelector(".crop-dialog") === null;'), { what: 'no dialog open' });
  });

  // (opened and closed with the keyboard: focus goes into the dialog, Tab
  // stays inside, Escape cancels and focus returns to the row's button)
  test('the crop dialog shows a photo turned by its EXIF orientation', async () => {
    await page.pickFolder(photos);
    await page.waitOcrRows((r) => r.length === 1, 'the photo row');
    await page.focus('.ocr-table tr.ocr-row .crop-btn');
    const opener = (await page.focused()).text;
    await page.press(KEYS.enter);
    const shown = await page.cropImage();
    // Stored 640×480; the web view reports (and shows) it upright, 480×640,
    // so the back end cuts regions from the upright picture too.
    assert.deepEqual([shown.naturalWidth, shown.naturalHeight], [480, 640]);
    assert.ok(shown.height > shown.width, `shown ${shown.width}×${shown.height}`);
    assert.deepEqual(await page.run(`const d = document.querySelector('.crop-dialog');
      return [d.getAttribute('role'), d.getAttribute('aria-modal')];`), ['dialog', 'true']);
    assert.deepEqual(await page.focused(), { text: '保存选区', field: null, dialog: 'crop-dialog' });
    const walk = [];
    for (const shift of [false, false, true, true]) {
      await page.press(KEYS.tab, { shift });
      walk.push(await page.focused());
    }
    assert.deepEqual(walk.map((f) => [f.text, f.dialog]),
      [['取消', 'crop-dialog'], ['保存选区', 'crop-dialog'], ['取消', 'crop-dialog'], ['保存选区', 'crop-dialog']]);
    await page.screenshot('ocr_crop_keyboard');
    await page.press(KEYS.escape);
    await waitFor(() => page.run('return document.querySelector(".crop-dialog") === null;'), { what: 'the dialog to close' });
    assert.equal((await page.focused())?.text, opener);
    await page.run('document.querySelector(".ocr-folders .icon-btn[title=\'移除\']").click();');
    await waitFor(async () => (await page.ocrRows()).length === 0, { what: 'the rows to go with the folder' });
    assert.equal(await page.ocrStatus(), null);
  });

  test('the crop dialog of an image that cannot be read says so and offers no region to save', async () => {
    const broken = path.join(folder.root, 'broken');
    fs.mkdirSync(broken);
    fs.writeFileSync(path.join(broken, 'broken.png'), Buffer.from('\x89PNG\r\n\x1a\n not an image at all', 'latin1'));
    await page.pickFolder(broken);
    try {
      await page.waitOcrRows((r) => r.length === 1, 'the broken image row');
      await page.openCrop(0);
      await waitFor(() => page.text('.crop-error'), { what: 'the crop dialog message' });
      assert.equal(await page.text('.crop-error'), '无法读取这张图片，不能框选识别区域');
      assert.equal(await page.run('return document.querySelector(".crop-image");'), null, 'no broken picture');
      assert.equal(await page.buttonState('保存选区'), 'missing');
      await page.screenshot('ocr_crop_unreadable');
      await page.click('取消', '.crop-dialog');
      assert.equal((await page.ocrRows())[0].region, '整图');
    } finally {
      await page.run('document.querySelector(".crop-dialog .btn:last-child")?.click();');
      await page.run('document.querySelector(".ocr-folders .icon-btn[title=\'移除\']").click();');
      await waitFor(async () => (await page.ocrRows()).length === 0, { what: 'the rows to go with the folder' });
    }
  });

  test('the crop dialog of a picture past the pixel limit says so and offers no region to save', async () => {
    const large = path.join(folder.root, 'large');
    fs.mkdirSync(large);
    // About 110 KB for 3.6 GB of pixels; and a picture just past the limit,
    // which the web view would decode in full (800 MB) if it got the file.
    const pictures = [['bomb.png', 30000, 30000], ['just_over.png', 20000, 10001]];
    for (const [name, width, height] of pictures) fs.writeFileSync(path.join(large, name), pngBomb(width, height));
    await page.pickFolder(large);
    try {
      await page.waitOcrRows((r) => r.length === 2, 'the two large image rows');
      for (const [name, width, height] of pictures) {
        await page.openCrop((await page.ocrRows()).findIndex((r) => r.name === name));
        // settled: a message, or the picture loaded
        await waitFor(() => page.run(`const d = document.querySelector('.crop-dialog');
          const img = d && d.querySelector('.crop-image');
          return Boolean(d && (d.querySelector('.crop-error') || (img && img.complete && img.naturalWidth > 0)));`),
        { what: `the crop dialog of ${name} to settle` });
        assert.equal(await page.text('.crop-error'),
          `图片过大 ${path.join(large, name)}：${width} × ${height} 像素，超过 2 亿像素上限`);
        assert.equal(await page.run('return document.querySelector(".crop-image");'), null, 'no picture');
        assert.equal(await page.buttonState('保存选区'), 'missing');
        if (name === 'bomb.png') await page.screenshot('ocr_crop_too_large');
        await page.click('取消', '.crop-dialog');
      }
      assert.deepEqual((await page.ocrRows()).map((r) => r.region), ['整图', '整图']);
    } finally {
      await page.run('document.querySelector(".crop-dialog .btn:last-child")?.click();');
      await page.run('document.querySelector(".ocr-folders .icon-btn[title=\'移除\']").click();');
      await waitFor(async () => (await page.ocrRows()).length === 0, { what: 'the rows to go with the folder' });
    }
  });

  test('a region dragged in the crop dialog: too small refused, released beyond the dialog kept, stored, kept across a rescan and a restart', async () => {
    await page.removeFolders();
    await page.pickFolder(images);
    const rows = await page.waitOcrRows((r) => r.length === 2, 'two rows');
    assert.deepEqual(rows.map((r) => [r.name, r.region, r.status, r.percent]),
      [['a.png', '整图', '待识别', '0%'], ['b.png', '整图', '待识别', '0%']]);
    assert.equal(await page.ocrStatus(), '扫描完成，找到 2 张图片');

    // A selection under 4 displayed pixels is refused.
    await page.openCrop(0);
    let img = await page.cropImage();
    await page.drag({ x: img.left + 10, y: img.top + 10 }, { x: img.left + 12, y: img.top + 12 });
    // (the driver answers once the page has handled each event of the drag)
    const small = await page.cropSelection();
    assert.deepEqual([small?.width, small?.height], [2, 2], `selection ${JSON.stringify(small)}`);
    await page.click('保存选区', '.crop-dialog');
    await waitForText(() => page.text('.crop-error'), '裁切区域太小，请重新框选', { what: 'the crop error' });

    // From inside the picture to beyond the dialog: released over the
    // backdrop, the dialog stays open with the selection.
    await page.screenshot('ocr_crop_dialog_empty');

    // The next drag's selection is where the pointer went, though the message
    // it clears makes the dialog (centred in the window) shorter.
    img = await page.cropImage();
    await page.drag({ x: img.left + 20, y: img.top + 20 }, { x: img.left + 60, y: img.top + 60 });
    const redrawn = await page.cropSelection();
    assert.deepEqual([redrawn?.width, redrawn?.height], [40, 40], `selection ${JSON.stringify(redrawn)}`);
    assert.equal(await page.text('.crop-error'), null);

    img = await page.cropImage();
    const dialog = await page.run(`const b = document.querySelector('.crop-dialog').getBoundingClientRect();
      return { right: b.right, bottom: b.bottom };`);
    await page.drag({ x: img.left + 1, y: img.top + 1 }, { x: dialog.right + 15, y: dialog.bottom + 15 });
    // The click below is a script call that can overtake the drag's queued
    // moves: wait until the selection covers the whole picture, as the release
    // beyond the dialog leaves it, not just the halfway move.
    const selection = await waitFor(() => page.run(`const s = document.querySelector('.crop-selection');
      return s && s.offsetWidth >= arguments[0] - 1 && s.offsetHeight >= arguments[1] - 1
        ? { width: s.offsetWidth, height: s.offsetHeight } : null;`, [Math.floor(img.width), Math.floor(img.height)]),
    { what: 'a selection over the whole picture' });
    assert.ok(selection.width > 4 && selection.height > 4, JSON.stringify(selection));
    await page.screenshot('ocr_crop_dialog');
    await page.click('保存选区', '.crop-dialog');
    assert.equal(await page.text('.crop-dialog'), null);
    const [first] = await page.ocrRows();
    const size = first.region.match(/^(\d+)×(\d+)$/);
    assert.ok(size, `region button ${first.region}`);
    const key = `tavroocr.crop.${path.join(images, 'a.png')}`;
    const stored = JSON.parse(await page.run('return localStorage.getItem(arguments[0]);', [key]));
    assert.deepEqual([stored.width, stored.height], [Number(size[1]), Number(size[2])]);
    assert.match(await page.ocrStatus(), /^已设置识别区域：x=\d+, y=\d+, \d+×\d+$/);

    // The region stays with the image across a rescan.
    await page.click('扫描图片');
    await page.waitOcrStatus('扫描完成，找到 2 张图片');
    assert.equal((await page.ocrRows())[0].region, first.region);

    // And a restart: the regions stay in the web view's storage.
    await page.reload();
    await page.click('OCR');
    await page.pickFolder(images);
    const restarted = await page.waitOcrRows((r) => r.length === 2, 'two rows after the restart');
    assert.equal(restarted[0].region, first.region);
  });

  test('recognise into Markdown and Word beside the images', async () => {
    await page.removeFolders();
    await page.pickFolder(images);
    await page.waitOcrStatus('扫描完成，找到 2 张图片');

    assert.equal(await page.option('导出 Word（需 pandoc）', true), true);
    await page.waitOcrStatus('扫描完成，找到 2 张图片');
    await page.click('开始识别');
    await page.waitOcrStatus('全部完成：生成 2，跳过 0，失败 0', 300000);
    assert.deepEqual((await page.ocrRows()).map((r) => [r.status, r.percent]), [['已完成', '100%'], ['已完成', '100%']]);
    assert.equal(await page.text('.ocr-percent'), '100.0%');
    for (const [name, word] of [['a', 'Hello'], ['b', 'World']]) {
      const md = fs.readFileSync(path.join(images, `${name}.md`), 'utf8');
      assert.match(md, new RegExp(word), `${name}.md: ${md}`);
      assert.ok(md.endsWith('\n') && !md.endsWith('\n\n'), `${name}.md ends with one newline`);
      const docx = execFileSync('pandoc', ['-t', 'plain', path.join(images, `${name}.docx`)], { encoding: 'utf8' });
      assert.match(docx, new RegExp(word), `${name}.docx: ${docx}`);
    }
    await page.screenshot('ocr_done');
  });

  test('merged Word ends the summary with the merged file', async () => {
    await page.option('合并 Word', true);
    // Markdown and Word exist now; with the merge on every image is still recognised.
    await page.click('开始识别');
    const status = await page.waitOcrStatus(/^全部完成：生成 2，跳过 0，失败 0；合并Word：/, 300000);
    const merged = status.slice(status.indexOf('；合并Word：') + '；合并Word：'.length);
    assert.equal(path.dirname(merged), images);
    assert.match(path.basename(merged), /^合并OCR_\d+\.docx$/);
    const text = execFileSync('pandoc', ['-t', 'plain', merged], { encoding: 'utf8' });
    assert.ok(text.indexOf('Hello') >= 0 && text.indexOf('World') > text.indexOf('Hello'), text);
    await page.option('合并 Word', false);
  });

  test('a token limit of 100000 is sent as 16384; a double click starts the run, and a stop gives up an upload the service never answers', async () => {
    const slow = await slowService(null);
    try {
      // The service address is read at start-up; the regions and options stay in the web view's storage.
      assert.deepEqual(await page.invoke('save_service_base', { base: slow.base }), { ok: true, value: slow.base });
      await page.reload();
      await page.click('OCR');
      await page.pickFolder(images);
      await page.waitOcrRows((r) => r.length === 2, 'two rows after the restart');
      await page.option('覆盖已有输出', true);
      await page.waitOcrStatus('扫描完成，找到 2 张图片');
      await page.run(`const f = document.querySelector('.ocr-side input[type=number]');
        f.value = '100000'; f.dispatchEvent(new Event('change'));`);
      assert.equal(await page.run('return document.querySelector(".ocr-side input[type=number]").value;'), '100000');
      assert.equal(await page.run('return localStorage.getItem("ocr_max_new_tokens");'), '16384');

      const mdBefore = fs.readFileSync(path.join(images, 'a.md'), 'utf8');
      await page.watchClicks();
      await page.doubleClick('开始识别');
      await page.waitOcrRows((r) => r[0].status === '识别中', 'the first image at the service');
      await waitFor(() => slow.state.fields.length === 1, { what: 'the upload at the service' });
      // the second click reached 取消识别, which took it for part of the start
      assert.deepEqual(await page.clicks(), [{ text: '开始识别', detail: 1 }, { text: '取消识别', detail: 2 }]);
      const sent = (await page.invoke('shell:test_command_log')).value.map((e) => e.command);
      assert.ok(!sent.includes('cancel_ocr'), sent.join());
      // the client's own limit is 1800 s: only giving the upload up ends the run
      await page.mouseClick('取消识别', { dx: 40 });
      await page.waitOcrStatus(/^已停止：完成 0，跳过 0，失败 0$/, 60000);
      assert.deepEqual(slow.state.fields, [{ maxNewTokens: '16384', filterImgtags: 'true' }]);
      const after = await page.ocrRows();
      assert.deepEqual(after.map((r) => r.status), ['已取消', '待识别']);
      assert.equal(fs.readFileSync(path.join(images, 'a.md'), 'utf8'), mdBefore, 'nothing is written for the row');
      await page.screenshot('ocr_stopped');
    } finally {
      await slow.close();
    }
  });

  test('a long table holds the rows near its view; rows scrolled to show what happened to them meanwhile', async () => {
    const many = path.join(folder.root, 'many');
    fs.mkdirSync(many);
    const png = fs.readFileSync(path.join(images, 'a.png'));
    for (let i = 0; i < 200; i++) fs.writeFileSync(path.join(many, `p${String(i).padStart(3, '0')}.png`), png);
    const fast = await slowService(0);
    const wrap = '.ocr-table-wrap';
    try {
      assert.deepEqual(await page.invoke('save_service_base', { base: fast.base }), { ok: true, value: fast.base });
      await page.reload();
      await page.click('OCR');
      await page.pickFolder(many);
      await page.waitOcrStatus('扫描完成，找到 200 张图片');
      assert.equal(await page.run("return document.querySelector('.ocr-table').getAttribute('aria-rowcount');"), '201');
      const top = await page.ocrRows();
      assert.ok(top.length < 100, `${top.length} rows in the document`);
      assert.equal(top[0].name, 'p000.png');

      await page.scrollTo(wrap, Infinity);
      const end = await page.waitOcrRows((r) => r.at(-1)?.name === 'p199.png', 'the last row');
      assert.ok(!end.some((r) => r.name === 'p000.png'), 'the first rows left the document');

      // The batch runs while the view stands at the top.
      await page.scrollTo(wrap, 0);
      await page.waitOcrRows((r) => r[0]?.name === 'p000.png', 'the first row again');
      await page.click('开始识别');
      await page.waitOcrStatus('全部完成：生成 200，跳过 0，失败 0');
      await page.scrollTo(wrap, Infinity);
      const done = await page.waitOcrRows((r) => r.at(-1)?.name === 'p199.png', 'the last row after the run');
      assert.deepEqual([...new Set(done.map((r) => `${r.status} ${r.percent} ${r.message}`))], ['已完成 100% MD 已生成']);
      assert.equal(fs.readFileSync(path.join(many, 'p199.md'), 'utf8'), '慢速 slow\n');
    } finally {
      await fast.close();
    }
  });
});
