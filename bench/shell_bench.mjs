// Figures for the window shell (prints them; asserts nothing):
//   - exec of the program to the page's first paint,
//   - memory (PSS summed over the program and its WebKit processes) idle and
//     after 10,000 "tts-progress" events,
//   - events delivered per second into the page, and whether any were lost
//     or reordered.
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts scripts/with-test-env.sh node bench/shell_bench.mjs
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { PAGE_URL, findProgramPid, makeProgramFolder, openProgram, waitFor } from '../tests/e2e/harness.mjs';

const EVENTS = 10000;

function processStartEpochMs(pid) {
  // field 22 of /proc/<pid>/stat: start time in clock ticks after boot
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const ticks = Number(fields[19]);
  const btime = Number(/^btime (\d+)$/m.exec(fs.readFileSync('/proc/stat', 'utf8'))[1]);
  return btime * 1000 + (ticks * 1000) / 100;  // USER_HZ is 100 on Linux
}

function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch { /* gone */ }
  }
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

function pssMb(pid) {
  let kb = 0;
  for (const p of descendants(pid)) {
    try { kb += Number(/^Pss:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))[1]); } catch { /* gone */ }
  }
  return kb / 1024;
}

const folder = makeProgramFolder();
const program = await openProgram(folder, { navigate: false });
const { driver } = program;
try {
  const pid = await waitFor(() => findProgramPid(folder.program), { what: 'the program process' });
  const execAt = processStartEpochMs(pid);
  const navigateAt = Date.now();
  await driver.navigate(PAGE_URL);
  await waitFor(() => driver.execute('return Boolean(window.__tavro);'), { what: 'the page bridge' });
  const paint = await waitFor(() => driver.execute(`
    const entry = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')
      ?? performance.getEntriesByType('paint')[0];
    return entry ? performance.timeOrigin + entry.startTime : null;`), { what: 'a paint entry' });

  await sleep(2000);
  const idle = pssMb(pid);

  const result = await driver.executeAsync(`
    const [count, done] = arguments;
    let received = 0, ordered = true, next = 0;
    window.__tavro.listen('tts-progress', (e) => {
      if (e.payload.currentIndex !== next) ordered = false;
      next = e.payload.currentIndex + 1;
      received++;
    }).then((unlisten) => {
      const start = performance.now();
      window.__tavro.invoke('shell:test_emit_events', { count }).then(() => {
        const ms = performance.now() - start;
        unlisten();
        done({ received, ordered, ms });
      }, (error) => done({ error }));
    });`, [EVENTS]);
  await sleep(1000);
  const after = pssMb(pid);

  console.log(`processes (program + WebKit): ${descendants(pid).length}, cpus: ${os.cpus().length}`);
  console.log(`exec -> first paint (under WebKitWebDriver, includes the driver's start-up): ${(paint - execAt).toFixed(0)} ms`);
  console.log(`navigate -> first paint: ${(paint - navigateAt).toFixed(0)} ms`);
  console.log(`PSS idle: ${idle.toFixed(1)} MB`);
  if (result.error) {
    console.log(`events: failed: ${result.error}`);
  } else {
    console.log(`events: ${result.received}/${EVENTS} delivered, ${result.ordered ? 'in order' : 'OUT OF ORDER'}, ` +
      `${result.ms.toFixed(0)} ms, ${((result.received / result.ms) * 1000).toFixed(0)} events/s`);
  }
  console.log(`PSS after ${EVENTS} events: ${after.toFixed(1)} MB`);
} finally {
  await program.close();
  folder.remove();
}
