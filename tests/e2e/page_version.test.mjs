// End-to-end tests of the settings drawer's "版本检测" tab in the real window:
// the update check against a fake update service on loopback (manifest,
// package and signature, signed with a throw-away minisign key made here),
// the install beside the program copy and the restart the automation mode
// records, and the FFmpeg component section.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import {
  PAGE_URL, appBinary, freePort, haveDisplay, makeProgramFolder, noDisplay, openProgram, outputDir, waitFor,
} from './harness.mjs';
import { serveOnLoopback } from './loopback_server.mjs';
import { waitForText } from './page.mjs';
import { INVOKE_SCRIPT } from './webdriver.mjs';

const haveMinisign = (() => {
  try { execFileSync('minisign', ['-v'], { stdio: 'ignore' }); return true; } catch { return false; }
})();
const skip = !appBinary ? 'TAVRO_APP_BINARY is not set'
  : !haveDisplay ? noDisplay
  : !haveMinisign ? 'minisign is not installed (scripts/install-deps.sh)'
  : false;

const MANIFEST_PATH = '/tavro_tts/updates/latest.json';
const PACKAGE_PATH = '/releases/Tavro_TTS_0.2.0_linux-x86_64.tar.gz';
const FFMPEG_PATH = '/components/ffmpeg-linux.tar.gz';
// What the component's signature must say (README, "Build settings").
const COMPONENT_COMMENT = 'Tavro_TTS ffmpeg linux-x86_64';
const NOTES = '修复若干问题\n<b>不是标记</b> & 更多';
const PROMPT = `发现新版本 0.2.0，是否现在下载安装？\n\n${NOTES}`;

// A minisign key pair made for this run, and signing with it.
function makeSigner(dir) {
  const pub = path.join(dir, 'key.pub');
  const sec = path.join(dir, 'key.sec');
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', sec], { stdio: 'ignore' });
  return {
    publicKey: fs.readFileSync(pub, 'utf8').split('\n')[1].trim(),
    sign(file, comment) {
      const sig = `${file}.minisig`;
      execFileSync('minisign', ['-S', '-s', sec, '-m', file, '-x', sig, '-t', comment], { stdio: 'ignore' });
      return fs.readFileSync(sig, 'utf8');
    },
  };
}

// A tar.gz of the given files (relative name -> content, mode).
function makePackage(dir, name, files) {
  const root = path.join(dir, `${name}-files`);
  fs.rmSync(root, { recursive: true, force: true });
  for (const [rel, { content, mode = 0o644 }] of Object.entries(files)) {
    const file = path.join(root, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
    fs.chmodSync(file, mode);
  }
  const out = path.join(dir, name);
  execFileSync('tar', ['-czf', out, '-C', root, '.']);
  return out;
}

// The update service: each path answers its bytes, with or without a
// length, in slow chunks when asked.
async function startUpdateServer() {
  const routes = new Map();
  const server = await serveOnLoopback(async (req, res) => {
    const route = routes.get(req.url);
    if (!route) { res.writeHead(404).end('not found'); return; }
    const headers = { 'Content-Type': 'application/octet-stream' };
    if (!route.chunked) headers['Content-Length'] = String(route.body.length);
    res.writeHead(200, headers);
    const step = route.pieces ? Math.ceil(route.body.length / route.pieces) : route.body.length;
    for (let at = 0; at < route.body.length; at += step) {
      if (at > 0 && route.gapMs) await sleep(route.gapMs);
      res.write(route.body.subarray(at, at + step));
    }
    res.end();
  });
  return {
    url: (p) => `${server.base}${p}`,
    set: (p, body, options = {}) => routes.set(p, { body: Buffer.from(body), ...options }),
    stop: server.stop,
  };
}

// Every file beside the program except its data, with a digest of its content.
function programFiles(dir) {
  const out = {};
  const walk = (d) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      const full = path.join(d, entry.name);
      const rel = path.relative(dir, full);
      if (rel === 'data') continue;
      if (entry.isDirectory()) { out[`${rel}/`] = 'folder'; walk(full); }
      else out[rel] = crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex').slice(0, 16);
    }
  };
  walk(dir);
  return out;
}

