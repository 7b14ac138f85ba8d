// Starts what an end-to-end test needs: a copy of the program in a fresh
// folder (it keeps its data beside itself), the stand-in speech service and
// WebKitWebDriver, and opens a WebDriver session whose browser is the program.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { WebDriver } from './webdriver.mjs';

export const PAGE_URL = 'tavro://app/index.html';
// A new document whose bridge is there and whose app is built (index.html
// shows a static copy of the header until then, whose buttons do nothing
// yet). The old document carries a mark, so a check that still runs in it
// does not count.
const PAGE_READY_SCRIPT =
  "return !window.__tavroLeft && Boolean(window.__tavro && document.getElementById('app')?.__vue_app__);";
export const appBinary = process.env.TAVRO_APP_BINARY;
export const standinBinary = process.env.TAVRO_STANDIN_BINARY;
export const outputDir = process.env.TAVRO_E2E_OUT ?? os.tmpdir();
// Only the private display of scripts/with-test-env.sh: on the user's desktop
// the windows would open there, and the program would meet the user's
// session bus (a running Tavro_TTS answers its single-instance check).
export const haveDisplay = Boolean(process.env.TAVRO_TEST_DISPLAY) && process.env.DISPLAY === process.env.TAVRO_TEST_DISPLAY;
export const noDisplay = 'no private display (run inside scripts/with-test-env.sh)';
// Why a test of the page against the stand-in cannot run here, or false.
export const standinPageSkip = !appBinary ? 'TAVRO_APP_BINARY is not set'
  : !haveDisplay ? noDisplay
  : !standinBinary || !fs.existsSync(standinBinary) ? 'the stand-in speech service is not built'
  : false;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Checks until `check` answers something truthy and answers that. The limit
// only keeps a broken run from hanging: a loaded machine may need all of it.
// With `progress` (answering a string that changes as long work advances,
// such as a batch's status and percent) the limit counts from its last
// change: a run of any length on a machine of any speed passes, and only one
// that stalls for the whole limit fails.
export async function waitFor(check, { timeout = 60000, interval = 50, what = 'condition', progress = null } = {}) {
  let end = Date.now() + timeout;
  let seen = progress ? await progress() : null;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (progress) {
      const now = await progress();
      if (now !== seen) {
        seen = now;
        end = Date.now() + timeout;
      }
    }
    if (Date.now() > end) {
      throw new Error(`timed out waiting for ${what}${progress ? ` (no progress for ${timeout} ms, at ${seen})` : ''}`);
    }
    await sleep(interval);
  }
}

function keepProgramLog(root, appDir) {
  const log = path.join(appDir, 'data', 'logs', 'tavro_tts.log');
  if (!fs.existsSync(log)) return;
  const suite = path.basename(process.argv[1] ?? 'e2e').replace(/\.(test\.)?mjs$/, '');
  const kept = path.join(outputDir, 'logs', `${suite}_${path.basename(root)}.log`);
  fs.mkdirSync(path.dirname(kept), { recursive: true });
  fs.copyFileSync(log, kept);
}

// A temporary folder holding a copy (not a link: the program resolves its
// own path) of the program, plus private XDG folders for WebKit's storage.
export function makeProgramFolder() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tavro-e2e-'));
  const program = path.join(root, 'app', 'tavro_tts');
  fs.mkdirSync(path.dirname(program));
  fs.copyFileSync(appBinary, program);
  fs.chmodSync(program, 0o755);
  const env = {
    ...process.env,
    XDG_DATA_HOME: path.join(root, 'xdg-data'),
    XDG_CACHE_HOME: path.join(root, 'xdg-cache'),
    XDG_CONFIG_HOME: path.join(root, 'xdg-config'),
    // The window takes its locale from the environment, and messages carry
    // the system's texts in it ("No such file or directory" in German is
    // "Datei oder Verzeichnis nicht gefunden"): the tests expect C's texts
    // whatever the user's locale is.
    LANG: 'C.UTF-8',
    LC_ALL: 'C.UTF-8',
  };
  delete env.LANGUAGE;
  // The program chooses how WebKit draws (without a graphics card: no
  // compositing); the test environment's override would hide that choice.
  delete env.WEBKIT_DISABLE_COMPOSITING_MODE;
  // llvmpipe's shader cache would be written by WebKit processes that
  // outlive the program by a moment
  env.MESA_SHADER_CACHE_DISABLE = 'true';
  return {
    root,
    program,
    appDir: path.dirname(program),
    env,
    // WebKit's helper processes outlive the program by a moment and still
    // write their caches: wait until no process started with this folder's
    // environment is left, then remove it.
    // The program's log stays beside the screenshots, as
    // <suite>_<folder>.log, so a failed run can still be read.
    remove() {
      waitUntilNoProcessUses(root);
      keepProgramLog(root, path.dirname(program));
      fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    },
  };
}

