// Page benchmark: a 10,000-sentence text split and run in WebKitGTK, with the
// stand-in bridge emitting the program's events at the program's pacing.
// Prints: time from "拆分" to the last row shown, the longest main-thread
// stall (gap between animation frames) while rows arrive and while a run
// updates them, and how far rows lag behind their events.
//
// This is the page alone in MiniBrowser, whose drawing mode follows
// WEBKIT_DISABLE_COMPOSITING_MODE; the figures in the program's own window
// come from bench/page_in_window_bench.mjs. The stand-in's run is much
// faster than the real service, so it shows the page under a high event rate.
//
// Needs ui/dist (npm run build), Xvfb and WebKitWebDriver (webkit2gtk-driver).
// Run: node bench/page_bench.mjs [sentences]

import { spawn } from 'node:child_process'
import { createServer } from 'node:net'
import { serve } from './serve.mjs'

const SENTENCES = Number(process.argv[2] || 10000)
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser'

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

function freePort() {
  return new Promise((resolve) => {
    const s = createServer()
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

async function wd(base, method, path, body) {
  const r = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body ? JSON.stringify(body) : undefined,
  })
  const j = await r.json()
  if (j.value && j.value.error) throw new Error(`${path}: ${j.value.error} ${j.value.message}`)
  return j.value
}

const children = []
function start(cmd, args, env) {
  const child = spawn(cmd, args, { env: { ...process.env, ...env }, stdio: 'ignore' })
  children.push(child)
  return child
}
function stopChildren() {
  for (const c of children.reverse()) if (c.exitCode === null) c.kill('SIGTERM')
}

async function main() {
  const env = { NO_AT_BRIDGE: '1' }
  if (!process.env.DISPLAY) {
    const display = `:${90 + Math.floor(Math.random() * 100)}`
    start('Xvfb', [display, '-screen', '0', '1400x900x24'])
    env.DISPLAY = display
    await sleep(800)
  }
  const wdPort = await freePort()
  start('WebKitWebDriver', [`--port=${wdPort}`], env)
  const base = `http://127.0.0.1:${wdPort}`
  for (let i = 0; i < 50; i++) {
    try {
      await wd(base, 'GET', '/status')
      break
    } catch {
      await sleep(100)
    }
  }
  const server = await serve()
  const { sessionId } = await wd(base, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } },
  })
  const s = (method, path, body) => wd(base, method, `/session/${sessionId}${path}`, body)
  const exec = (script, args = []) => s('POST', '/execute/sync', { script, args })
  try {
    await s('POST', '/window/rect', { width: 1280, height: 860 })
    const fake = encodeURIComponent(JSON.stringify({ prepareRealPacing: true, stepMs: 4, concurrency: 10 }))
    await s('POST', '/url', { url: `http://127.0.0.1:${server.address().port}/?fake=${fake}` })
    await sleep(1000)

    if (process.env.BENCH_CSS) await exec(`const st = document.createElement('style'); st.textContent = arguments[0]; document.head.appendChild(st)`, [process.env.BENCH_CSS])
    // Frame gaps, and the first frame at which the count cells showed each
    // row and each "done" (rows out of view are not built, so the counts are
    // what shows a row has arrived).
    await exec(`
      const m = window.__bench = { phase: 'idle', maxGap: {}, rowSeen: [], doneSeen: [], last: performance.now(), dirty: false };
      const values = () => [...document.querySelectorAll('.counts .count-value')].map((e) => Number(e.textContent));
      m.gaps = []; const frame = (t) => { const gap = t - m.last; m.last = t; m.maxGap[m.phase] = Math.max(m.maxGap[m.phase] || 0, gap); if (gap > 100) m.gaps.push([m.phase, Math.round(t - (m.t0 || 0)), Math.round(gap)]);
        if (m.dirty) { m.dirty = false; const [total, , done] = values();
          while (m.rowSeen.length < total) m.rowSeen.push(t);
          while (m.doneSeen.length < done) m.doneSeen.push(t); }
        requestAnimationFrame(frame) };
      requestAnimationFrame(frame);
      new MutationObserver(() => { m.dirty = true }).observe(document.querySelector('.counts'), { subtree: true, childList: true, characterData: true });
    `)

    // Baseline: frame gaps of the idle page show what the machine itself adds.
    await sleep(3000)
    const idleGap = await exec(`return window.__bench.maxGap.idle || 0`)

    const text = Array.from({ length: SENTENCES }, (_, i) => `这是第${i + 1}句用于测试的配音文本。`).join('')
    const split = await exec(
      `const t = document.querySelector('textarea'); t.value = arguments[0]; t.dispatchEvent(new Event('input'));
       const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === '拆分');
       window.__bench.phase = 'split'; window.__bench.last = performance.now();
       window.__bench.t0 = performance.now(); b.click(); return window.__bench.t0`,
      [text],
    )
    void split
    for (;;) {
      await sleep(Number(process.env.BENCH_POLL_MS || 250))
      const st = await exec(`return document.querySelector('.summary-status').textContent`)
      if (st.startsWith('已创建') && st.includes('按句末标点拆分')) break
      if (st.startsWith('创建任务失败')) throw new Error(st)
    }
    await sleep(300)
    const splitStats = await exec(`
      const m = window.__bench; const log = window.__fake.emitLog.filter((e) => e.name === 'prepare-progress' && e.id != null);
      let lastRow = 0, maxLag = 0;
      for (let i = 0; i < log.length; i++) { const seen = m.rowSeen[i]; if (seen === undefined) return { missing: log[i].id };
        lastRow = Math.max(lastRow, seen); maxLag = Math.max(maxLag, seen - log[i].t) }
      const lastEvent = log[log.length - 1].t;
      return { rows: log.length, toLastRow: lastRow - m.t0, eventsSpan: lastEvent - m.t0, maxLag, maxGap: m.maxGap.split }`)

    await exec(`window.__bench.phase = 'run'; window.__bench.last = performance.now(); window.__bench.t1 = performance.now();
      [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === '生成').click()`)
    for (;;) {
      await sleep(500)
      const st = await exec(`return document.querySelector('.summary-status').textContent`)
      if (st.startsWith('全部完成并已合并') || st.startsWith('批量结束') || st.startsWith('合成失败')) break
    }
    await sleep(300)
    const runStats = await exec(`
      const m = window.__bench; const log = window.__fake.emitLog.filter((e) => e.name === 'tts-progress' && e.t >= m.t1);
      const doneTimes = window.__fake.emitLog.filter((e) => e.name === 'tts-progress' && e.t >= m.t1 && e.status === 'done').map((e) => e.t);
      let maxLag = 0, missing = 0;
      for (let i = 0; i < doneTimes.length; i++) { const seen = m.doneSeen[i]; if (seen === undefined) { missing++; continue } maxLag = Math.max(maxLag, seen - doneTimes[i]) }
      return { events: log.length, runMs: log[log.length - 1].t - m.t1, maxLag, missing, maxGap: m.maxGap.run,
               status: document.querySelector('.summary-status').textContent }`)

    const f = (n) => `${n.toFixed(0)} ms`
    console.log(`sentences: ${SENTENCES}`)
    console.log(`idle page: longest frame gap ${f(idleGap)} (what the machine adds)`)
    console.log(`split: ${splitStats.rows} rows; last event after ${f(splitStats.eventsSpan)}, last row shown after ${f(splitStats.toLastRow)}`)
    console.log(`split: longest frame gap ${f(splitStats.maxGap)}, worst row lag behind its event ${f(splitStats.maxLag)}`)
    console.log(`run: ${runStats.events} progress events in ${f(runStats.runMs)} (${((runStats.events / runStats.runMs) * 1000).toFixed(0)}/s)`)
    console.log(`run: longest frame gap ${f(runStats.maxGap)}, worst "done" lag behind its event ${f(runStats.maxLag)}, rows never seen done: ${runStats.missing}`)
    console.log(`run: final status ${runStats.status}`)
    if (process.env.BENCH_GAPS) console.log(JSON.stringify(await exec('return window.__bench.gaps')))
  } finally {
    await s('DELETE', '').catch(() => {})
    server.close()
    stopChildren()
  }
}

main().catch((e) => {
  console.error(e)
  stopChildren()
  process.exit(1)
})
