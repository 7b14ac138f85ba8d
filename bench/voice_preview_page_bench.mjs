// Figures for the voice management tab inside the real program (prints them;
// asserts nothing), driven through WebKitWebDriver: a batch preview of the
// stand-in's voices (trained up to the given count first) with a fixed
// synthesis latency, at the given concurrency saved as the program's setting.
// Prints the longest gap between animation frames while "preview-progress"
// events arrive, their rate, and the batch's wall time beside the ideal
// (voices × latency / concurrency).
//
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts TAVRO_STANDIN_BINARY=build/src/standin/tavro_standin \
//     scripts/with-test-env.sh node bench/voice_preview_page_bench.mjs [voices] [concurrency] [latency ms]
// BENCH_GAPS=1 also prints every frame gap above 100 ms.
// BENCH_CSS='...' adds a style sheet to the page before measuring.
import { setTimeout as sleep } from 'node:timers/promises';
import { makeProgramFolder, openProgram, startStandin, waitFor } from '../tests/e2e/harness.mjs';
import { pageOf, useService } from '../tests/e2e/page.mjs';
import { trainVoice } from '../tests/e2e/train_voice.mjs';
import { FRAME_GAP_MONITOR, PHASE_FIGURES, machineLoad, ms, rate } from './frame_gaps.mjs';

const VOICES = Number(process.argv[2] || 50);
const CONCURRENCY = Number(process.argv[3] || 10);
const LATENCY_MS = Number(process.argv[4] || 500);

const folder = makeProgramFolder();
const service = await startStandin(folder, ['--tts-delay-ms', String(LATENCY_MS)]);
const builtIn = (await (await fetch(`${service.base}/voices`)).json()).voices.length;
for (let i = builtIn; i < VOICES; i++) await trainVoice(service.base, `bench-voice-${String(i).padStart(3, '0')}`);
const program = await openProgram(folder);
const page = pageOf(program);
const message = () => page.run('const e = document.querySelector(".message-line"); return e ? e.textContent.trim() : "";');
const cards = () => page.run('return document.querySelectorAll(".voice-card").length;');
try {
  // start-up reads the saved concurrency with the service address
  const saved = await page.invoke('save_async_concurrency', { concurrency: CONCURRENCY });
  if (!saved.ok) throw new Error(saved.error);
  await useService(page, service.base);
  await page.click('设置');
  await waitFor(async () => (await cards()) === Math.max(VOICES, builtIn), { what: `${VOICES} voice cards`, timeout: 30000 });
  if (process.env.BENCH_CSS) {
    await page.run(`const st = document.createElement('style'); st.textContent = arguments[0]; document.head.appendChild(st)`,
      [process.env.BENCH_CSS]);
  }
  await page.run(FRAME_GAP_MONITOR, ['preview-progress']);
  await sleep(3000);
  const idle = { ...await page.run(PHASE_FIGURES, ['idle']), load: machineLoad() };

  await page.run('window.__bench.begin("batch");');
  const start = Date.now();
  await page.click('批量生成音色试听');
  const done = await waitFor(async () => { const m = await message(); return /^批量试听生成完成/.test(m) && m; },
    { what: 'the batch preview', timeout: 600000, interval: 50 });
  const wall = Date.now() - start;
  const batch = await page.run(PHASE_FIGURES, ['batch']);
  const load = machineLoad();
  const voices = Math.max(VOICES, builtIn);
  const ideal = (voices * LATENCY_MS) / CONCURRENCY;

  console.log(`voices: ${voices} (${builtIn} of the stand-in, ${voices - builtIn} trained), concurrency ${CONCURRENCY}, `
    + `synthesis latency ${LATENCY_MS} ms`);
  console.log(`idle page: longest frame gap ${ms(idle.maxGap)} (what the machine adds); ${idle.load}`);
  console.log(`batch: done line after ${ms(wall)} (WebDriver polling every 50 ms included), ideal ${ms(ideal)}, `
    + `${((ideal / wall) * 100).toFixed(0)} % of ideal`);
  console.log(`batch: ${batch.events} preview-progress events in ${ms(batch.eventSpan)} (${rate(batch.events, batch.eventSpan)}), `
    + `${batch.frames} frames, longest frame gap ${ms(batch.maxGap)}; ${load}`);
  console.log(`batch: script time per delivery of events (handlers and the page's update): longest ${ms(batch.scriptMax)}, `
    + `${ms(batch.scriptTotal)} in all`);
  console.log(`batch: ${done}`);
  if (process.env.BENCH_GAPS) console.log(`batch: frame gaps over 100 ms [phase, ms, gap]: ${JSON.stringify(batch.gaps)}`);
} finally {
  await program.close();
  await service.stop();
  folder.remove();
}
