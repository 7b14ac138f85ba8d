// End-to-end tests of the program in its real window, driven through
// WebKitWebDriver: start-up, the command bridge, events, single instance and
// what the window shows.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  appBinary, closeProgramWithStandin, haveDisplay, makeProgramFolder, noDisplay, openProgramWithStandin, outputDir,
  startProcess, stopProcess, waitFor,
} from './harness.mjs';
import { pageOf } from './page.mjs';
import { decodePng, distinctColours } from './png.mjs';
import { silentWav } from './wav.mjs';
import { INVOKE_SCRIPT } from './webdriver.mjs';

const skip = !appBinary ? 'TAVRO_APP_BINARY is not set' : !haveDisplay ? noDisplay : false;

// The program folder's environment with no display, and without the other
// variables named.
function envWithout(folder, ...names) {
  const env = { ...folder.env };
  for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', ...names]) delete env[name];
  return env;
}

describe('start-up without a window', { skip: !appBinary && 'TAVRO_APP_BINARY is not set' }, () => {
  test('creates data, logs and the database, then exits 101 when no display opens', async () => {
    const folder = makeProgramFolder();
    try {
      const proc = startProcess(folder.program, [], { env: envWithout(folder) });
      const { code } = await proc.exited;
      assert.equal(code, 101);
      const data = path.join(folder.appDir, 'data');
      for (const sub of ['tts_output', 'logs']) assert.ok(fs.statSync(path.join(data, sub)).isDirectory(), sub);
      const header = fs.readFileSync(path.join(data, 'tavrotts_tasks.db')).subarray(0, 16).toString('latin1');
      assert.equal(header, 'SQLite format 3\0');
    } finally {
      folder.remove();
    }
  });

  test('-h, --help and --version answer on standard output, an unknown option with the usage on standard error and 2, without a display, data folder or session bus', async () => {
    const folder = makeProgramFolder();
    try {
      const env = envWithout(folder, 'DBUS_SESSION_BUS_ADDRESS');
      const help = startProcess(folder.program, ['--help'], { env });
      assert.equal((await help.exited).code, 0);
      assert.ok(help.output.stdout.startsWith(`用法：${folder.program} [选项]\n`), help.output.stdout);
      for (const option of ['-h, --help', '--version', '--automation']) assert.match(help.output.stdout, new RegExp(`^  ${option} `, 'm'));
      const short = startProcess(folder.program, ['-h'], { env });
      assert.equal((await short.exited).code, 0);
      assert.equal(short.output.stdout, help.output.stdout);
      const version = startProcess(folder.program, ['--version'], { env });
      assert.equal((await version.exited).code, 0);
      assert.match(version.output.stdout, /^Tavro_TTS \d+\.\d+\.\d+\n$/);
      assert.equal(help.output.stderr + short.output.stderr + version.output.stderr, '');
      const unknown = startProcess(folder.program, ['--no-such-option'], { env });
      assert.equal((await unknown.exited).code, 2);
      assert.equal(unknown.output.stdout, '');
      assert.equal(unknown.output.stderr, `未知参数：--no-such-option\n${help.output.stdout}`);
      assert.deepEqual(fs.readdirSync(folder.appDir), ['tavro_tts'], 'nothing written beside the program');
    } finally {
      folder.remove();
    }
  });

  test('a data folder that cannot hold the database ends start-up with 101 and the open failure', async () => {
    const folder = makeProgramFolder();
    try {
      fs.writeFileSync(path.join(folder.appDir, 'data'), 'a regular file where the folder belongs');
      // without a display: with one the reason is shown in a dialog (tests/shell/start_failure_test.cpp)
      const proc = startProcess(folder.program, [], { env: envWithout(folder) });
      const { code } = await proc.exited;
      assert.equal(code, 101);
      assert.match(proc.output.stderr, /^打开 data\/tavrotts_tasks\.db 失败: ./);
    } finally {
      folder.remove();
    }
  });
});

