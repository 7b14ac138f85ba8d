// Fault-injection soak in the real program. First a queued batch: while the
// batch runs against the stand-in speech service, the service is killed
// (SIGKILL) and started again on the same port and data folder, and the
// program is killed (SIGKILL) and started again, then resumed from its
// restored batch. At the end it checks that nothing was lost or done twice:
//   - every task is done and its audio file is a complete WAV;
//   - the service received each sentence once (its stored tasks, which
//     survive its restarts); a sentence sent twice is reported, and allowed
//     only within the moment of a kill (at most one per kill);
//   - merged.wav lasts exactly as long as the task files together;
//   - the task database passes SQLite's integrity check;
//   - the program's own memory (its private pages; PSS is logged too) at
//     the end against a few seconds after its last start restored the batch.
//
// Usage (inside the test environment):
//   TAVRO_APP_BINARY=... TAVRO_STANDIN_BINARY=... scripts/with-test-env.sh node tests/e2e/soak.mjs \
//     [--sentences N] [--service-kills K] [--program-kills P] [--check-memory]
// The defaults are the short variant the test command runs; scripts/soak.sh
// runs the full one (10,000 sentences, three service kills, two program kills,
// memory within 10 %).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  appBinary, findProgramPid, haveDisplay, makeProgramFolder, memoryKiB, openProgram, pssKiB, standinBinary, startStandin, waitFor,
} from './harness.mjs';
import { startGarbageService } from './garbage_service.mjs';
import { pageOf, useService } from './page.mjs';

const { values: opts } = parseArgs({
  options: {
    sentences: { type: 'string', default: '200' },
    'service-kills': { type: 'string', default: '1' },
    'program-kills': { type: 'string', default: '1' },
    'check-memory': { type: 'boolean', default: false },
  },
});
const SENTENCES = Number(opts.sentences);
const SERVICE_KILLS = Number(opts['service-kills']);
const PROGRAM_KILLS = Number(opts['program-kills']);

if (!appBinary || !haveDisplay || !standinBinary || !fs.existsSync(standinBinary)) {
  console.log('soak skipped: needs TAVRO_APP_BINARY, TAVRO_STANDIN_BINARY and scripts/with-test-env.sh');
  process.exit(0);
}

const sentence = (n) => `这是故障注入测试的第${n}句话，内容稍长一些。`;
const log = (line) => console.log(`[soak ${new Date().toISOString().slice(11, 19)}] ${line}`);

// The kills, spread evenly over the run by the share of tasks done:
// service, program, service, program, ... then whatever is left of either.
function killPlan() {
  const kinds = [];
  for (let s = SERVICE_KILLS, p = PROGRAM_KILLS; s > 0 || p > 0;) {
    if (s > 0) { kinds.push('service'); s--; }
    if (p > 0) { kinds.push('program'); p--; }
  }
  return kinds.map((kind, i) => ({ kind, atDone: Math.floor(((i + 1) * SENTENCES) / (kinds.length + 1)) }));
}

// The WAV's duration in seconds, from its format and data chunks (read from
// the file's chunk heads only: a merged file can pass 2 GiB).
function wavSeconds(file) {
  const fd = fs.openSync(file, 'r');
  try {
    const size = fs.fstatSync(fd).size;
    const read = (at, n) => {
      const b = Buffer.alloc(n);
      fs.readSync(fd, b, 0, n, at);
      return b;
    };
    assert.equal(read(0, 4).toString('latin1'), 'RIFF', `${file} is a WAV`);
    let byteRate = 0;
    for (let at = 12; at + 8 <= size;) {
      const head = read(at, 8);
      const id = head.toString('latin1', 0, 4);
      const length = head.readUInt32LE(4);
      if (id === 'fmt ') byteRate = read(at + 8, 16).readUInt32LE(8);
      if (id === 'data') {
        assert.ok(byteRate > 0, `${file}: format before data`);
        assert.ok(at + 8 + length <= size, `${file}: data chunk complete`);
        return length / byteRate;
      }
      at += 8 + length + (length % 2);
    }
    throw new Error(`${file}: no data chunk`);
  } finally {
    fs.closeSync(fd);
  }
}

function sqlite(db, sql) {
  return execFileSync('sqlite3', ['-readonly', db, sql]).toString().trim();
}

