// Figures for the crop dialog of the image recognition workspace opened on a
// decompression bomb, inside the real program (prints them; asserts
// nothing): a PNG of 30,000 × 30,000 one-bit pixels, about 110 KB on disk,
// 3.6 GB once decoded to RGBA. For every opening of the dialog it prints
// what the dialog showed and when (from the click), and the memory of the
// program and of each WebKit process it started: resident size before, the
// peak sampled every 20 ms while the dialog settled and the kernel's own
// resident peak (VmHWM, reset before the click), and the proportional size
// (PSS) before and at its sampled peak. A process that passes 8 GB is
// stopped, so a bomb that gets decoded cannot take the machine with it.
//
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts TAVRO_STANDIN_BINARY=build/src/standin/tavro_standin \
//     scripts/with-test-env.sh node bench/ocr_crop_bomb_bench.mjs [openings] [side]
// A side of 15,000 or 20,000 is past the program's limit (200 million pixels)
// but under the one the web view keeps itself (2^29), so it is the size the
// web view would decode in full if it were given the file.
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { childPids, findProgramPid, makeProgramFolder, memoryKiB, openProgram, startStandin }
  from '../tests/e2e/harness.mjs';
import { pageOf, useService } from '../tests/e2e/page.mjs';
import { pngBomb } from '../tests/e2e/png.mjs';
import { machineLoad, ms } from './frame_gaps.mjs';

const OPENINGS = Number(process.argv[2] || 5);
const SIDE = Number(process.argv[3] || 30000);
// How long one opening may take to settle before it counts as stalled.
const SETTLE_LIMIT_MS = 120000;
const STOP_ABOVE_KIB = 8 * 1024 * 1024;

const mb = (kib) => (kib == null ? '-' : `${(kib / 1024).toFixed(0)} MB`);

function statusKiB(pid, field) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)?.[1] ?? NaN);
  } catch {
    return null;
  }
}

