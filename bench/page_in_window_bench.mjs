// Figures for the page inside the real program (prints them; asserts nothing):
// a 10,000-sentence text split against the stand-in speech service and then
// run, measured in the program's own window driven by WebKitWebDriver.
//   - split: time from "拆分" to the last row counted in the table, the
//     longest gap between animation frames while rows arrive, and how far the
//     table lags behind the "prepare-progress" events reaching the page;
//   - run: "tts-progress" events per second reaching the page, the longest
//     frame gap while they update the rows, how far the "完成" count lags
//     behind the "done" events, and the CPU time the main threads of the
//     program and of its web process spend per event (over the whole run,
//     and min/median/max over 5 s windows of it), and how much of the web
//     process's time is the page's own script (the rest is WebKit drawing).
// Lag is measured from the moment an event reaches the page's script to the
// first animation frame whose table shows it (the count cells, which are
// drawn whatever part of the table is scrolled into view).
//
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts TAVRO_STANDIN_BINARY=build/src/standin/tavro_standin \
//     scripts/with-test-env.sh node bench/page_in_window_bench.mjs [sentences] [run seconds]
// BENCH_GAPS=1 also prints every frame gap above 100 ms.
// BENCH_CSS='...' adds a style sheet to the page before measuring.
import { setTimeout as sleep } from 'node:timers/promises';
import fs from 'node:fs';
import {
  PAGE_URL, childPids, findProgramPid, makeProgramFolder, openProgram, startStandin, waitFor,
} from '../tests/e2e/harness.mjs';
import { INVOKE_SCRIPT } from '../tests/e2e/webdriver.mjs';

const SENTENCES = Number(process.argv[2] || 10000);
const RUN_SECONDS = Number(process.argv[3] || 30);

// Installed in the page: frame gaps per phase, event arrival times, and the
// first frame at which each count cell showed a value.
const MONITOR = `
  const m = window.__bench = { phase: 'idle', maxGap: {}, gaps: [], last: performance.now(), frames: {},
    arrivals: { row: [], done: [], progress: 0 }, shown: { rows: [], done: [] }, dirty: false };
  const values = () => [...document.querySelectorAll('.counts .count-value')].map((e) => Number(e.textContent));
  let shownRows = 0, shownDone = 0;
  const frame = (t) => {
    const gap = t - m.last; m.last = t;
    m.maxGap[m.phase] = Math.max(m.maxGap[m.phase] || 0, gap);
    m.frames[m.phase] = (m.frames[m.phase] || 0) + 1;
    if (gap > 100) m.gaps.push([m.phase, Math.round(t - (m.t0 || 0)), Math.round(gap)]);
    if (m.dirty) {
      m.dirty = false;
      const [total, , done] = values();
      while (shownRows < total) m.shown.rows[shownRows++] = t;
      while (shownDone < done) m.shown.done[shownDone++] = t;
    }
    raf(frame);
  };
  const raf = window.requestAnimationFrame.bind(window);
  raf(frame);
  // Script time the page's own work takes: events as they arrive, and the
  // frame callbacks that apply them (the monitor's own frame is not counted).
  // Vue redraws the components in a microtask after the callback that
  // changed their state: "render" is the time until that has run.
  m.script = { emit: 0, frames: 0, render: 0 };
  const timed = (key, fn) => function (...args) {
    const t = performance.now();
    try { return fn.apply(this, args); } finally {
      const end = performance.now();
      m.script[key] += end - t;
      if (key === 'frames') Promise.resolve().then(() => { m.script.render += performance.now() - end; });
    }
  };
  window.__tavroEmit = timed('emit', window.__tavroEmit);
  window.requestAnimationFrame = (cb) => raf(timed('frames', cb));
  new MutationObserver(() => { m.dirty = true; })
    .observe(document.querySelector('.counts'), { subtree: true, childList: true, characterData: true });
  m.resetCounts = () => { shownRows = 0; shownDone = 0; m.shown = { rows: [], done: [] }; };
  // when each command's answer reaches the page (after WebKit has decoded it)
  m.answers = [];
  const handler = window.webkit.messageHandlers.tavro, post = handler.postMessage.bind(handler);
  handler.postMessage = (message) => post(message).then((value) => {
    m.answers.push([message.cmd, m.phase, Math.round(performance.now() - (m.t0 || 0))]);
    return value;
  });
  window.__tavro.listen('prepare-progress', (e) => { if (e.payload.task) m.arrivals.row.push(performance.now()); });
  window.__tavro.listen('tts-progress', (e) => {
    m.arrivals.progress++;
    if (e.payload.status === 'done') m.arrivals.done.push(performance.now());
  });`;

const f = (n) => `${Math.round(n)} ms`;

