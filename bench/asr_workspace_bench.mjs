// Figures for the speech recognition workspace inside the real program
// (prints them; asserts nothing), driven through WebKitWebDriver: a folder of
// tiny WAV files made at run time is scanned through the page into the file
// table, then recognised against a local endpoint that answers at once, so
// the program's own work (FFmpeg per file, writing the SRT) sets the pace.
//   - scan: time from the folder choice to the summary naming every file,
//     and the longest frame gap while the table fills;
//   - run: "subtitle-progress" events per second reaching the page and the
//     longest gap between animation frames while they update the rows; the
//     run is cancelled after the given seconds if it has not ended;
//   - rerun: every file now has its SRT, so each row is skipped without
//     FFmpeg and the events come as fast as the program sends them.
//
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts TAVRO_STANDIN_BINARY=build/src/standin/tavro_standin \
//     scripts/with-test-env.sh node bench/asr_workspace_bench.mjs [files] [run seconds]
// BENCH_GAPS=1 also prints every frame gap above 100 ms.
// BENCH_CSS='...' adds a style sheet to the page before measuring.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  freePort, makeProgramFolder, openProgram, startStandin, waitFor,
} from '../tests/e2e/harness.mjs';
import { pageOf, useService } from '../tests/e2e/page.mjs';
import { silentWav } from '../tests/e2e/wav.mjs';
import { FRAME_GAP_MONITOR, PHASE_FIGURES, machineLoad, ms, rate } from './frame_gaps.mjs';

const FILES = Number(process.argv[2] || 5000);
const RUN_SECONDS = Number(process.argv[3] || 30);

// A recognition endpoint answering every upload at once with the same text.
async function instantRecognition() {
  const port = await freePort();
  const answer = JSON.stringify({ text: '你好。', segments: [{ text: '你好。', start_ms: 0, end_ms: 100 }] });
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(answer);
    });
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${port}/asr`, close: () => new Promise((r) => server.close(r)) };
}

// FILES WAV files of 0.1 s silence, 50 per sub-folder.
function makeMedia(root) {
  const wav = silentWav(3200);
  for (let i = 0; i < FILES; i++) {
    const dir = path.join(root, `d${String(Math.floor(i / 50)).padStart(3, '0')}`);
    if (i % 50 === 0) fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `clip${String(i).padStart(5, '0')}.wav`), wav);
  }
}

function srtBesideEveryFile(root) {
  for (const dir of fs.readdirSync(root)) {
    for (const name of fs.readdirSync(path.join(root, dir))) {
      if (name.endsWith('.wav')) fs.writeFileSync(path.join(root, dir, name.replace(/\.wav$/, '.srt')), '');
    }
  }
}

const folder = makeProgramFolder();
const media = path.join(folder.root, 'media');
makeMedia(media);
const service = await startStandin(folder);
const recognition = await instantRecognition();
const program = await openProgram(folder);
const page = pageOf(program);
const summary = () => page.text('.asr-progress-mini .summary-status');
const rowCount = () => page.run("return document.querySelectorAll('.asr-file-table tbody tr').length;");
const figures = (phase) => page.run(PHASE_FIGURES, [phase]);

// Runs the batch until its done line, or cancels it after RUN_SECONDS; the
// figures are those up to the end or the cancel.
async function runBatch(phase) {
  await page.run('window.__bench.begin(arguments[0]);', [phase]);
  await page.click('开始识别');
  const end = Date.now() + RUN_SECONDS * 1000;
  let result = null;
  for (;;) {
    await sleep(250);
    const s = await summary();
    if (/^完成：|^已取消/.test(s ?? '')) { result ??= await figures(phase); break; }
    if (!result && Date.now() > end) {
      result = await figures(phase);
      await page.click('取消识别');
    }
  }
  return { ...result, status: await summary(), load: machineLoad() };
}

function report(phase, r) {
  console.log(`${phase}: ${r.events} subtitle-progress events in ${ms(r.eventSpan)} (${rate(r.events, r.eventSpan)}), `
    + `${r.frames} frames, longest frame gap ${ms(r.maxGap)}; ${r.load}`);
  console.log(`${phase}: script time per event (handlers and the page's update): longest ${ms(r.scriptMax)}, `
    + `${ms(r.scriptTotal)} in all`);
  console.log(`${phase}: status then ${r.status}`);
  if (process.env.BENCH_GAPS) console.log(`${phase}: frame gaps over 100 ms [phase, ms, gap]: ${JSON.stringify(r.gaps)}`);
}

try {
  await useService(page, service.base);
  await page.click('ASR');
  await page.run('localStorage.setItem("asr_endpoint", arguments[0]);', [recognition.url]);
  if (process.env.BENCH_CSS) {
    await page.run(`const st = document.createElement('style'); st.textContent = arguments[0]; document.head.appendChild(st)`,
      [process.env.BENCH_CSS]);
  }
  await page.run(FRAME_GAP_MONITOR, ['subtitle-progress']);
  await sleep(3000);
  const idle = { ...await figures('idle'), load: machineLoad() };

  await page.run('window.__bench.begin("scan");');
  await page.invoke('shell:test_queue_dialog_answer', { answer: media });
  const scanStart = Date.now();
  await page.click('选择文件夹');
  await waitFor(async () => (await summary()) === `扫描完成，找到 ${FILES} 个文件`,
    { what: 'the scan', timeout: 120000, interval: 100 });
  const scanMs = Date.now() - scanStart;
  await waitFor(async () => (await rowCount()) === FILES, { what: 'every row', timeout: 60000 });
  await sleep(1000);
  const scan = await figures('scan');

  const run = await runBatch('run');

  srtBesideEveryFile(media);
  await page.click('扫描文件');
  await waitFor(async () => page.run(`const rows = document.querySelectorAll('.asr-file-table tbody tr');
    return rows.length === arguments[0] && [...rows].every((r) => r.dataset.status === 'exists');`, [FILES]),
  { what: 'every row existing', timeout: 120000, interval: 250 });
  await sleep(1000);
  const rerun = await runBatch('rerun');

  console.log(`files: ${FILES} WAV files of 0.1 s in ${Math.ceil(FILES / 50)} folders`);
  console.log(`idle page: longest frame gap ${ms(idle.maxGap)} (what the machine adds); ${idle.load}`);
  console.log(`scan: summary after ${ms(scanMs)} (WebDriver polling included), longest frame gap ${ms(scan.maxGap)} while the table filled`);
  report('run (FFmpeg + recognition per file)', run);
  report('rerun (every file skipped)', rerun);
} finally {
  await program.close();
  await recognition.close();
  await service.stop();
  folder.remove();
}
