// End-to-end test of the speech recognition workspace in the real window:
// folders of generated media scanned into rows, a batch against the
// stand-in's recognition, existing outputs on a rescan, the output check,
// a stop while a (scripted) service never answers the upload, and a table
// longer than its view.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { closeProgramWithStandin, longDoubleClickTime, standinPageSkip as skip, waitFor } from './harness.mjs';
import { serveOnLoopback } from './loopback_server.mjs';
import { openServedPage, pageOf as sharedPageOf, waitForText } from './page.mjs';
import { silentWav } from './wav.mjs';

// The shared page helpers, plus the workspace's summary line, options and
// file table (its rows stand in for the dubbing table's).
function pageOf(program) {
  const page = sharedPageOf(program);
  const driver = program.driver;
  return Object.assign(page, {
    summary: () => page.text('.asr-progress-mini .summary-status'),
    // Ticks or unticks the checkbox labelled `label`.
    check: (label, on) => driver.execute(`
      const box = [...document.querySelectorAll('.asr-check')].find((l) => l.textContent.trim() === arguments[0]).querySelector('input');
      if (box.checked !== arguments[1]) box.click();`, [label, on]),
    rows: () => driver.execute(`return [...document.querySelectorAll('.asr-file-table tr.asr-row')].map((r) => ({
      index: r.children[0].textContent.trim(), name: r.children[1].textContent.trim(), title: r.children[1].title,
      status: r.querySelector('.badge').textContent.trim(), percent: r.querySelector('.mini-percent').textContent.trim() }));`),
    folders: () => driver.execute(`return [...document.querySelectorAll('.asr-folder-path')].map((e) => e.textContent.trim());`),
    // window.alert blocks the page's script under automation; the test keeps the texts instead.
    catchAlerts: () => driver.execute('window.__alerts = []; window.alert = (t) => window.__alerts.push(String(t));'),
    alerts: () => driver.execute('return window.__alerts.splice(0);'),
    waitSummary: (match, timeout = 60000) => waitForText(page.summary, match,
      { timeout, what: 'summary', detail: async () => `rows ${JSON.stringify(await page.rows())}` }),
    // Waits for a batch's end text. Each row is a real FFmpeg conversion, so
    // the run takes as long as the machine's load makes it: only a batch
    // whose summary (its status and percent) stands still for 90 s fails.
    waitRunEnd: (match) => waitForText(page.summary, match, {
      timeout: 90000, what: 'summary', progress: () => page.text('.asr-progress-mini .progress-line'),
      detail: async () => `rows ${JSON.stringify(await page.rows())}` }),
    waitRows: (check, what) => waitFor(async () => { const r = await page.rows(); return check(r) && r; }, { timeout: 30000, what }),
    // Rows in the table, whether in the document or not.
    listed: () => driver.execute("return Number(document.querySelector('.asr-file-table').getAttribute('aria-rowcount')) - 1;"),
  });
}

// English speech from the stand-in's own synthesis, as WAV, MP3 and a video.
async function makeMedia(base, folder) {
  fs.mkdirSync(folder, { recursive: true });
  const form = new FormData();
  form.append('text', 'hello world. this is a simple test of the speech recognition.');
  form.append('voice_id', 'lumo-kelvanore');
  form.append('language', 'Chinese');
  form.append('speed', '1');
  const response = await fetch(`${base}/tts`, { method: 'POST', body: form });
  assert.equal(response.status, 200);
  const wav = path.join(folder, 'a.wav');
  fs.writeFileSync(wav, Buffer.from(await response.arrayBuffer()));
  const ffmpeg = (...args) => execFileSync('ffmpeg', ['-y', '-hide_banner', '-loglevel', 'error', ...args], { stdio: 'ignore' });
  ffmpeg('-i', wav, path.join(folder, 'b.mp3'));
  ffmpeg('-i', wav, '-f', 'lavfi', '-i', 'color=c=black:s=64x64', '-shortest', '-c:v', 'mpeg4', '-c:a', 'aac',
    path.join(folder, 'c.mp4'));
}

// A recognition endpoint that answers after `delayMs`, or never when it is
// null, counting requests and whole uploads (stop() cuts the connections it holds).
async function slowRecognition(delayMs) {
  const state = { requests: 0, received: 0 };
  const server = await serveOnLoopback((req, res) => {
    state.requests += 1;
    req.resume();
    req.on('end', () => {
      state.received += 1;
      if (delayMs === null) return;
      setTimeout(() => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ text: 'slow', segments: [{ text: 'slow', start_ms: 0, end_ms: 500 }] }));
      }, delayMs);
    });
  });
  return { url: `${server.base}/asr`, state, close: server.stop };
}

