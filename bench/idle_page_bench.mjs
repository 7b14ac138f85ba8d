// Frame gaps of the idle page after a reload, in the real program (prints
// figures; asserts nothing). The page is reloaded with a service address
// whose voice list loads, then left alone while the shared frame monitor
// records the gaps between animation frames. Goal: the longest gap on an idle
// page stays at or under 50 ms. Gaps over 100 ms are listed with the moment
// they ended (ms after the monitor started), to match a stall with its cause.
//
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts TAVRO_STANDIN_BINARY=build/src/standin/tavro_standin \
//     scripts/with-test-env.sh node bench/idle_page_bench.mjs [seconds per reload] [reloads]
import { setTimeout as sleep } from 'node:timers/promises';
import { makeProgramFolder, openProgram, startStandin } from '../tests/e2e/harness.mjs';
import { pageOf, useService } from '../tests/e2e/page.mjs';
import { FRAME_GAP_MONITOR, PHASE_FIGURES, machineLoad, ms } from './frame_gaps.mjs';

const SECONDS = Number(process.argv[2] || 10);
const RELOADS = Number(process.argv[3] || 3);

const folder = makeProgramFolder();
const service = await startStandin(folder);
const program = await openProgram(folder);
const page = pageOf(program);
try {
  await useService(page, service.base);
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