// Direct runs against the garbage service; returns the figures it printed.
async function garbagePhase(page, db) {
  const garbage = await startGarbageService();
  try {
    const endpoint = `${garbage.base}/tts`;
    // As JSON: a message holds what the service or FFmpeg said, line breaks included.
    const rows = (batchId) => JSON.parse(execFileSync('sqlite3', ['-readonly', '-json', db,
      `SELECT status, message FROM tasks WHERE batch_id = '${batchId}' ORDER BY seq;`]).toString() || '[]')
      .map((r) => [r.status, r.message]);
    const prepare = async (text) => {
      const prepared = await page.invoke('prepare_tasks', { text, voiceId: 'standin-plain', speed: 1, sourceName: '故障答复' });
      assert.ok(prepared.ok, JSON.stringify(prepared));
      return prepared.value.batch.id;
    };

    const batchId = await prepare('这一句话的答复是一串随机字节，程序不当它是音频。这一句话的错误答复被截断了，程序应当说明原因。' +
      '这一句话的答复超大无比，程序读到上限就应停下。');
    const pid = findProgramPid(folder.program);
    let peak = 0;
    const sample = () => { peak = Math.max(peak, pssKiB(pid) ?? 0); };
    sample();
    const sampler = setInterval(sample, 100);
    const t0 = Date.now();
    const ran = await page.invoke('start_generate', { batchId, endpoint, asyncMode: false, concurrency: null });
    clearInterval(sampler);
    sample();
    const [random, truncated, huge] = rows(batchId);
    log(`garbage answers: run ${JSON.stringify(ran)} after ${((Date.now() - t0) / 1000).toFixed(1)} s; ` +
      `program PSS peak ${(peak / 1024).toFixed(0)} MiB`);
    log(`  random bytes: ${random.join(' ')}; cut-off JSON: ${truncated.join(' ')}; 2 GiB body: ${huge.join(' ')}`);
    assert.ok(ran.ok, 'the run ends normally');
    assert.ok(findProgramPid(folder.program), 'the program is still running');
    assert.deepEqual([random[0], random[1].startsWith('TTS 返回的音频无效')], ['failed', true], 'noise is no audio');
    assert.equal(truncated[0], 'failed');
    assert.match(truncated[1], /^TTS 返回 500 Internal Server Error: \{"detail": "服务内部错误/);
    assert.deepEqual(huge, ['failed', '读取 TTS 音频失败']);
    assert.ok(peak < 1536 * 1024, 'memory stays bounded while a 2 GiB answer arrives');

    // a request that never gets an answer: force stop ends the run at once
    const hangId = await prepare('这一句话发出以后，服务端挂起不答，程序要能强制停止。');
    await page.run(`window.__hang = null;
      window.__tavro.invoke('start_generate', arguments[0]).then(
        () => { window.__hang = { ok: true, at: performance.now() }; },
        (e) => { window.__hang = { error: String(e), at: performance.now() }; });`,
    [{ batchId: hangId, endpoint, asyncMode: false, concurrency: null }]);
    await waitFor(() => garbage.hanging() === 1, { what: 'the request to reach the service' });
    const stopAt = await page.run(`window.__tavro.invoke('cancel_generate');
      window.__tavro.invoke('force_stop_generate'); return performance.now();`);
    // (a request's own limit is 1800 s: the run ending within the wait's limit is force stop's doing)
    const ended = await waitFor(() => page.run('return window.__hang;'), { what: 'the run to stop' });
    const [hung] = rows(hangId);
    log(`hanging service: force stop ended the run after ${Math.round(ended.at - stopAt)} ms (${JSON.stringify(ended)}); task ${hung.join(' ')}`);
    assert.ok(ended.ok, 'the stopped run ends normally');
    assert.deepEqual(hung, ['pending', '待生成']);
  } finally {
    await garbage.stop();
  }
}

const counts = (page) => page.run(
  "return [...document.querySelectorAll('.counts .count-value')].map((e) => Number(e.textContent));");

const folder = makeProgramFolder();
let service = null;
let program = null;
let failed = false;
try {
  service = await startStandin(folder, ['--workers', '8']);
  program = await openProgram(folder);
  let page = pageOf(program);
  await useService(page, service.base);

  await page.setValue('.settings-panel select', 'standin-plain');
  await page.run(`const s = [...document.querySelectorAll('.settings-panel select')].find((x) => x.options.length === 10);
    s.value = '10'; s.dispatchEvent(new Event('change'));`);
  const text = Array.from({ length: SENTENCES }, (_, i) => sentence(i + 1)).join('');
  await page.setValue('textarea.tts-text', text);
  await page.click('拆分');
  await page.waitStatus(`已创建 ${SENTENCES} 个任务（按句末标点拆分）`, 600000);
  const started = Date.now();
  await page.click('生成');
  log(`${SENTENCES} sentences, queued, concurrency 10; kills: ${JSON.stringify(killPlan())}`);

  let memoryBefore = null;
  for (const kill of killPlan()) {
    await waitFor(async () => (await counts(page))[2] >= kill.atDone,
      { timeout: 3600000, interval: 200, what: `${kill.atDone} tasks done` });
    if (kill.kind === 'service') {
      service.proc.child.kill('SIGKILL');
      await service.proc.exited;
      log(`service killed at ${(await counts(page))[2]} done`);
      await sleep(2000); // the program meets a closed port meanwhile
      service = await startStandin(folder, ['--workers', '8'], { port: service.port, data: service.data });
      log('service started again');
    } else {
      const pid = findProgramPid(folder.program);
      assert.ok(pid, 'the program is running');
      const done = (await counts(page))[2];
      process.kill(pid, 'SIGKILL');
      log(`program killed at ${done} done`);
      await program.close({ ended: true });
      program = await openProgram(folder);
      page = pageOf(program);
      // the batch was cut off mid-run, so it restores as resumable
      const restored = await page.waitStatus(`已恢复最近批次：${SENTENCES} 个任务（可点击「恢复」继续）`, 300000);
      await sleep(3000); // start-up's own work settles first
      memoryBefore = memoryKiB(findProgramPid(folder.program));
      log(`program started again: "${restored}", ${JSON.stringify(await counts(page))}`);
      await page.click('恢复');
    }
  }
  if (memoryBefore === null) memoryBefore = memoryKiB(findProgramPid(folder.program));

  await page.waitStatus(`全部完成并已合并：成功 ${SENTENCES}，失败 0`, 3600000);
  const seconds = (Date.now() - started) / 1000;
  await sleep(1000);
  const memoryAfter = memoryKiB(findProgramPid(folder.program));

  // the task database
  const db = path.join(folder.appDir, 'data', 'tavrotts_tasks.db');
  const integrity = sqlite(db, 'PRAGMA integrity_check;');
  const batchId = sqlite(db, 'SELECT id FROM batches ORDER BY created_at DESC LIMIT 1;');
  const statuses = sqlite(db, `SELECT status || ':' || count(*) FROM tasks WHERE batch_id = '${batchId}' GROUP BY status;`);
  const audio = sqlite(db, `SELECT audio_path FROM tasks WHERE batch_id = '${batchId}' ORDER BY seq;`).split('\n');
  const mergedPath = sqlite(db, `SELECT merged_path FROM batches WHERE id = '${batchId}';`);

  // what the service received, from its stored tasks
  const tasksDir = path.join(service.data, 'tasks');
  const received = new Map();
  for (const name of fs.readdirSync(tasksDir).filter((n) => n.endsWith('.json'))) {
    const t = JSON.parse(fs.readFileSync(path.join(tasksDir, name), 'utf8')).text;
    received.set(t, (received.get(t) ?? 0) + 1);
  }
  const missing = [];
  const repeatedAt = [];
  let repeated = 0;
  for (let n = 1; n <= SENTENCES; n++) {
    const times = received.get(sentence(n)) ?? 0;
    if (times === 0) missing.push(n);
    if (times > 1) repeatedAt.push(n);
    repeated += Math.max(0, times - 1);
  }

  const taskSeconds = audio.reduce((sum, file) => sum + wavSeconds(file), 0);
  const mergedSeconds = wavSeconds(mergedPath);

  const kills = SERVICE_KILLS + PROGRAM_KILLS;
  log(`run: ${seconds.toFixed(1)} s for ${SENTENCES} tasks (load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`);
  log(`tasks: ${statuses.replace(/\n/g, ', ')}; database integrity: ${integrity}`);
  log(`service: ${received.size} sentences received, ${missing.length} never, ${repeated} sent more than once (${kills} kills)` +
    (repeatedAt.length ? `: sentences ${repeatedAt.join(', ')}` : ''));
  log(`audio: merged ${mergedSeconds.toFixed(3)} s, task files together ${taskSeconds.toFixed(3)} s`);
  const growth = (key) => `${(((memoryAfter[key] - memoryBefore[key]) / memoryBefore[key]) * 100).toFixed(1)} %`;
  log(`program memory after its last start → at the end: private ${memoryBefore.private} → ${memoryAfter.private} KiB ` +
    `(${growth('private')}), PSS ${memoryBefore.pss} → ${memoryAfter.pss} KiB (${growth('pss')})`);

  assert.equal(integrity, 'ok');
  assert.equal(statuses, `done:${SENTENCES}`);
  assert.deepEqual(missing, []);
  assert.ok(repeated <= kills, `${repeated} sentences synthesised twice, more than one per kill`);
  assert.ok(Math.abs(mergedSeconds - taskSeconds) < 1e-6, 'merged audio lasts as long as the task files');
  if (opts['check-memory']) {
    // Its own pages: PSS also moves with the other programs sharing its libraries.
    assert.ok(memoryAfter.private <= memoryBefore.private * 1.1, 'the program\'s memory grew by more than 10 %');
  }

  await garbagePhase(page, db);
  log('passed');
} catch (e) {
  failed = true;
  console.error(e);
} finally {
  await program?.close();
  await service?.stop();
  folder.remove();
}
process.exit(failed ? 1 : 0);