function pageOf(program) {
  const driver = program.driver;
  const page = {
    driver,
    run: (script, args = []) => driver.execute(script, args),
    invoke: async (cmd, args = {}) => {
      const r = await driver.executeAsync(INVOKE_SCRIPT, [cmd, args]);
      assert.ok(r.ok, `${cmd}: ${r.error}`);
      return r.value;
    },
    text: (selector) => driver.execute(
      'const e = document.querySelector(arguments[0]); return e ? e.textContent.trim() : null;', [selector]),
    click: async (selector) => {
      const outcome = await driver.execute(`
        const b = document.querySelector(arguments[0]);
        if (!b || b.offsetParent === null) return 'missing';
        if (b.disabled) return 'disabled';
        b.click();
        return 'ok';`, [selector]);
      assert.equal(outcome, 'ok', `${selector}: ${outcome}`);
    },
    message: () => page.text('.message-line'),
    waitMessage: (match, timeout = 30000) => waitForText(page.message, match, { timeout, what: 'message' }),
    openVersionTab: async () => {
      if (!(await page.text('.drawer'))) await page.click('button[aria-label="设置"]');
      await driver.execute(`[...document.querySelectorAll('.drawer-tab')].find((t) => t.textContent.trim() === '版本检测').click();`);
      await waitFor(() => page.text('[data-tab="update"] .ffmpeg-badge').then((t) => t && t !== '检测中...'),
        { what: 'the FFmpeg status' });
    },
    // Texts the update button and the FFmpeg bar show from now on.
    watch: () => driver.execute(`
      const seen = window.__seen = { button: [], ffmpeg: [] };
      const tab = document.querySelector('[data-tab="update"]');
      const note = () => {
        seen.button.push(tab.querySelector('.check-update').textContent.trim());
        const bar = tab.querySelector('.ffmpeg-progress .tab-progress-text');
        if (bar) seen.ffmpeg.push(bar.textContent.trim());
      };
      new MutationObserver(note).observe(tab, { subtree: true, childList: true, characterData: true, attributes: true });`),
    seen: () => driver.execute('return window.__seen;'),
    updateChecks: async () => (await page.invoke('shell:test_command_log'))
      .filter((e) => e.command === 'shell:update_check' && e.step === 'call').length,
    screenshot: async (name) => {
      fs.mkdirSync(outputDir, { recursive: true });
      fs.writeFileSync(path.join(outputDir, `${name}.png`), Buffer.from(await driver.screenshot(), 'base64'));
    },
  };
  return page;
}

