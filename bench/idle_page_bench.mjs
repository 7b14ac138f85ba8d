// Frame gaps of the idle page after a reload, in the real program (prints
// figures; asserts nothing). The page is reloaded with a service address
// whose voice list loads, then left alone while the shared frame monitor
// records the gaps between animation frames. Goal: the longest gap on an idle
// page stays at or under 50 ms. Gaps over 100 ms are listed with the moment
// they ended (ms after the monitor started), to match a stall with its cause.
// Optionally the service gets more voices (trained first) and the program a
// latest batch of many tasks, both of which the page loads at start-up.
//
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts TAVRO_STANDIN_BINARY=build/src/standin/tavro_standin \
//     scripts/with-test-env.sh node bench/idle_page_bench.mjs [seconds per reload] [reloads] [voices] [tasks]
import { setTimeout as sleep } from 'node:timers/promises';
import { makeProgramFolder, openProgram, startStandin } from '../tests/e2e/harness.mjs';
import { pageOf, useService } from '../tests/e2e/page.mjs';
import { trainVoice } from '../tests/e2e/train_voice.mjs';
import { FRAME_GAP_MONITOR, PHASE_FIGURES, machineLoad, ms } from './frame_gaps.mjs';

const SECONDS = Number(process.argv[2] || 10);
const RELOADS = Number(process.argv[3] || 3);
const VOICES = Number(process.argv[4] || 0);
const TASKS = Number(process.argv[5] || 0);

const folder = makeProgramFolder();
const service = await startStandin(folder);
const program = await openProgram(folder);
const page = pageOf(program);
try {
  const builtIn = (await (await fetch(`${service.base}/voices`)).json()).voices.length;
  for (let i = builtIn; i < VOICES; i++) await trainVoice(service.base, `bench-voice-${String(i).padStart(3, '0')}`);
  await useService(page, service.base);
  if (TASKS > 0) {
    const text = Array.from({ length: TASKS }, (_, i) => `空闲页面的第${i + 1}句话，内容稍长一些以免合并。`).join('');
    await page.setValue('.settings-panel select', 'standin-plain');
    await page.setValue('textarea.tts-text', text);
    await page.click('拆分');
    await page.waitStatus(/^已创建 \d+ 个任务/, 60000);
  }
  console.log(`voices: ${Math.max(VOICES, builtIn)}, latest batch: ${TASKS} tasks`);
  const longest = [];
  for (let r = 1; r <= RELOADS; r++) {
    await page.reload();
    await page.run(FRAME_GAP_MONITOR, ['tts-progress']);
    await sleep(SECONDS * 1000);
    const idle = await page.run(PHASE_FIGURES, ['idle']);
    longest.push(idle.maxGap);
    console.log(`reload ${r}: ${idle.frames} frames in ${ms(idle.elapsed)}, longest gap ${ms(idle.maxGap)}; ` +
      `status ${await page.status()} (${machineLoad()})`);
    console.log(`  gaps over 100 ms [phase, ended at ms, gap ms]: ${JSON.stringify(idle.gaps)}`);
  }
  console.log(`idle page after a reload: longest frame gap per reload ${longest.map(ms).join(', ')} (goal ≤ 50 ms)`);
} finally {
  await program.close();
  await service.stop();
  folder.remove();
}
