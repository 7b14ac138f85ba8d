// Frame gaps of the idle page after a reload, in the real program (prints
// figures; asserts nothing). The page is reloaded with a service address
// whose voice list loads, then left alone; an animation-frame monitor records
// every gap between frames for a number of seconds. Goal: the longest gap on
// an idle page stays at or under 50 ms. The gaps over 50 ms are listed with
// the moment they ended (ms after the monitor started) and the page calls
// answered around them, so a stall can be matched with its cause.
//
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts TAVRO_STANDIN_BINARY=build/src/standin/tavro_standin \
//     scripts/with-test-env.sh node bench/idle_page_bench.mjs [seconds per reload] [reloads]
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { makeProgramFolder, openProgram, startStandin } from '../tests/e2e/harness.mjs';
import { pageOf, useService } from '../tests/e2e/page.mjs';

const SECONDS = Number(process.argv[2] || 10);
const RELOADS = Number(process.argv[3] || 3);

// Installed as early as the driver allows after a reload.
const MONITOR = `
  const m = window.__idle = { t0: performance.now(), last: performance.now(), gaps: [], frames: 0, answers: [] };
  const frame = (t) => {
    const gap = t - m.last; m.last = t; m.frames++;
    if (gap > 50) m.gaps.push([Math.round(t - m.t0), Math.round(gap)]);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const handler = window.webkit.messageHandlers.tavro, post = handler.postMessage.bind(handler);
  handler.postMessage = (message) => post(message).then((value) => {
    m.answers.push([message.cmd, Math.round(performance.now() - m.t0)]);
    return value;
  });`;

const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const folder = makeProgramFolder();
const service = await startStandin(folder);
const program = await openProgram(folder);
const page = pageOf(program);
try {
  await useService(page, service.base);
  const longest = [];
  for (let r = 1; r <= RELOADS; r++) {
    await page.reload();
    await page.run(MONITOR);
    await sleep(SECONDS * 1000);
    const m = await page.run('const m = window.__idle; return { gaps: m.gaps, frames: m.frames, answers: m.answers, ms: performance.now() - m.t0 };');
    const max = m.gaps.reduce((a, [, gap]) => Math.max(a, gap), 0);
    longest.push(max);
    console.log(`reload ${r}: ${m.frames} frames in ${Math.round(m.ms)} ms, longest gap ${max > 0 ? `${max} ms` : '50 ms or less'} (load ${load()})`);
    console.log(`  gaps over 50 ms [ended at ms, gap ms]: ${JSON.stringify(m.gaps)}`);
    console.log(`  answers [command, ms]: ${JSON.stringify(m.answers)}`);
    console.log(`  status: ${await page.status()}`);
  }
  console.log(`idle page after a reload: longest frame gap per reload ${longest.map((g) => (g > 0 ? `${g} ms` : '≤50 ms')).join(', ')} (goal ≤ 50 ms)`);
} finally {
  await program.close();
  await service.stop();
  folder.remove();
}