function processName(pid) {
  try { return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { return '?'; }
}

// The program and the processes it started (WebKit's web and network processes).
function watchedProcesses(programPid) {
  return [programPid, ...childPids(programPid)].map((pid) => ({ pid, name: processName(pid) }));
}

// Resets the kernel's resident peak (VmHWM) to the present resident size.
function resetPeak(pid) {
  try { fs.writeFileSync(`/proc/${pid}/clear_refs`, '5'); } catch { /* gone, or not ours */ }
}

// What the dialog shows once it has settled: its message, or the picture
// once loaded; null while neither.
const DIALOG_STATE = `
  const dialog = document.querySelector('.crop-dialog');
  if (!dialog) return { outcome: 'no dialog' };
  const error = dialog.querySelector('.crop-error');
  if (error) return { outcome: 'message', text: error.textContent.trim(),
    picture: dialog.querySelector('.crop-image') !== null,
    save: [...dialog.querySelectorAll('button')].some((b) => b.textContent.trim() === '保存选区') };
  const img = dialog.querySelector('.crop-image');
  if (img && img.complete && img.naturalWidth > 0) {
    const box = img.getBoundingClientRect();
    return { outcome: 'picture', text: img.naturalWidth + '×' + img.naturalHeight + ' shown at '
      + Math.round(box.width) + '×' + Math.round(box.height), picture: true, save: true };
  }
  return null;`;

async function openOnce(page, programPid) {
  const processes = watchedProcesses(programPid);
  for (const p of processes) {
    p.before = { rss: statusKiB(p.pid, 'VmRSS'), pss: memoryKiB(p.pid)?.pss ?? null };
    p.peakRss = p.before.rss;
    p.peakPss = p.before.pss;
    resetPeak(p.pid);
  }
  let sampling = true;
  let stopped = null;
  const sampler = (async () => {
    while (sampling) {
      for (const p of processes) {
        const rss = statusKiB(p.pid, 'VmRSS');
        if (rss == null) { p.gone = true; continue; }
        p.peakRss = Math.max(p.peakRss ?? 0, rss);
        if (rss > STOP_ABOVE_KIB && !stopped) {
          stopped = `${p.name} (${p.pid}) passed ${mb(STOP_ABOVE_KIB)}: stopped`;
          process.kill(p.pid, 'SIGKILL');
        }
      }
      // PSS walks every mapping: sampled less often than RSS
      for (const p of processes) {
        const pss = memoryKiB(p.pid)?.pss;
        if (pss != null) p.peakPss = Math.max(p.peakPss ?? 0, pss);
      }
      await sleep(20);
    }
  })();

  const start = Date.now();
  await page.run('document.querySelector(".ocr-table tr.ocr-row .crop-btn").click();');
  let state = null;
  let ended = null;
  while (!state && !stopped) {
    try {
      state = await page.run(DIALOG_STATE);
    } catch (e) {
      state = { outcome: 'page failed', text: e.message };
    }
    ended = Date.now();
    if (!state && ended - start > SETTLE_LIMIT_MS) state = { outcome: 'stalled', text: `nothing after ${ms(ended - start)}` };
    if (!state) await sleep(20);
  }
  // what the memory does just after the dialog settled
  await sleep(1000);
  sampling = false;
  await sampler;
  for (const p of processes) p.hwm = statusKiB(p.pid, 'VmHWM');
  if (stopped) state = { outcome: 'stopped', text: stopped };
  await page.run('document.querySelector(".crop-dialog .btn:last-child")?.click();').catch(() => {});
  return { state, settledMs: ended - start, processes, load: machineLoad() };
}

const folder = makeProgramFolder();
const images = path.join(folder.root, 'bomb');
fs.mkdirSync(images);
const bomb = pngBomb(SIDE, SIDE);
fs.writeFileSync(path.join(images, 'bomb.png'), bomb);
const standin = await startStandin(folder);
const program = await openProgram(folder);
const page = pageOf(program);

try {
  await useService(page, standin.base);
  await page.click('OCR');
  await page.invoke('shell:test_queue_dialog_answer', { answer: images });
  await page.click('选择文件夹');
  while (!/^扫描完成，找到 1 张图片$/.test(await page.text('.ocr-status') ?? '')) await sleep(50);
  const programPid = findProgramPid(folder.program);
  console.log(`image: ${SIDE} × ${SIDE} one-bit grey PNG, ${(bomb.length / 1024).toFixed(0)} KB on disk, `
    + `${((SIDE * SIDE * 4) / 1e9).toFixed(1)} GB as RGBA; ${OPENINGS} openings of its crop dialog`);
  const settled = [];
  for (let i = 1; i <= OPENINGS; i++) {
    const run = await openOnce(page, programPid);
    settled.push(run.settledMs);
    console.log(`opening ${i}: ${run.state.outcome} after ${ms(run.settledMs)} (WebDriver polling included): `
      + `${run.state.text}; picture ${run.state.picture ? 'shown' : 'none'}, `
      + `保存选区 ${run.state.save ? 'offered' : 'not offered'}; ${run.load}`);
    for (const p of run.processes) {
      console.log(`  ${p.name.padEnd(16)} rss ${mb(p.before.rss)} -> sampled peak ${mb(p.peakRss)}, VmHWM ${mb(p.hwm)}; `
        + `pss ${mb(p.before.pss)} -> sampled peak ${mb(p.peakPss)}${p.gone ? ' (gone)' : ''}`);
    }
    if (run.state.outcome === 'stopped' || run.state.outcome === 'page failed') break;
  }
  settled.sort((a, b) => a - b);
  console.log(`dialog settled: min ${ms(settled[0])}, median ${ms(settled[Math.floor(settled.length / 2)])}, `
    + `max ${ms(settled.at(-1))}; ${machineLoad()}`);
} finally {
  await program.close();
  await standin.stop();
  folder.remove();
}
