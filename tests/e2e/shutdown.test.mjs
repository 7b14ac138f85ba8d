// Closing the program while it works: the window's close request (what the
// title-bar button sends, WM_DELETE_WINDOW) at random moments of a busy
// queued run, and during a speech-recognition conversion. Every close must
// end the program with status 0, leave no child process and no private
// temporary folder, and keep the task database intact; a folder that a
// killed program left behind goes at the next start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  findProgramPid, makeProgramFolder, openProgram, standinPageSkip, startStandin, waitFor,
} from './harness.mjs';
import { pageOf, useService } from './page.mjs';

const closeWindowBinary = process.env.TAVRO_CLOSE_WINDOW;
const skip = standinPageSkip || (!closeWindowBinary ? 'TAVRO_CLOSE_WINDOW is not set' : false);
// Closes during a queued run; TAVRO_CLOSE_ROUNDS asks for more.
const ROUNDS = Number(process.env.TAVRO_CLOSE_ROUNDS ?? 24);
const SENTENCES = 120;

const log = (line) => console.log(`[shutdown] ${line}`);
const sentence = (n) => `这是关闭窗口测试的第${n}句话，内容稍长一些。`;

// The program folder with a private temporary folder, and a wrapper as the
// binary WebKitWebDriver starts: it runs the program and writes its exit
// status (the driver, the program's parent, does not tell it).
function closableProgram() {
  const folder = makeProgramFolder();
  const tmp = path.join(folder.root, 'tmp');
  fs.mkdirSync(tmp);
  folder.env.TMPDIR = tmp;
  const wrapper = path.join(folder.appDir, 'run_and_record');
  const statusFile = path.join(folder.appDir, 'exit-status');
  fs.writeFileSync(wrapper, `#!/bin/sh\n"${folder.program}" "$@"\necho $? > "${statusFile}.part"\nmv "${statusFile}.part" "${statusFile}"\n`);
  fs.chmodSync(wrapper, 0o755);
  return { folder, tmp, wrapped: { ...folder, program: wrapper }, statusFile };
}

// Sends the close request and answers the exit status and how long the
// program took to end (the limit only keeps a hung program from hanging the
// test).
async function closeWindow(setup) {
  const pid = findProgramPid(setup.folder.program);
  assert.ok(pid, 'the program runs');
  fs.rmSync(setup.statusFile, { force: true });
  const sent = Date.now();
  execFileSync(closeWindowBinary, [String(pid)]);
  await waitFor(() => fs.existsSync(setup.statusFile), { timeout: 60000, interval: 20, what: 'the program to end' });
  return { status: Number(fs.readFileSync(setup.statusFile, 'utf8').trim()), ms: Date.now() - sent };
}

// Processes started from the program's folder that still run: the command
// line of each child the program started names a file in it.
function leftoverProcesses(root, program) {
  const found = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1');
      const exe = fs.readlinkSync(`/proc/${pid}/exe`);
      if (cmdline.includes(root) && exe !== program && !/WebKit|tavro_standin|node|run_and_record/.test(cmdline + exe)) {
        found.push(`${pid} ${cmdline.replace(/\0/g, ' ')}`);
      }
    } catch { /* gone, or not ours */ }
  }
  return found;
}

const privateFolders = (tmp) => fs.readdirSync(tmp).filter((n) => n.startsWith('tavro_'));

function sqlite(db, sql) {
  return execFileSync('sqlite3', ['-readonly', db, sql]).toString().trim();
}