// CPU time (user + system) of a process's main thread in ms.
const TICK_MS = 10;  // USER_HZ is 100 on Linux
function mainThreadCpuMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
}
function webProcessPid(programPid) {
  return childPids(programPid).find((pid) => {
    try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
  });
}

// Cost per event in consecutive windows of the run, as min/median/max text.
const WINDOW_MS = 5000;
function perEventSpread(samples) {
  const per = [[], []];
  let from = samples[0];
  for (const x of samples) {
    if (!from || x.t - from.t < WINDOW_MS || x.events - from.events < 10) continue;
    for (const k of [0, 1]) per[k].push((x.cpu[k] - from.cpu[k]) / (x.events - from.events));
    from = x;
  }
  if (per[0].length === 0) return null;
  const text = (v) => {
    const sorted = v.slice().sort((a, b) => a - b);
    return [sorted[0], sorted[Math.floor(sorted.length / 2)], sorted[sorted.length - 1]].map((n) => n.toFixed(2)).join('/');
  };
  return { windows: per[0].length, program: text(per[0]), web: text(per[1]) };
}

const folder = makeProgramFolder();
// BENCH_ENV='{"NAME":"value"|null}' changes the program's environment, for comparing settings.
for (const [k, v] of Object.entries(JSON.parse(process.env.BENCH_ENV || '{}'))) {
  if (v === null) delete folder.env[k]; else folder.env[k] = v;
}
const service = await startStandin(folder, ['--workers', '8']);
const program = await openProgram(folder);
const { driver } = program;
const exec = (script, args = []) => driver.execute(script, args);
const status = () => exec(`return document.querySelector('.summary-status').textContent`);
try {
  const saved = await driver.executeAsync(INVOKE_SCRIPT, ['save_service_base', { base: service.base }]);
  if (!saved.ok) throw new Error(saved.error);
  await driver.navigate(PAGE_URL);
  await waitFor(async () => /^已加载 \d+ 个音色$/.test(await status()), { what: 'the voice list', timeout: 20000 });
  if (process.env.BENCH_CSS) {
    await exec(`const st = document.createElement('style'); st.textContent = arguments[0]; document.head.appendChild(st)`,
      [process.env.BENCH_CSS]);
  }
  await exec(MONITOR);

  // What the page costs while nothing happens, to tell it from what the events cost.
  const programPid = findProgramPid(folder.program);
  const webPid = webProcessPid(programPid);
  const idleStart = [Date.now(), mainThreadCpuMs(programPid), mainThreadCpuMs(webPid)];
  await sleep(3000);
  const idleCpu = [(mainThreadCpuMs(programPid) - idleStart[1]) / (Date.now() - idleStart[0]),
    (mainThreadCpuMs(webPid) - idleStart[2]) / (Date.now() - idleStart[0])];
  const idle = await exec('return window.__bench.maxGap.idle || 0');

  const text = Array.from({ length: SENTENCES }, (_, i) => `这是用于性能测量的第${i + 1}句话，内容稍长一些。`).join('');
  await exec(`
    const [text] = arguments;
    const voice = document.querySelector('.settings-panel select');
    voice.value = 'standin-plain'; voice.dispatchEvent(new Event('change'));
    const t = document.querySelector('textarea.tts-text'); t.value = text; t.dispatchEvent(new Event('input'));`, [text]);
  await sleep(500);
  await exec(`const m = window.__bench; m.phase = 'split'; m.last = m.t0 = performance.now();
    [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === '拆分').click();`);
  await waitFor(async () => {
    const s = await status();
    if (s.startsWith('创建任务失败')) throw new Error(s);
    return s.startsWith('已创建');
  }, { what: 'the split', timeout: 300000, interval: 250 });
  await sleep(500);
  const split = await exec(`
    const m = window.__bench; const a = m.arrivals.row, shown = m.shown.rows;
    let maxLag = 0, missing = 0;
    for (let i = 0; i < a.length; i++) { if (shown[i] === undefined) { missing++; continue } maxLag = Math.max(maxLag, shown[i] - a[i]) }
    return { rows: a.length, lastEvent: a[a.length - 1] - m.t0, lastRow: shown[shown.length - 1] - m.t0, maxLag, missing,
             maxGap: m.maxGap.split, frames: m.frames.split,
             answer: (m.answers.find((a) => a[0] === 'prepare_tasks') || [])[2] }`);

  const cpuAtStart = [mainThreadCpuMs(programPid), mainThreadCpuMs(webPid)];
  let cpuAtEnd = null;
  await exec(`const m = window.__bench; m.phase = 'run'; m.last = m.t1 = performance.now(); m.arrivals.progress = 0;
    m.script = { emit: 0, frames: 0, render: 0 };
    [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === '生成').click();`);
  const runEnd = Date.now() + RUN_SECONDS * 1000;
  let paused = false;
  // CPU and events over the run, to give the spread of the cost per event
  const samples = [];
  for (;;) {
    await sleep(500);
    const [s, events] = await exec(
      `return [document.querySelector('.summary-status').textContent, window.__bench.arrivals.progress]`);
    if (!paused) samples.push({ t: Date.now(), events, cpu: [mainThreadCpuMs(programPid), mainThreadCpuMs(webPid)] });
    if (/^(全部完成并已合并|批量结束|合成失败|已暂停)/.test(s)) break;
    if (!paused && Date.now() > runEnd) {
      paused = true;
      cpuAtEnd = [mainThreadCpuMs(programPid), mainThreadCpuMs(webPid)];
      await exec(`const m = window.__bench; m.runEvents = m.arrivals.progress; m.runMs = performance.now() - m.t1; m.runScript = { ...m.script };
        [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === '暂停').click();`);
    }
  }
  cpuAtEnd ??= [mainThreadCpuMs(programPid), mainThreadCpuMs(webPid)];
  await sleep(500);
  const run = await exec(`
    const m = window.__bench; const a = m.arrivals.done, shown = m.shown.done;
    let maxLag = 0, missing = 0;
    for (let i = 0; i < a.length; i++) { if (shown[i] === undefined) { missing++; continue } maxLag = Math.max(maxLag, shown[i] - a[i]) }
    return { events: m.runEvents ?? m.arrivals.progress, ms: m.runMs ?? (a[a.length - 1] - m.t1), done: a.length,
             maxLag, missing, maxGap: m.maxGap.run, frames: m.frames.run, script: m.runScript ?? m.script,
             status: document.querySelector('.summary-status').textContent }`);

  console.log(`sentences: ${SENTENCES}`);
  console.log(`idle page: longest frame gap ${f(idle)} (what the machine adds)`);
  console.log(`split: ${split.rows} rows; last event after ${f(split.lastEvent)}, last row counted after ${f(split.lastRow)}`);
  console.log(`split: the answer with every task reached the page after ${f(split.answer)}`);
  console.log(`split: ${split.frames} frames, longest frame gap ${f(split.maxGap)}, worst row lag behind its event ${f(split.maxLag)}` +
    (split.missing ? `, ${split.missing} rows never counted` : ''));
  console.log(`run: ${run.events} progress events in ${f(run.ms)} (${((run.events / run.ms) * 1000).toFixed(0)}/s), ${run.done} done`);
  console.log(`run: ${run.frames} frames, longest frame gap ${f(run.maxGap)}, worst "done" lag behind its event ${f(run.maxLag)}` +
    (run.missing ? `, ${run.missing} never counted` : ''));
  console.log(`run: final status ${run.status}`);
  const [programCpu, webCpu] = [cpuAtEnd[0] - cpuAtStart[0], cpuAtEnd[1] - cpuAtStart[1]];
  console.log(`run: main-thread CPU ${f(programCpu)} program, ${f(webCpu)} web process ` +
    `(${(programCpu / run.events).toFixed(2)} and ${(webCpu / run.events).toFixed(2)} ms per event); load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  console.log(`idle page: main-thread CPU ${(idleCpu[0] * 1000).toFixed(0)} and ${(idleCpu[1] * 1000).toFixed(0)} ms per second ` +
    `(program, web process); beyond it the run costs ${((programCpu - idleCpu[0] * run.ms) / run.events).toFixed(2)} and ` +
    `${((webCpu - idleCpu[1] * run.ms) / run.events).toFixed(2)} ms per event`);
  console.log(`run: page script ${(run.script.emit / run.events).toFixed(2)} ms per event receiving events, ` +
    `${(run.script.frames / run.events).toFixed(2)} ms per event in frame callbacks (applying them), ` +
    `${(run.script.render / run.events).toFixed(2)} ms per event in the components' redraw after them; ` +
    `the rest of the web process's time is WebKit's own (style, layout, paint)`);
  const spread = perEventSpread(samples);
  if (spread) {
    console.log(`run: ms per event over ${spread.windows} windows of ${WINDOW_MS / 1000} s (min/median/max): ` +
      `program ${spread.program}, web process ${spread.web}`);
  }
  if (process.env.BENCH_GAPS) {
    console.log('frame gaps over 100 ms [phase, ms after the phase began, gap]:', JSON.stringify(await exec('return window.__bench.gaps')));
    console.log('answers [command, phase, ms after the split began]:', JSON.stringify(await exec('return window.__bench.answers')));
  }
} finally {
  await program.close();
  await service.stop();
  folder.remove();
}
