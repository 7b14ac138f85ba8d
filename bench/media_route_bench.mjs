// Figures for the media route under slow readers (prints them; asserts nothing).
// Eight clients ask the running program for `Range: bytes=i-` of a 300 MiB
// file in data/tts_output and read about 100 KB/s each; the file is then cut
// to 4 KB in place (what another program does to a file the user picked),
// the clients read on, then drain what is left at full speed. Printed: the
// program's RssAnon idle, while the clients read, after the cut and once the
// clients are gone; whether the program still runs; how each answer ended.
// Then one plain GET and one Range request of the whole file, read at full
// speed, for the peak RssAnon of each.
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts scripts/with-test-env.sh node bench/media_route_bench.mjs
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { findProgramPid, makeProgramFolder, openProgram, waitFor } from '../tests/e2e/harness.mjs';

const FILE_BYTES = 300 * 1024 * 1024;
const CLIENTS = 8;
const RATE = 100 * 1024;  // bytes per second per slow client
const READ_BEFORE_CUT_MS = 8000;
const READ_AFTER_CUT_MS = 4000;

function rssAnonMb(pid) {
  try {
    const kb = Number(/^RssAnon:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    return kb / 1024;
  } catch {
    return null;  // gone
  }
}

// Samples RssAnon every 100 ms until stopped; the peak of what it saw.
function watchPeak(pid) {
  let peak = rssAnonMb(pid) ?? 0;
  const timer = setInterval(() => { peak = Math.max(peak, rssAnonMb(pid) ?? 0); }, 100);
  return { stop() { clearInterval(timer); return peak; } };
}

// One raw HTTP/1.1 request whose body is read at `rate` bytes per second
// (Infinity: as fast as it comes). `fast()` lifts the limit.
function request(base, file, { range, rate = Infinity } = {}) {
  const url = new URL(`${base}/file`);
  url.searchParams.set('path', file);
  const socket = net.connect(Number(url.port), url.hostname);
  const state = { status: null, bytes: 0, ended: null, rate };
  let head = Buffer.alloc(0);
  let headDone = false;
  socket.on('connect', () => {
    socket.write(`GET ${url.pathname}${url.search} HTTP/1.1\r\nHost: ${url.host}\r\n` +
                 (range ? `Range: ${range}\r\n` : '') + 'Connection: close\r\n\r\n');
  });
  socket.on('data', (chunk) => {
    if (!headDone) {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      headDone = true;
      state.status = head.subarray(0, head.indexOf('\r\n')).toString('latin1');
      chunk = head.subarray(end + 4);
    }
    state.bytes += chunk.length;
    if (Number.isFinite(state.rate)) {
      socket.pause();
      setTimeout(() => socket.resume(), (chunk.length / state.rate) * 1000);
    }
  });
  const done = new Promise((resolve) => {
    socket.on('end', () => { state.ended ??= 'end'; });
    socket.on('error', (e) => { state.ended ??= `error ${e.code}`; });
    socket.on('close', () => { state.ended ??= 'close'; resolve(state); });
  });
  return {
    state,
    done,
    fast() { state.rate = Infinity; socket.resume(); },
    destroy() { socket.destroy(); },
  };
}

function writeBigFile(file) {
  const block = Buffer.alloc(1024 * 1024);
  for (let i = 0; i < block.length; i++) block[i] = (i * 7919) & 0xff;
  const fd = fs.openSync(file, 'w');
  for (let written = 0; written < FILE_BYTES; written += block.length) fs.writeSync(fd, block);
  fs.closeSync(fd);
}

const mb = (v) => (v === null ? 'gone' : `${v.toFixed(1)} MB`);

const folder = makeProgramFolder();
const program = await openProgram(folder);
try {
  const pid = await waitFor(() => findProgramPid(folder.program), { what: 'the program process' });
  const base = await waitFor(() => program.driver.execute('return window.__TAVRO_SHELL__.mediaBase;'), { what: 'the media base' });
  const file = path.join(folder.appDir, 'data', 'tts_output', 'bench', 'merged.wav');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  writeBigFile(file);
  await sleep(1000);

  const idle = rssAnonMb(pid);
  console.log(`idle RssAnon: ${mb(idle)}`);
  const watch = watchPeak(pid);
  const clients = Array.from({ length: CLIENTS }, (_, i) => request(base, file, { range: `bytes=${i}-`, rate: RATE }));
  await sleep(READ_BEFORE_CUT_MS);
  console.log(`${CLIENTS} slow Range readers after ${READ_BEFORE_CUT_MS / 1000} s: RssAnon ${mb(rssAnonMb(pid))}, ` +
              `read ${clients.map((c) => c.state.bytes).reduce((a, b) => a + b, 0)} bytes in all`);
  fs.truncateSync(file, 4096);
  await sleep(READ_AFTER_CUT_MS);
  console.log(`${READ_AFTER_CUT_MS / 1000} s after the cut to 4 KB: RssAnon ${mb(rssAnonMb(pid))}`);
  for (const c of clients) c.fast();
  const ended = await Promise.race([Promise.all(clients.map((c) => c.done)), sleep(30000, null)]);
  if (!ended) for (const c of clients) c.destroy();
  await sleep(2000);
  const peak = watch.stop();
  const alive = findProgramPid(folder.program) === pid;
  console.log(`program ${alive ? 'still runs' : 'is gone'}; RssAnon 2 s after the clients: ${mb(rssAnonMb(pid))}, ` +
              `peak ${mb(peak)} (growth ${(peak - idle).toFixed(1)} MB)`);
  for (const [i, c] of clients.entries())
    console.log(`  reader ${i}: ${c.state.status ?? 'no answer'}, ${c.state.bytes} bytes, ${c.state.ended ?? 'cut off after 30 s'}`);

  if (alive) {
    writeBigFile(file);
    for (const [what, range] of [['plain GET', undefined], ['Range bytes=0-', 'bytes=0-']]) {
      const before = rssAnonMb(pid);
      const one = watchPeak(pid);
      const started = performance.now();
      const r = request(base, file, { range });
      await r.done;
      const seconds = (performance.now() - started) / 1000;
      console.log(`${what} of 300 MiB at full speed: ${r.state.status}, ${r.state.bytes} bytes in ${seconds.toFixed(1)} s ` +
                  `(${(r.state.bytes / 1048576 / seconds).toFixed(0)} MiB/s), RssAnon ${mb(before)} -> peak ${mb(one.stop())}`);
    }
  }
} finally {
  await program.close();
  folder.remove();
}