describe('closing the window', { skip }, () => {
  let setup;
  let service;
  before(async () => {
    setup = closableProgram();
    service = await startStandin(setup.folder, ['--workers', '8']);
  });
  after(async () => {
    await service?.stop();
    setup?.folder.remove();
  });

  test('during a busy queued run ends with status 0 every time and leaves the run resumable', async () => {
    const text = Array.from({ length: SENTENCES }, (_, i) => sentence(i + 1)).join('');
    const db = path.join(setup.folder.appDir, 'data', 'tavrotts_tasks.db');
    const results = [];
    for (let round = 1; round <= ROUNDS; round++) {
      const program = await openProgram(setup.wrapped);
      try {
        const page = pageOf(program);
        await useService(page, service.base);
        const prepared = await page.invoke('prepare_tasks', { text, voiceId: 'standin-plain', speed: 1, sourceName: '关闭测试' });
        assert.ok(prepared.ok, JSON.stringify(prepared));
        await page.run("window.__tavro.invoke('start_generate', arguments[0]).catch(() => {});",
          [{ batchId: prepared.value.batch.id, endpoint: `${service.base}/tts`, asyncMode: true, concurrency: 10 }]);
        await sleep(500 + Math.random() * 3500);
        const closed = await closeWindow(setup);
        log(`round ${round}: exit ${closed.status} after ${closed.ms} ms`);
        results.push(closed);
      } finally {
        await program.close({ ended: true });
      }
      // (every round runs and is counted before the verdict)
      results.at(-1).leftovers = leftoverProcesses(setup.folder.root, setup.folder.program);
      results.at(-1).folders = privateFolders(setup.tmp);
    }
    const statuses = results.map((r) => r.status);
    log(`${results.length} closes: ${statuses.filter((s) => s === 0).length} with status 0; ` +
      `slowest ${Math.max(...results.map((r) => r.ms))} ms; statuses ${JSON.stringify(statuses)}`);
    assert.deepEqual(statuses, results.map(() => 0));
    assert.deepEqual(results.flatMap((r) => r.leftovers), []);
    assert.deepEqual(results.flatMap((r) => r.folders), []);
    assert.equal(sqlite(db, 'PRAGMA integrity_check;'), 'ok');
  });

  test('during a speech-recognition conversion leaves no FFmpeg and no private folder', async () => {
    // An FFmpeg that never finishes converting (a long video), and a child of its own.
    const ffmpeg = path.join(setup.folder.appDir, 'ffmpeg', 'bin', 'ffmpeg');
    const pids = path.join(setup.folder.root, 'ffmpeg-pids');
    fs.mkdirSync(path.dirname(ffmpeg), { recursive: true });
    fs.writeFileSync(ffmpeg, `#!/bin/sh\nsleep 600 &\necho $$ $! > "${pids}.part"\nmv "${pids}.part" "${pids}"\nwait\n`);
    fs.chmodSync(ffmpeg, 0o755);
    const media = path.join(setup.folder.root, 'media');
    fs.mkdirSync(media);
    const files = ['a.wav', 'b.wav'].map((name) => {
      const file = path.join(media, name);
      execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', file]);
      return { path: file, folder: media, fileName: name, srtPath: file.replace(/\.wav$/, '.srt'), status: 'pending', progress: 0, message: '' };
    });
    const program = await openProgram(setup.wrapped);
    let converting;
    try {
      const page = pageOf(program);
      await page.run("window.__tavro.invoke('start_asr_batch', arguments[0]).catch(() => {});", [{
        files, endpoint: `${service.base}/asr`, language: 'auto', maxSegmentChars: 30, overwrite: false, exportTxt: true, exportSrt: true,
      }]);
      await waitFor(() => fs.existsSync(pids), { what: 'the conversion to start' });
      converting = fs.readFileSync(pids, 'utf8').trim().split(' ').map(Number);
      assert.equal(privateFolders(setup.tmp).length, 1, 'the run has its private folder');
      const closed = await closeWindow(setup);
      log(`close during a conversion: exit ${closed.status} after ${closed.ms} ms`);
      assert.equal(closed.status, 0);
    } finally {
      await program.close({ ended: true });
      fs.rmSync(ffmpeg);
    }
    const running = (pid) => {
      try { return !/^\S+ \(.*\) Z/s.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8')); } catch { return false; }
    };
    assert.deepEqual(converting.filter(running), [], 'FFmpeg and what it started are gone');
    assert.deepEqual(privateFolders(setup.tmp), []);
    assert.ok(!fs.existsSync(files[0].srtPath), 'nothing was written for the row in flight');
  });

  test('a folder that a killed program left behind goes at the next start; a running owner keeps its own', async () => {
    const dead = path.join(setup.tmp, 'tavro_asr_999999999.1.abcdef');
    fs.mkdirSync(path.join(dead, 'inner'), { recursive: true });
    fs.writeFileSync(path.join(dead, 'inner', 'tavro_asr_1_0.wav'), 'RIFF');
    // this test's own process runs: its folder stays
    const stat = fs.readFileSync(`/proc/${process.pid}/stat`, 'utf8');
    const start = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19];
    const alive = path.join(setup.tmp, `tavro_ocr_${process.pid}.${start}.ghijkl`);
    fs.mkdirSync(alive);
    const program = await openProgram(setup.wrapped);
    try {
      await waitFor(() => !fs.existsSync(dead), { what: 'the orphaned folder to go' });
      assert.ok(fs.existsSync(alive));
    } finally {
      await program.close();
      fs.rmSync(alive, { recursive: true });
    }
  });
});
