// Memory over a long session in the real program (prints figures; asserts
// nothing): a number of queued runs of fresh batches against the stand-in,
// then a stream of "tts-progress" events, with the proportional set size (PSS)
// of the program and of WebKit's processes after each step. The events go out
// at a given pace (0: all at once, which measures the worst burst rather than
// a session). Goal: after ten
// 1,000-task runs and 100,000 progress events, the program's PSS within 20 %
// of what it was after the first run.
//
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts TAVRO_STANDIN_BINARY=build/src/standin/tavro_standin \
//     scripts/with-test-env.sh node bench/long_session_bench.mjs [runs] [tasks per run] [events] [events per second]
import { setTimeout as sleep } from 'node:timers/promises';
import {
  childPids, findProgramPid, makeProgramFolder, openProgram, pssKiB, startStandin,
} from '../tests/e2e/harness.mjs';
import { pageOf, useService } from '../tests/e2e/page.mjs';
import { machineLoad } from './frame_gaps.mjs';

const RUNS = Number(process.argv[2] || 10);
const TASKS = Number(process.argv[3] || 1000);
const EVENTS = Number(process.argv[4] || 100000);
const PER_SECOND = Number(process.argv[5] ?? 5000);

const mib = (kib) => (kib === null ? '?' : `${(kib / 1024).toFixed(1)} MiB`);

const folder = makeProgramFolder();
const service = await startStandin(folder, ['--workers', '8']);
const program = await openProgram(folder);
const page = pageOf(program);

// The program's PSS, and WebKit's processes (its children) together.
function memory() {
  const pid = findProgramPid(folder.program);
  const web = childPids(pid).reduce((sum, child) => sum + (pssKiB(child) ?? 0), 0);
  return { program: pssKiB(pid), web };
}

try {
  await useService(page, service.base);
  await page.setValue('.settings-panel select', 'standin-plain');
  await page.run(`const s = [...document.querySelectorAll('.settings-panel select')].find((x) => x.options.length === 10);
    s.value = '10'; s.dispatchEvent(new Event('change'));`);
  const start = memory();
  console.log(`start: program ${mib(start.program)}, WebKit processes ${mib(start.web)} (${machineLoad()})`);

  const steps = [];
  for (let run = 1; run <= RUNS; run++) {
    const text = Array.from({ length: TASKS }, (_, i) => `第${run}轮长时间会话的第${i + 1}句话，内容稍长一些。`).join('');
    await page.setValue('textarea.tts-text', text);
    await page.click('拆分');
    await page.waitStatus(`已创建 ${TASKS} 个任务（按句末标点拆分）`, 600000);
    const t0 = Date.now();
    await page.click('生成');
    await page.waitStatus(`全部完成并已合并：成功 ${TASKS}，失败 0`, 3600000);
    await sleep(1000);
    const m = memory();
    steps.push(m);
    console.log(`run ${run}: ${TASKS} tasks in ${((Date.now() - t0) / 1000).toFixed(1)} s; program ${mib(m.program)}, ` +
      `WebKit processes ${mib(m.web)} (${machineLoad()})`);
  }

  const t0 = Date.now();
  await page.invoke('shell:test_emit_events', PER_SECOND > 0 ? { count: EVENTS, perSecond: PER_SECOND } : { count: EVENTS });
  const sent = (Date.now() - t0) / 1000;
  // the answer comes once every event is queued; the page may still be taking them
  let after = null;
  for (const wait of [3, 20]) {
    await sleep((wait - (after ? 3 : 0)) * 1000);
    after = memory();
    console.log(`${EVENTS} progress events sent in ${sent.toFixed(1)} s, ${wait} s later: ` +
      `program ${mib(after.program)}, WebKit processes ${mib(after.web)} (${machineLoad()})`);
  }

  const first = steps[0] ?? start;
  const ratio = (x) => `${(((x - first.program) / first.program) * 100).toFixed(1)} %`;
  console.log(`program PSS against the first run: last run ${ratio(steps.at(-1)?.program ?? first.program)}, ` +
    `after the events ${ratio(after.program)} (goal within 20 %)`);
} finally {
  await program.close();
  await service.stop();
  folder.remove();
}