describe('speech recognition workspace', { skip, timeout: 600000 }, () => {
  let folder;
  let service;
  let program;
  let page;
  let media;

  before(async () => {
    // The batch follows the configured service (no address is stored in local storage).
    ({ folder, service, program, page } = await openServedPage({
      prepare: (programFolder, standin) => {
        longDoubleClickTime(programFolder);
        return makeMedia(standin.base, path.join(programFolder.root, 'media'));
      },
      ready: async (opened) => {
        const asrPage = pageOf(opened.program);
        await asrPage.catchAlerts();
        await asrPage.click('ASR');
        assert.equal(await asrPage.text('.brand-title'), 'Tavro_ASR');
        return { page: asrPage };
      },
    }));
    media = path.join(folder.root, 'media');
  });
  after(() => closeProgramWithStandin({ folder, service, program }));

  test('scan a folder, recognise it, and find the subtitles beside the files', async () => {
    assert.equal(await page.text('.asr-workspace .btn.primary'), '开始识别');
    await page.invoke('shell:test_queue_dialog_answer', { answer: media });
    await page.click('选择文件夹');
    const rows = await page.waitRows((r) => r.length === 3, 'three rows');
    assert.deepEqual(rows.map((r) => [r.index, r.name, r.status, r.percent]), [
      ['1', 'a.wav', '待处理', '0%'], ['2', 'b.mp3', '待处理', '0%'], ['3', 'c.mp4', '待处理', '0%']]);
    assert.equal(rows[0].title, path.join(media, 'a.wav'));
    assert.equal(await page.summary(), '扫描完成，找到 3 个文件');

    // The same folder again is listed once and not scanned again.
    await page.invoke('shell:test_queue_dialog_answer', { answer: media });
    await page.click('选择文件夹');
    await waitFor(async () => (await page.invoke('shell:test_command_log')).value.filter((e) => e.command === 'pick_asr_folder' && e.step === 'answer').length === 2,
      { what: 'the second folder answer' });
    assert.deepEqual(await page.folders(), [media]);

    await page.click('开始识别');
    await page.waitRunEnd('完成：成功 3，跳过 0，失败 0');
    const done = await page.rows();
    assert.deepEqual(done.map((r) => [r.status, r.percent]), [['已完成', '100%'], ['已完成', '100%'], ['已完成', '100%']]);
    for (const name of ['a', 'b', 'c']) {
      const srt = fs.readFileSync(path.join(media, `${name}.srt`), 'utf8');
      assert.match(srt, /^1\n\d\d:\d\d:\d\d,\d{3} --> \d\d:\d\d:\d\d,\d{3}\n.+\n\n/, `${name}.srt: ${srt}`);
    }
    assert.equal(await page.text('.asr-progress-mini .summary-percent'), '100.0%');
    assert.deepEqual(await page.alerts(), []);
    await page.screenshot('asr_done');
  });

  test('a rescan shows the existing outputs; no output chosen is refused with an alert', async () => {
    await page.click('扫描文件');
    await page.waitRows((r) => r.length === 3 && r.every((x) => x.status === '已存在'), 'rows that exist');

    await page.check('导出 SRT 字幕', false);
    await page.click('开始识别');
    assert.deepEqual(await page.alerts(), ['至少选择一种输出格式']);
    await page.click('扫描文件');
    const shown = [];
    await waitFor(async () => shown.push(...(await page.alerts())) > 0, { what: 'the scan alert' });
    assert.deepEqual(shown, ['扫描失败: 至少选择一种输出格式：txt 或 srt']);
    assert.equal((await page.rows()).length, 3, 'the rows stay after a failed scan');
  });

  test('a double click on 开始识别 starts the run; a stop gives up an upload the service never answers', async () => {
    const slow = await slowRecognition(null);
    try {
      await page.run('localStorage.setItem("asr_endpoint", arguments[0]);', [slow.url]);
      await page.check('导出 SRT 字幕', true);
      await page.check('覆盖已有文件', true);
      const srtBefore = fs.readFileSync(path.join(media, 'a.srt'), 'utf8');
      await page.watchClicks();
      await page.doubleClick('开始识别');
      await page.waitRows((r) => r[0].status === '识别中' && r[0].percent === '35%', 'row 1 waiting for its answer');
      await waitFor(() => slow.state.received === 1, { what: 'the whole upload at the service' });
      // the second click reached 取消识别, which took it for part of the start
      assert.deepEqual(await page.clicks(), [{ text: '开始识别', detail: 1 }, { text: '取消识别', detail: 2 }]);
      assert.equal(await page.text('.asr-workspace .btn.danger'), '取消识别');
      const sent = (await page.invoke('shell:test_command_log')).value.map((e) => e.command);
      assert.ok(!sent.includes('cancel_asr'), sent.join());
      // a click of its own stops at once: the client's own limit is 1800 s,
      // so only giving the upload up ends the run
      await page.mouseClick('取消识别', { dx: 40 });
      await page.waitSummary('已取消', 60000);
      assert.equal(slow.state.requests, 1);
      const rows = await page.rows();
      assert.deepEqual(rows.map((r) => r.status), ['已取消', '已存在', '已存在']);
      assert.equal(fs.readFileSync(path.join(media, 'a.srt'), 'utf8'), srtBefore, 'nothing is written for the row');
      assert.equal(await page.text('.asr-workspace .btn.primary'), '开始识别');
      await page.screenshot('asr_cancelled');
    } finally {
      await page.run('localStorage.removeItem("asr_endpoint");');
      await page.check('覆盖已有文件', false);
      await slow.close();
    }
  });

  test('a long table holds the rows near its view; rows scrolled to show what happened to them meanwhile', async () => {
    const long = path.join(folder.root, 'long');
    fs.mkdirSync(long);
    // Every row of the long table goes through the run (each one's event
    // reaches the page), but only the first two and the last three are
    // converted: the others have their subtitles already and are skipped. So
    // the rows out of view at the end change both ways while the view stands
    // at the top, for the price of five FFmpeg runs rather than two hundred.
    const names = Array.from({ length: 200 }, (_, i) => `f${String(i).padStart(3, '0')}.wav`);
    const converted = new Set(['f000.wav', 'f001.wav', 'f197.wav', 'f198.wav', 'f199.wav']);
    for (const name of names) {
      fs.writeFileSync(path.join(long, name), silentWav());
      if (!converted.has(name)) fs.writeFileSync(path.join(long, name.replace('.wav', '.srt')), '');
    }
    const fast = await slowRecognition(0);
    const wrap = '.asr-file-table-wrap';
    const shownIndexes = async () => (await page.rows()).map((r) => Number(r.index));
    try {
      await page.run('localStorage.setItem("asr_endpoint", arguments[0]);', [fast.url]);
      await page.run("document.querySelector('.asr-folder .icon-btn').click();");
      await page.invoke('shell:test_queue_dialog_answer', { answer: long });
      await page.click('选择文件夹');
      await page.waitSummary('扫描完成，找到 200 个文件');
      assert.equal(await page.listed(), 200);
      const top = await page.rows();
      assert.ok(top.length < 100, `${top.length} rows in the document`);
      assert.deepEqual(top.slice(0, 2).map((r) => [r.index, r.name, r.status]), [['1', 'f000.wav', '待处理'], ['2', 'f001.wav', '待处理']]);

      // At the end: the last rows, with the same room for the rows as at the top.
      const atTop = await page.scrollTo(wrap, 0);
      const atEnd = await page.scrollTo(wrap, Infinity);
      assert.ok(Math.abs(atEnd.height - atTop.height) <= 1, `room for the rows ${atTop.height} then ${atEnd.height}`);
      const end = await page.waitRows((r) => r.at(-1)?.index === '200', 'the last row');
      assert.deepEqual([end.at(-1).name, end.at(-1).status], ['f199.wav', '待处理']);
      assert.ok(!(await shownIndexes()).includes(1), 'the first rows left the document');
      const rowOf = (rows, name) => rows.find((r) => r.name === name);
      assert.equal(rowOf(await page.rows(), 'f195.wav')?.status, '已存在');

      // The batch runs while the view stands at the top.
      await page.scrollTo(wrap, 0);
      await page.waitRows((r) => r[0]?.index === '1', 'the first row again');
      await page.click('开始识别');
      await page.waitRunEnd('完成：成功 5，跳过 195，失败 0');
      assert.equal(fast.state.requests, 5);
      await page.scrollTo(wrap, Infinity);
      const done = await page.waitRows((r) => r.at(-1)?.index === '200', 'the last row after the run');
      assert.ok(done.length > 3 && !done.some((r) => r.index === '1'), `${done.length} rows at the end`);
      const expected = (r) => (converted.has(r.name) ? ['已完成', '100%'] : ['已跳过', r.percent]);
      assert.deepEqual(done.map((r) => [r.name, r.status, r.percent]), done.map((r) => [r.name, ...expected(r)]));
      await page.screenshot('asr_long_table_end');
    } finally {
      await page.run('localStorage.removeItem("asr_endpoint");');
      await fast.close();
    }
  });
});