describe('the program in its window', { skip }, () => {
  let folder, program, standin;
  const invoke = (cmd, args = {}) => program.driver.executeAsync(INVOKE_SCRIPT, [cmd, args]);

  before(async () => {
    ({ folder, service: standin, program } = await openProgramWithStandin());
  });
  after(() => closeProgramWithStandin({ folder, service: standin, program }));

  test('start-up made the data folders, the database and the log with its start line', async () => {
    const data = path.join(folder.appDir, 'data');
    assert.ok(fs.statSync(path.join(data, 'tts_output')).isDirectory());
    assert.ok(fs.statSync(path.join(data, 'tavrotts_tasks.db')).size > 0);
    const log = await waitFor(() => {
      const text = fs.readFileSync(path.join(data, 'logs', 'tavro_tts.log'), 'utf8');
      return text.includes('启动') && text;
    }, { what: 'the start line' });
    assert.ok(log.includes(`Tavro_TTS 启动 v0.1.11 | 数据目录: ${path.join(data, 'tavrotts_tasks.db')}`), log);
  });

  test('invoke answers values and rejects with the bare error text', async () => {
    const missing = path.join(folder.root, 'no-such.wav');
    const cases = [
      { cmd: 'shell:app_version', args: {}, want: { ok: true, value: '0.1.11' } },
      { cmd: 'no_such_command', args: {}, want: { ok: false, error: 'Command no_such_command not found', type: 'string' } },
      { cmd: 'Copy_file_to', args: {}, want: { ok: false, error: 'Command Copy_file_to not found', type: 'string' } },
      {
        cmd: 'copy_file_to', args: { src: missing, dest: path.join(folder.root, 'out', 'x.wav') },
        want: { ok: false, error: '保存失败：No such file or directory (os error 2)', type: 'string' },
      },
      {
        cmd: 'copy_file_to', args: { src: missing },
        want: {
          ok: false, type: 'string',
          error: 'invalid args `dest` for command `copy_file_to`: command copy_file_to missing required key dest',
        },
      },
    ];
    for (const { cmd, args, want } of cases) assert.deepEqual(await invoke(cmd, args), want, cmd);

    const defaults = await invoke('get_defaults');
    assert.equal(defaults.ok, true);
    assert.equal(typeof defaults.value, 'object');
  });

  test('arguments nested deeper than 64 levels are refused before they are converted', async () => {
    // `levels` counts args itself as level 1: {d: [[...[1]...]]}; the page's
    // bridge sends JSON text, and an object posted as it is is read as well
    const post = (levels, asText) => program.driver.executeAsync(`
      const [levels, asText, done] = arguments;
      let value = 1;
      for (let i = 1; i < levels; ++i) value = [value];
      const message = { cmd: 'get_defaults', args: { d: value } };
      window.webkit.messageHandlers.tavro.postMessage(asText ? JSON.stringify(message) : message)
        .then((reply) => done(JSON.parse(reply)), (error) => done({ rejected: String(error) }));`, [levels, asText]);
    const refused = { ok: false, error: 'invalid message: arguments nested deeper than 64 levels' };
    for (const asText of [true, false]) {
      assert.equal((await post(64, asText)).ok, true, `64 levels, text ${asText}`);
      assert.deepEqual(await post(65, asText), refused, `65 levels, text ${asText}`);
      // deep enough to matter: refused as well, and the program goes on (at
      // 100,000 levels WebKit itself drops an object before it reaches us)
      assert.deepEqual(await post(20000, asText), refused, `20,000 levels, text ${asText}`);
    }
    assert.deepEqual(await invoke('shell:app_version'), { ok: true, value: '0.1.11' });
  });

  test('paths that name a device or a pipe are answered with a clear message, unread', async () => {
    const bad = path.join(folder.root, 'bad paths');
    fs.mkdirSync(bad, { recursive: true });
    fs.symlinkSync('/dev/zero', path.join(bad, 'zero.txt'));
    fs.writeFileSync(path.join(bad, 'real.png'), 'an image');
    execFileSync('mkfifo', [path.join(bad, 'pipe.png')]);
    const refused = (what) => `不是普通文件（${what}），未读取`;
    assert.deepEqual(await invoke('import_text_file', { path: path.join(bad, 'zero.txt') }),
      { ok: false, type: 'string', error: `读取文件失败 ${path.join(bad, 'zero.txt')}：${refused('设备')}` });
    assert.deepEqual(await invoke('persist_design_draft_audio', { audioPath: '/dev/zero', localId: 'd1' }),
      { ok: false, type: 'string', error: `复制暂存音频失败：${refused('设备')}` });
    assert.deepEqual(await invoke('copy_file_to', { src: path.join(bad, 'pipe.png'), dest: path.join(bad, 'new', 'x.png') }),
      { ok: false, type: 'string', error: `保存失败：${refused('管道')}` });
    assert.equal(fs.existsSync(path.join(bad, 'new')), false);

    // the scan lists the image only; a row for the pipe fails without holding the batch
    const scan = await invoke('scan_ocr_folders', { folders: [bad], overwrite: false, exportMd: true, exportWord: false });
    assert.deepEqual(scan.value.map((row) => row.fileName), ['real.png']);
    const pipe = path.join(bad, 'pipe.png');
    const row = { ...scan.value[0], path: pipe, fileName: 'pipe.png', mdPath: path.join(bad, 'pipe.md') };
    const messages = await program.driver.executeAsync(`
      const [row, done] = arguments;
      const seen = [];
      window.__tavro.listen('ocr-progress', (e) => seen.push(e.payload.message)).then((unlisten) =>
        window.__tavro.invoke('start_ocr_batch', { files: [row], endpoint: 'http://127.0.0.1:9/ocr', filterImgtags: true,
          maxNewTokens: 256, overwrite: false, exportMd: true, exportWord: false, exportMergeWord: false })
          .then(() => { unlisten(); done(seen); }, (error) => { unlisten(); done(['error: ' + error]); }));`, [row]);
    assert.equal(messages.at(-1), `失败：无法读取图片文件 ${pipe}：${refused('管道')}`);
  });

  test('a job\'s last event reaches its listener before the command answers', async () => {
    const order = await program.driver.executeAsync(`
      const done = arguments[arguments.length - 1];
      const seen = [];
      window.__tavro.listen('prepare-progress', (e) => seen.push('event:' + e.payload.phase)).then((unlisten) =>
        window.__tavro.invoke('prepare_tasks', { text: '第一句。第二句。', voiceId: 'v1', speed: 1.0 }).then(
          (batch) => { seen.push('answer:' + batch.tasks.length); unlisten(); done(seen); },
          (error) => { unlisten(); done(['error:' + error]); }));`);
    const tasks = order.filter((entry) => entry === 'event:task').length;
    assert.deepEqual(order, ['event:start', ...Array(tasks).fill('event:task'), 'event:done', `answer:${tasks}`]);
    assert.ok(tasks >= 1);
  });

  test('events from a worker thread all arrive, in order, before the answer of the call that sent them', async () => {
    const result = await program.driver.executeAsync(`
      const [count, done] = arguments;
      const seen = [];
      window.__tavro.listen('tts-progress', (e) => seen.push(e.payload.currentIndex)).then((unlisten) =>
        window.__tavro.invoke('shell:test_emit_events', { count }).then((value) => {
          const received = seen.length;
          unlisten();
          done({ value, received, ordered: seen.every((v, i) => v === i) });
        }, (error) => done({ error })));`, [2000]);
    assert.deepEqual(result, { value: null, received: 2000, ordered: true });
  });

  test('a run\'s "tts-done" reaches its listener before start_generate answers', async (t) => {
    if (!standin) return t.skip('the stand-in speech service is not built');
    const order = await program.driver.executeAsync(`
      const [endpoint, done] = arguments;
      const seen = [];
      const tavro = window.__tavro;
      Promise.all([
        tavro.listen('tts-progress', () => seen.push('progress')),
        tavro.listen('tts-done', (e) => seen.push('done:' + e.payload.processed)),
      ]).then((unlisten) =>
        tavro.invoke('prepare_tasks', { text: '你好。', voiceId: 'standin-plain', speed: 1 })
          .then((prepared) => tavro.invoke('start_generate', { batchId: prepared.batch.id, endpoint, asyncMode: false }))
          .then((value) => seen.push('answer:' + JSON.stringify(value)), (error) => seen.push('error:' + error))
          .finally(() => { unlisten.forEach((u) => u()); done(seen); }));`, [standin.base + '/tts']);
    assert.deepEqual(order.slice(-2), ['done:1', 'answer:null'], JSON.stringify(order));
  });

  test('the media route serves data/tts_output with ranges and nothing else', async () => {
    const base = (await invoke('shell:media_base')).value;
    assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}$/);
    const injected = await program.driver.execute('return window.__TAVRO_SHELL__.mediaBase;');
    assert.equal(injected, base);

    const wav = path.join(folder.appDir, 'data', 'tts_output', 'media test', 'a+b.wav');
    fs.mkdirSync(path.dirname(wav), { recursive: true });
    fs.writeFileSync(wav, Buffer.from('RIFF0123456789abcdef'));
    const url = (file) => `${base}/file?path=${encodeURIComponent(file)}`;

    const whole = await fetch(url(wav));
    assert.equal(whole.status, 200);
    assert.equal(whole.headers.get('content-type'), 'audio/wav');
    assert.equal(await whole.text(), 'RIFF0123456789abcdef');
    const part = await fetch(url(wav), { headers: { Range: 'bytes=4-7' } });
    assert.equal(part.status, 206);
    assert.equal(part.headers.get('content-range'), 'bytes 4-7/20');
    assert.equal(await part.text(), '0123');

    const outside = path.join(folder.appDir, 'data', 'tavrotts_tasks.db');
    const escape = path.join(folder.appDir, 'data', 'tts_output', '..', 'tavrotts_tasks.db');
    fs.symlinkSync(outside, path.join(folder.appDir, 'data', 'tts_output', 'link.db'));
    for (const file of [outside, escape, path.join(folder.appDir, 'data', 'tts_output', 'link.db'), '/etc/passwd'])
      assert.equal((await fetch(url(file))).status, 403, file);
    assert.equal((await fetch(url(wav + '.missing'))).status, 404);
    assert.equal((await fetch(url(wav).replace(/\/[0-9a-f]{32}\//, '/0123456789abcdef0123456789abcdef/'))).status, 404);
    assert.equal((await fetch(url(wav), { method: 'POST' })).status, 405);
  });

  test('dialog commands answer from the test queue, and a picked file becomes loadable', async () => {
    const picked = path.join(folder.root, 'picked', 'voice.wav');
    fs.mkdirSync(path.dirname(picked), { recursive: true });
    fs.writeFileSync(picked, 'RIFF');
    const base = (await invoke('shell:media_base')).value;
    const url = `${base}/file?path=${encodeURIComponent(picked)}`;
    assert.equal((await fetch(url)).status, 403);

    assert.deepEqual(await invoke('shell:test_queue_dialog_answer', { answer: picked }), { ok: true, value: null });
    assert.deepEqual(await invoke('shell:test_queue_dialog_answer', { answer: null }), { ok: true, value: null });
    assert.deepEqual(await invoke('pick_audio_file'), { ok: true, value: picked });
    assert.deepEqual(await invoke('pick_text_file'), { ok: true, value: null });
    assert.equal((await fetch(url)).status, 200);
  });

  test('the page cannot navigate away or open windows', async () => {
    const opened = await program.driver.execute(`
      location.href = 'http://127.0.0.1:9/elsewhere';
      return window.open('tavro://app/index.html') === null;`);
    assert.equal(opened, true);
    await sleep(500);
    assert.equal(await program.driver.currentUrl(), 'tavro://app/index.html');
    assert.deepEqual(await invoke('shell:app_version'), { ok: true, value: '0.1.11' });
  });

  test('the window shows the page (screenshot is not blank)', async () => {
    const png = Buffer.from(await program.driver.screenshot(), 'base64');
    const file = path.join(outputDir, 'e2e_window.png');
    fs.mkdirSync(outputDir, { recursive: true });
    fs.writeFileSync(file, png);
    const image = decodePng(png);
    assert.ok(image.width >= 1000 && image.height >= 600, `${image.width}x${image.height}`);
    assert.ok(distinctColours(image) > 10, `screenshot ${file} looks blank`);
  });

  test("the page's alert and confirm are the program's own dialogs; without a test's answer WebDriver reaches WebKit's", async () => {
    const page = pageOf(program);
    // WebDriver answers a script that opens a dialog at once, with null: the
    // page's own code opens them here, and the test reads what happened after.
    const later = (script) => program.driver.execute(`setTimeout(() => { ${script} }, 0);`);
    const dialogs = (count) => waitFor(
      () => invoke('shell:test_script_dialog_log').then((r) => r.value.length === count && r.value, () => false),
      { what: `${count} dialogs` });
    const own = (message, cancel, screenshot = null) =>
      ({ title: 'Tavro_TTS', message, ok: '确定', cancel, modal: true, overMainWindow: true, screenshot });

    // 开始识别 on a scanned folder with neither SRT nor TXT ticked, as a user clicks it
    const media = path.join(folder.root, 'dialog-media');
    fs.mkdirSync(media, { recursive: true });
    fs.writeFileSync(path.join(media, 'a.wav'), silentWav());
    await page.click('ASR');
    await invoke('shell:test_queue_dialog_answer', { answer: media });
    await page.click('选择文件夹');
    await waitFor(() => program.driver.execute("return document.querySelectorAll('.asr-file-table tr.asr-row').length === 1;"),
      { what: 'the scanned file' });
    await program.driver.execute(`
      for (const label of ['导出 SRT 字幕', '导出 TXT 文本']) {
        const box = [...document.querySelectorAll('.asr-check')].find((l) => l.textContent.trim() === label).querySelector('input');
        if (box.checked) box.click();
      }`);
    const picture = path.join(outputDir, 'e2e_script_dialog_alert.png');
    fs.rmSync(picture, { force: true });
    await invoke('shell:test_answer_script_dialog', { ok: true, screenshot: picture });
    await later("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '开始识别').click();");
    assert.deepEqual(await dialogs(1), [own('至少选择一种输出格式', null, picture)]);
    assert.ok(distinctColours(decodePng(fs.readFileSync(picture))) > 10, `${picture} looks blank`);

    // a confirm answers the button the user chose
    for (const ok of [false, true]) {
      await invoke('shell:test_answer_script_dialog', { ok });
      await later('window.__answered = window.confirm("确定清除？");');
      await dialogs(ok ? 3 : 2);
      assert.equal(await program.driver.execute('return window.__answered;'), ok);
    }
    assert.deepEqual((await dialogs(3)).slice(1), [own('确定清除？', '取消'), own('确定清除？', '取消')]);

    // no answer queued: WebKit's own dialog, whose text and accept the driver reaches
    await later('window.__answered = window.confirm("driver");');
    assert.equal(await waitFor(() => program.driver.alertText().catch(() => null), { what: 'the prompt seen by the driver' }), 'driver');
    await program.driver.acceptAlert();
    assert.equal(await program.driver.execute('return window.__answered;'), true);
    assert.equal((await invoke('shell:test_script_dialog_log')).value.length, 3);
    await page.click('TTS');
  });
});

describe('single instance', { skip }, () => {
  test('a second start hands over to the running program and ends', async () => {
    const folder = makeProgramFolder();
    const first = startProcess(folder.program, [], { env: folder.env });
    try {
      const log = path.join(folder.appDir, 'data', 'logs', 'tavro_tts.log');
      const startLines = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('启动 v').length - 1 : 0);
      await waitFor(() => startLines() === 1, { what: 'the first window' });
      const second = startProcess(folder.program, [], { env: folder.env });
      const outcome = await Promise.race([second.exited, sleep(60000, 'still running after a minute', { ref: false })]);
      assert.deepEqual(outcome, { code: 0, signal: null }, second.output.stderr);
      await sleep(300);
      assert.equal(first.child.exitCode, null, 'the first program still runs');
      assert.equal(startLines(), 1, 'no second window was set up');
    } finally {
      await stopProcess(first);
      folder.remove();
    }
  });
});
