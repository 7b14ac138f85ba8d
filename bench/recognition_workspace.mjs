// The measuring run shared by the two recognition workspace benchmarks
// (asr_workspace_bench.mjs, ocr_workspace_bench.mjs), inside the real
// program driven through WebKitWebDriver. A folder of tiny files made at run
// time is scanned through the page into the file table, then recognised
// against a local service that answers at once, so the program's own work
// sets the pace:
//   - scan: time from the folder choice to the summary naming every file,
//     and the longest frame gap while the table fills;
//   - run: progress events per second reaching the page and the longest gap
//     between animation frames while they update the rows; the run is
//     cancelled after the given seconds if it has not ended;
//   - rerun: every file now has its output, so each row is skipped and the
//     events come as fast as the program sends them.
// Prints each phase's figures as soon as it has them (a page that freezes
// for minutes still shows what came before); asserts nothing.
import { setTimeout as sleep } from 'node:timers/promises';
import { waitFor } from '../tests/e2e/harness.mjs';
import { FRAME_GAP_MONITOR, PHASE_FIGURES, machineLoad, ms, rate } from './frame_gaps.mjs';

// `workspace` names what differs between the two:
//   tab, event, scanCommand, summary (selector), table (selector), rows (row selector),
//   scanned(n) (the summary after a scan), ended (RegExp of the summary at the end),
//   rescan (button label), files (count), runSeconds.
export async function measureWorkspace(page, workspace, { media, writeOutputs }) {
  const { files } = workspace;
  const summary = () => page.text(workspace.summary);
  const figures = (phase) => page.run(PHASE_FIGURES, [phase]);
  // The table's own count of rows (it holds only those in view), or the
  // rows in the document for a table that holds them all.
  const listed = () => page.run(`const t = document.querySelector(arguments[0]);
    if (!t) return 0;
    return t.hasAttribute('aria-rowcount') ? Number(t.getAttribute('aria-rowcount')) - 1
      : t.querySelectorAll(arguments[1]).length;`, [workspace.table, workspace.rows]);
  const scanAnswers = async () => (await page.invoke('shell:test_command_log')).value
    .filter((e) => e.command === workspace.scanCommand && e.step === 'answer').length;

  // Runs the batch until its end line, or cancels it after runSeconds; the
  // figures are those up to the end or the cancel.
  async function runBatch(phase) {
    await page.run('window.__bench.begin(arguments[0]);', [phase]);
    await page.click('开始识别');
    const end = Date.now() + workspace.runSeconds * 1000;
    let result = null;
    for (;;) {
      await sleep(250);
      const s = await summary();
      if (workspace.ended.test(s ?? '')) { result ??= await figures(phase); break; }
      if (!result && Date.now() > end) {
        result = await figures(phase);
        await page.click('取消识别');
      }
    }
    return { ...result, status: await summary(), load: machineLoad() };
  }

  await page.click(workspace.tab);
  await page.run(FRAME_GAP_MONITOR, [workspace.event]);
  await sleep(3000);
  const idle = { ...await figures('idle'), load: machineLoad() };
  console.log(`idle page: longest frame gap ${ms(idle.maxGap)} (what the machine adds); ${idle.load}`);

  await page.run('window.__bench.begin("scan");');
  await page.invoke('shell:test_queue_dialog_answer', { answer: media });
  const scanStart = Date.now();
  await page.click('选择文件夹');
  await waitFor(async () => (await summary()) === workspace.scanned(files),
    { what: 'the scan', timeout: 120000, interval: 100 });
  const scanMs = Date.now() - scanStart;
  await waitFor(async () => (await listed()) === files, { what: 'every row', timeout: 60000 });
  const built = await page.run('return document.querySelectorAll(arguments[0]).length;', [workspace.rows]);
  await sleep(1000);
  const scan = { ...await figures('scan'), load: machineLoad() };
  console.log(`scan: summary after ${ms(scanMs)} (WebDriver polling included), ${built} of ${files} rows in the document, `
    + `longest frame gap ${ms(scan.maxGap)} while the table filled (page's thread busy at most ${ms(scan.busy)}); ${scan.load}`);

  report('run (recognition per file)', await runBatch('run'), workspace.event);

  writeOutputs();
  const answered = await scanAnswers();
  await page.click(workspace.rescan);
  await waitFor(async () => (await scanAnswers()) > answered, { what: 'the rescan', timeout: 120000, interval: 250 });
  await waitFor(async () => page.run(`const rows = [...document.querySelectorAll(arguments[0])];
    return rows.length > 0 && rows.every((r) => r.querySelector('.badge').textContent.trim() === '已存在');`, [workspace.rows]),
  { what: 'the rows shown existing', timeout: 120000, interval: 250 });
  await sleep(1000);
  report('rerun (every file skipped)', await runBatch('rerun'), workspace.event);
}

function report(phase, r, event) {
  console.log(`${phase}: ${r.events} ${event} events in ${ms(r.eventSpan)} (${rate(r.events, r.eventSpan)}), `
    + `${r.frames} frames, longest frame gap ${ms(r.maxGap)}, page's thread busy at most ${ms(r.busy)} at a time; ${r.load}`);
  console.log(`${phase}: script time per delivery of events (handlers and the page's update; rows are updated `
    + `at the next frame): longest ${ms(r.scriptMax)}, ${ms(r.scriptTotal)} in all`);
  console.log(`${phase}: status then ${r.status}`);
  if (process.env.BENCH_GAPS) console.log(`${phase}: frame gaps over 100 ms [phase, ms, gap]: ${JSON.stringify(r.gaps)}`);
}