// Whether a process (other than this one) names `root` in its environment or
// command line: the program, its WebKit helpers and anything else started
// from a program folder.
function processesUsing(root) {
  const found = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    for (const file of ['environ', 'cmdline']) {
      let text;
      try {
        text = fs.readFileSync(`/proc/${pid}/${file}`, 'latin1');
      } catch {
        continue;  // gone, or not ours
      }
      if (text.includes(root)) {
        found.push(pid);
        break;
      }
    }
  }
  return found;
}

// Blocks (the callers clean up synchronously) until no process uses `root`,
// for at most a minute: a process that outlives that is left to the removal's
// own error.
function waitUntilNoProcessUses(root) {
  const pause = new Int32Array(new SharedArrayBuffer(4));
  const end = Date.now() + 60000;
  while (processesUsing(root).length > 0 && Date.now() < end) Atomics.wait(pause, 0, 0, 50);
}

// Makes GTK count two presses at one spot as a double click when they come
// within a minute (its default is 400 ms), so a test's double click is one
// however loaded the machine is. Written before the program starts.
export function longDoubleClickTime(folder) {
  const dir = path.join(folder.env.XDG_CONFIG_HOME, 'gtk-3.0');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'settings.ini'), '[Settings]\ngtk-double-click-time=60000\n');
}

// Whether process `pid` runs; one that ended and waits for its parent to
// reap it (a zombie) does not.
function isRunning(pid) {
  try {
    process.kill(pid, 0);
    return !/^\S+ \S+ Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/\(.*\)/s, 'x'));
  } catch {
    return false;
  }
}

// The process running a given executable file, or null.
export function findProgramPid(program) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try { if (fs.readlinkSync(`/proc/${entry}/exe`) === program) return Number(entry); } catch { /* gone or foreign */ }
  }
  return null;
}

// Memory of a process in KiB from the kernel's rollup: `pss`, the proportional
// set size (shared pages divided among the processes mapping them, so it moves
// when other programs start or stop), and `private`, the pages this process
// alone holds (its own heap and data, which is what grows when it keeps
// memory); null when the process is gone.
export function memoryKiB(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? NaN);
    const pss = field('Pss');
    const own = field('Private_Clean') + field('Private_Dirty');
    return Number.isNaN(pss) || Number.isNaN(own) ? null : { pss, private: own };
  } catch {
    return null;
  }
}

// Proportional set size in KiB of a process; null when the process is gone.
export function pssKiB(pid) {
  return memoryKiB(pid)?.pss ?? null;
}

// The processes whose parent is `pid` (WebKit's web and network processes
// are children of the program).
export function childPids(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(entry));
    } catch { /* gone */ }
  }
  return out;
}