describe('version tab', { skip }, () => {
  let work;
  let signer;
  let server;
  before(async () => {
    work = fs.mkdtempSync(path.join(os.tmpdir(), 'tavro-e2e-update-'));
    signer = makeSigner(work);
    server = await startUpdateServer();
  });
  after(async () => {
    await server?.stop();
    if (work) fs.rmSync(work, { recursive: true, force: true });
  });

  const release = () => makePackage(work, 'release.tar.gz', {
    tavro_tts: { content: 'Tavro_TTS 0.2.0 test build\n', mode: 0o755 },
    'lib/libtavro_extra.so.1': { content: 'library' },
    'README-0.2.0.txt': { content: '0.2.0' },
  });
  // Publishes `version` in the manifest with a package signed for `signedFor`.
  const publish = ({ version = '0.2.0', signedFor = version, tamper = false, route = {}, ffmpeg } = {}) => {
    const file = release();
    const signature = signer.sign(file, `Tavro_TTS ${signedFor} linux-x86_64`);
    const bytes = fs.readFileSync(file);
    if (tamper) bytes[bytes.length >> 1] ^= 0x20;
    server.set(PACKAGE_PATH, bytes, route);
    server.set(MANIFEST_PATH, JSON.stringify({
      version, notes: NOTES, pub_date: '2026-12-01T08:00:00Z',
      platforms: { 'linux-x86_64': { url: server.url(PACKAGE_PATH), signature } },
      ...(ffmpeg ? { ffmpeg } : {}),
    }));
    return fs.readFileSync(file);
  };
  const useTestService = (page) =>
    page.invoke('shell:test_update_source', { manifestUrl: server.url(MANIFEST_PATH), publicKey: signer.publicKey });

  test('checks, refuses bad packages, installs beside the program and restarts', async () => {
    const folder = makeProgramFolder();
    const program = await openProgram(folder);
    const page = pageOf(program);
    try {
      await page.openVersionTab();
      // the build has no key: the start-up check failed silently
      assert.equal(await page.text('.current-version'), 'v0.1.11');
      assert.equal(await page.text('.latest-version'), '未检测');
      assert.equal(await page.text('.check-update'), '检查更新');

      // manifest unreachable
      const closed = `http://127.0.0.1:${await freePort()}${MANIFEST_PATH}`;
      await page.invoke('shell:test_update_source', { manifestUrl: closed, publicKey: signer.publicKey });
      await page.click('.check-update');
      await page.waitMessage(`版本检查失败：无法连接更新服务：${closed}`);

      // the user says no; the notes reach the message box as plain text
      await useTestService(page);
      publish();
      await page.invoke('shell:test_queue_message_answer', { ok: false });
      await page.click('.check-update');
      await page.waitMessage('已取消');
      const boxes = await page.invoke('shell:test_message_log');
      assert.deepEqual(boxes.at(-1), { title: '软件更新', message: PROMPT, kind: 'info' });
      assert.equal(await page.text('.latest-version'), 'v0.2.0 可更新');

      // a tampered package, and an older release signed under a newer manifest
      const before = programFiles(folder.appDir);
      for (const refused of [{ tamper: true }, { signedFor: '0.1.5' }]) {
        publish(refused);
        await page.invoke('shell:test_queue_message_answer', { ok: true });
        await page.click('.check-update');
        await page.waitMessage('下载安装失败');
        assert.deepEqual(programFiles(folder.appDir), before, 'nothing beside the program changed');
      }
      assert.deepEqual(await page.invoke('shell:test_restart_log'), []);

      // two quick clicks start one check
      publish({ version: '0.1.11' });
      const checks = await page.updateChecks();
      await page.run(`const b = document.querySelector('.check-update'); b.click(); b.click();`);
      await page.waitMessage('已是最新版本');
      assert.equal(await page.updateChecks(), checks + 1);
      assert.equal(await page.text('.latest-version'), 'v0.1.11');

      // no total length: 0 % throughout, and it still installs
      publish({ route: { chunked: true, pieces: 4, gapMs: 150 } });
      await page.watch();
      await page.invoke('shell:test_queue_message_answer', { ok: true });
      await page.click('.check-update');
      await waitFor(async () => (await page.invoke('shell:test_restart_log')).length === 1, { what: 'the restart' })
        .catch(async (e) => {
          const log = fs.readFileSync(path.join(folder.appDir, 'data', 'logs', 'tavro_tts.log'), 'utf8');
          throw new Error(`${e.message}; the message line says ${await page.message()}; log: ${log.slice(-1500)}`);
        });
      const downloading = (await page.seen()).button.filter((t) => t.startsWith('下载中'));
      assert.ok(downloading.length > 0, 'the button showed the download');
      assert.deepEqual([...new Set(downloading)], ['下载中 0%']);
      assert.equal(await page.message(), '发现新版本 v0.2.0');

      // with a length: progress, install, restart
      fs.rmSync(path.join(folder.appDir, 'README-0.2.0.txt'));
      publish({ route: { pieces: 8, gapMs: 150 } });
      await page.watch();
      await page.invoke('shell:test_queue_message_answer', { ok: true });
      await page.click('.check-update');
      const restarts = await waitFor(async () => {
        const log = await page.invoke('shell:test_restart_log');
        return log.length === 2 && log;
      }, { what: 'the second restart' });
      const percents = (await page.seen()).button.map((t) => /^下载中 (\d+)%$/.exec(t)?.[1]).filter(Boolean).map(Number);
      assert.ok(percents.some((p) => p > 0 && p < 100), `partial progress shown: ${percents}`);
      assert.deepEqual(percents, [...percents].sort((a, b) => a - b), 'progress only grows');
      assert.equal(restarts[1].executable, folder.program);
      assert.deepEqual(restarts[1].args.slice(1), ['--automation']);

      // the package's files replaced the program's; data/ and nothing else touched
      assert.equal(fs.readFileSync(folder.program, 'utf8'), 'Tavro_TTS 0.2.0 test build\n');
      assert.equal(fs.statSync(folder.program).mode & 0o777, 0o755);
      assert.equal(fs.readFileSync(path.join(folder.appDir, 'lib', 'libtavro_extra.so.1'), 'utf8'), 'library');
      assert.equal(fs.readFileSync(path.join(folder.appDir, 'README-0.2.0.txt'), 'utf8'), '0.2.0');
      assert.ok(fs.existsSync(path.join(folder.appDir, 'data', 'tavrotts_tasks.db')));
      assert.ok(!fs.existsSync(path.join(folder.appDir, '.update-staging')));

      // the start-up check asks over the page and writes nothing in the drawer
      publish();
      const asked = (await page.invoke('shell:test_message_log')).length;
      await page.invoke('shell:test_queue_message_answer', { ok: false });
      await program.driver.navigate(PAGE_URL);
      await waitFor(async () => (await page.invoke('shell:test_message_log')).length === asked + 1,
        { what: 'the start-up question' });
      assert.deepEqual((await page.invoke('shell:test_message_log')).at(-1).message, PROMPT);
      await page.openVersionTab();
      assert.equal(await page.text('.latest-version'), 'v0.2.0 可更新');
      // (opening the drawer loaded the voice list, which may have written its own line)
      assert.doesNotMatch(await page.message(), /版本|更新|取消/);
    } finally {
      await program.close();
      folder.remove();
    }
  });

  test('FFmpeg found on PATH: badge, path, copy of the address, no download button', async () => {
    const folder = makeProgramFolder();
    const program = await openProgram(folder);
    const page = pageOf(program);
    try {
      await page.openVersionTab();
      const ffmpeg = execFileSync('sh', ['-c', 'command -v ffmpeg'], { encoding: 'utf8' }).trim();
      assert.equal(await page.text('.ffmpeg-badge'), '已安装');
      assert.equal(await page.text('.ffmpeg-path'), ffmpeg);
      assert.equal(await page.run('return document.querySelector(".download-ffmpeg");'), null);
      // the build has no key: no address, the system's packages instead
      assert.equal(await page.text('.system-ffmpeg-command'), 'sudo apt install ffmpeg');
      assert.equal(await page.run('return document.querySelector(".download-url");'), null);
      // with a component source the address is shown, and copied
      await useTestService(page);
      await page.openVersionTab();
      const url = await waitFor(() => page.text('.download-url'), { what: 'the download address' });
      assert.match(url, /\/ffmpeg\/builds\/ffmpeg-release-essentials\.7z$/, 'the build\'s own address');
      assert.equal(await page.run('return document.querySelector(".download-url").title;'), `点击复制：${url}`);
      await page.click('.copy-url');
      assert.equal(await waitFor(() => page.invoke('shell:test_clipboard_text'), { what: 'the clipboard' }), url);
      await page.screenshot('version_tab');
    } finally {
      await program.close();
      folder.remove();
    }
  });

  test('FFmpeg missing: downloads the signed component with progress and finds it', async () => {
    const component = makePackage(work, 'ffmpeg-linux.tar.gz', {
      'ffmpeg-build/bin/ffmpeg': { content: `#!/bin/sh\necho stub ffmpeg\n${'#'.repeat(200000)}\n`, mode: 0o755 },
      'ffmpeg-build/LICENSE.txt': { content: 'license' },
    });
    // a download that would take minutes: cancelled from the page, then ended by closing the program
    const slowComponent = path.join(work, 'slow-component.bin');
    fs.writeFileSync(slowComponent, Buffer.alloc(4 << 20, 7));
    server.set(FFMPEG_PATH, fs.readFileSync(slowComponent), { pieces: 400, gapMs: 300 });
    publish({ ffmpeg: { url: server.url(FFMPEG_PATH), signature: signer.sign(slowComponent, COMPONENT_COMMENT) } });

    // a search path without FFmpeg, where only the driver is found, and a
    // temporary folder of its own
    const folder = makeProgramFolder();
    const bin = path.join(folder.root, 'bin');
    fs.mkdirSync(bin);
    fs.symlinkSync(execFileSync('sh', ['-c', 'command -v WebKitWebDriver'], { encoding: 'utf8' }).trim(),
      path.join(bin, 'WebKitWebDriver'));
    folder.env.PATH = bin;
    const tmp = path.join(folder.root, 'tmp');
    fs.mkdirSync(tmp);
    folder.env.TMPDIR = tmp;
    const downloading = () => waitFor(() => fs.readdirSync(tmp).length > 0, { what: 'the download folder' });

    let program = await openProgram(folder);
    let page = pageOf(program);
    try {
      await useTestService(page);
      await page.openVersionTab();
      await page.click('.download-ffmpeg');
      await downloading();
      await page.click('.cancel-ffmpeg');
      await page.waitMessage('已取消 FFmpeg 组件下载');
      assert.deepEqual(fs.readdirSync(tmp), [], 'the cancelled download left nothing');

      await page.click('.download-ffmpeg');
      await downloading();
      await program.close();
      assert.deepEqual(fs.readdirSync(tmp), [], 'the program ended its download as it exited');
    } catch (e) {
      await program.close();
      folder.remove();
      throw e;
    }

    server.set(FFMPEG_PATH, fs.readFileSync(component), { pieces: 6, gapMs: 350 });
    publish({ ffmpeg: { url: server.url(FFMPEG_PATH), signature: signer.sign(component, COMPONENT_COMMENT) } });
    program = await openProgram(folder);
    page = pageOf(program);
    try {
      // the build has no key: the tab says how to install it from the system, and offers no download
      await page.openVersionTab();
      assert.equal(await page.text('.ffmpeg-badge'), '未安装');
      assert.equal(await page.text('.ffmpeg-path'), '未安装');
      assert.match(await page.text('.system-ffmpeg-hint'), /此版本未配置组件下载：ffmpeg 由系统软件包安装/);
      assert.equal(await page.text('.system-ffmpeg-command'), 'sudo apt install ffmpeg');
      assert.equal(await page.run('return document.querySelector(".download-ffmpeg");'), null);
      await page.screenshot('version_tab_system_ffmpeg');

      await useTestService(page);
      await page.openVersionTab();
      await waitFor(() => page.run('return document.querySelector(".download-ffmpeg") !== null;'), { what: 'the download button' });
      assert.equal(await page.text('.ffmpeg-path'), '未安装，下载后自动配置');
      await page.watch();
      await page.click('.download-ffmpeg');
      await page.waitMessage('FFmpeg 组件安装完成');
      const bars = (await page.seen()).ffmpeg;
      assert.ok(bars.length > 0, 'the progress bar was shown');
      assert.ok(bars.every((t) => /^\d+%$/.test(t)), bars.join());
      const installed = path.join(folder.appDir, 'ffmpeg', 'bin', 'ffmpeg');
      await waitFor(async () => (await page.text('.ffmpeg-badge')) === '已安装', { what: 'the refreshed badge' });
      assert.equal(await page.text('.ffmpeg-path'), installed);
      assert.equal(await page.run('return document.querySelector(".download-ffmpeg");'), null);
      assert.equal(execFileSync(installed, { encoding: 'utf8' }), 'stub ffmpeg\n');
    } finally {
      await program.close();
      folder.remove();
    }
  });
});