export function startProcess(command, args, options = {}) {
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
  const output = { stdout: '', stderr: '' };
  child.stdout.on('data', (d) => { output.stdout += d; });
  child.stderr.on('data', (d) => { output.stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return { child, output, exited };
}

export async function stopProcess(proc, timeout = 5000) {
  if (proc.child.exitCode !== null || proc.child.signalCode !== null) return proc.exited;
  proc.child.kill('SIGTERM');
  // (an unreferenced timer: it must not keep the test's process alive once the race is decided)
  const result = await Promise.race([proc.exited, sleep(timeout, null, { ref: false })]);
  if (result) return result;
  proc.child.kill('SIGKILL');
  return proc.exited;
}

// The stand-in speech service on a free port with the given test hooks (its
// own data folder per start); null while it is not built. A given port and
// data folder start it again where an earlier start left off.
export async function startStandin(folder, args = [], { port: fixedPort, data: fixedData } = {}) {
  if (!standinBinary || !fs.existsSync(standinBinary)) return null;
  const data = fixedData ?? fs.mkdtempSync(path.join(folder.root, 'standin-'));
  fs.mkdirSync(data, { recursive: true });
  // Port 0: the service binds a free port itself and prints it, so no other
  // process can take the port between choosing and binding it.
  const proc = startProcess(standinBinary, ['--port', String(fixedPort ?? 0), '--data', data, '--quiet', ...args]);
  const port = await waitFor(() => {
    if (proc.child.exitCode !== null) throw new Error(`stand-in exited: ${proc.output.stderr}${proc.output.stdout}`);
    return Number(/^listening on http:\/\/127\.0\.0\.1:(\d+)$/m.exec(proc.output.stdout)?.[1] ?? 0);
  }, { what: 'the stand-in speech service' });
  return { proc, base: `http://127.0.0.1:${port}`, port, data, stop: () => stopProcess(proc) };
}

// The program's driver. Under load WebKitWebDriver can answer a navigation
// before the new document has replaced the old one, and a script run then
// meets a page without its bridge ("undefined is not an object (evaluating
// 'window.__tavro.invoke')"). So every navigation to the page waits here for
// the new document's bridge and app, and no test has to remember to.
class ProgramDriver extends WebDriver {
  async navigate(url) {
    // (on a document going away, or on none yet, there is nothing to mark)
    await this.execute('window.__tavroLeft = true;').catch(() => {});
    await super.navigate(url);
    if (url === PAGE_URL) await waitForPage(this);
  }
}

// Waits until the page's new document has its bridge and app. While the
// documents change over, a script may fail: that is "not yet".
async function waitForPage(driver) {
  let lastError = null;
  await waitFor(async () => {
    try {
      return await driver.execute(PAGE_READY_SCRIPT);
    } catch (e) {
      lastError = e;
      return false;
    }
  }, { what: 'the page bridge and app' }).catch((e) => {
    throw new Error(`${e.message}${lastError ? `; last: ${lastError.message}` : ''}`);
  });
}

// The TCP port a process listens on, from its sockets' inodes in
// /proc/net/tcp; null while it listens on none.
function listeningPort(pid) {
  const inodes = new Set();
  try {
    for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
      try {
        const inode = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`))?.[1];
        if (inode) inodes.add(inode);
      } catch { /* closed meanwhile */ }
    }
  } catch {
    return null;
  }
  for (const line of fs.readFileSync('/proc/net/tcp', 'utf8').split('\n').slice(1)) {
    // sl, local address, remote address, state (0A: listening), ..., inode
    const fields = line.trim().split(/\s+/);
    if (fields[3] === '0A' && inodes.has(fields[9])) return parseInt(fields[1].split(':')[1], 16);
  }
  return null;
}

// WebKitWebDriver on a port it picks itself (so no other process can take
// the port between choosing and binding it), then a session that starts the
// program with --automation and shows its page.
export async function openProgram(folder, { navigate = true } = {}) {
  const driverProc = startProcess('WebKitWebDriver', ['--port=0'], { env: folder.env });
  const port = await waitFor(() => {
    if (driverProc.child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${driverProc.output.stderr}`);
    return listeningPort(driverProc.child.pid);
  }, { what: 'WebKitWebDriver to listen' });
  const driver = new ProgramDriver(`http://127.0.0.1:${port}`);
  await waitFor(async () => {
    if (driverProc.child.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${driverProc.output.stderr}`);
    try { return (await driver.request('GET', '/status')).ready; } catch { return false; }
  }, { what: 'WebKitWebDriver' });
  await driver.newSession({
    'webkitgtk:browserOptions': { binary: folder.program, args: ['--automation'] },
  });
  await driver.setTimeouts({ script: 60000 });
  // the copy in appDir (folder.program may be a wrapper that runs it)
  const started = findProgramPid(path.join(folder.appDir, 'tavro_tts'));
  if (navigate) await driver.navigate(PAGE_URL);
  return {
    driver,
    // `ended`: the test itself ended the program (closed its window, killed it).
    async close({ ended = false } = {}) {
      // A program that ended by itself (a crash) shows only as failing
      // WebDriver calls: say so, with what it and WebKitWebDriver wrote.
      if (!ended && started !== null && !isRunning(started) && driver.sessionId) {
        console.error(`the program had ended before the test closed it; WebKitWebDriver's output: ${driverProc.output.stderr.slice(-4000)}`);
      }
      try { await driver.deleteSession(); } catch { /* the program may be gone already */ }
      // closing the session closes the window, which ends the program
      await waitFor(() => findProgramPid(folder.program) === null, { what: 'the program to end' }).catch(() => {});
      await stopProcess(driverProc);
    },
  };
}

// A fresh program folder, the stand-in started with `standinArgs`,
// `prepare(folder, service)` for what the program should find at its start,
// the program in its window, then `ready(opened)` whose answer joins the
// result. When a step fails, what was started is stopped again before the
// failure goes on (a test runner would wait for the processes otherwise).
export async function openProgramWithStandin({ standinArgs = [], prepare = () => {}, ready = () => ({}) } = {}) {
  const opened = { folder: makeProgramFolder() };
  try {
    opened.service = await startStandin(opened.folder, standinArgs);
    await prepare(opened.folder, opened.service);
    opened.program = await openProgram(opened.folder);
    return { ...opened, ...await ready(opened) };
  } catch (e) {
    await closeProgramWithStandin(opened);
    throw e;
  }
}

// Closes the program open now (after any restart), stops the stand-in and
// removes the folder.
export async function closeProgramWithStandin({ folder, service, program }) {
  await program?.close();
  await service?.stop();
  folder?.remove();
}
