// Frame gaps and event arrivals inside the program's page, for the page
// benchmarks that drive the real window: an animation-frame loop keeps the
// longest gap (and every gap above 100 ms) per phase, a chain of timers the
// longest time the page's thread was busy, and the page's own event bridge
// counts one event's arrivals per phase and the script time the page spends
// on them.
import os from 'node:os';

// Installs the monitor in the page; arguments[0] is the event to count.
export const FRAME_GAP_MONITOR = `
  const m = window.__bench = { phase: 'idle', t0: performance.now(), last: performance.now(),
    maxGap: {}, frames: {}, gaps: [], events: {}, firstEvent: {}, lastEvent: {} };
  const frame = (t) => {
    const gap = t - m.last; m.last = t;
    m.maxGap[m.phase] = Math.max(m.maxGap[m.phase] || 0, gap);
    m.frames[m.phase] = (m.frames[m.phase] || 0) + 1;
    if (gap > 100) m.gaps.push([m.phase, Math.round(t - m.t0), Math.round(gap)]);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  // The page's own thread: a chain of short timers, whose longest delay is
  // the longest stretch the web process was busy. A frame gap much longer
  // than that was spent outside the page (the window's own process).
  m.busy = {};
  let tick = performance.now();
  const probe = () => {
    const now = performance.now();
    m.busy[m.phase] = Math.max(m.busy[m.phase] || 0, now - tick);
    tick = now;
    setTimeout(probe, 5);
  };
  setTimeout(probe, 5);
  // Script time per delivery (one call of the program bringing one or more
  // events): from its first event to the end of the page's update for it
  // (Vue patches the DOM in a microtask queued by the handlers, so a
  // microtask queued after them runs once that patch is done).
  m.script = {};
  const name = arguments[0], emit = window.__tavroEmit;
  let deliveryStart = null;
  window.__tavroEmit = (event, payload) => {
    if (event !== name) return emit(event, payload);
    const start = performance.now(), phase = m.phase;
    m.events[phase] = (m.events[phase] || 0) + 1;
    if (m.firstEvent[phase] === undefined) m.firstEvent[phase] = start;
    m.lastEvent[phase] = start;
    if (deliveryStart === null) {
      deliveryStart = start;
      Promise.resolve().then(() => {
        const s = m.script[phase] ||= { total: 0, max: 0 };
        const spent = performance.now() - deliveryStart;
        s.total += spent; s.max = Math.max(s.max, spent);
        deliveryStart = null;
      });
    }
    return emit(event, payload);
  };
  // Starts a phase from this moment; the gap before it counts for the old one.
  m.begin = (phase) => { const now = performance.now(); m.phase = phase; m.last = now; m.t0 = now; };`;

// Figures of one phase: frames, longest gap, events and their rate over the
// time between the first and the last event.
export const PHASE_FIGURES = `
  const m = window.__bench, p = arguments[0];
  const span = (m.lastEvent[p] ?? 0) - (m.firstEvent[p] ?? 0);
  return { frames: m.frames[p] || 0, maxGap: m.maxGap[p] || 0, events: m.events[p] || 0, eventSpan: span,
           scriptMax: m.script[p]?.max || 0, scriptTotal: m.script[p]?.total || 0, busy: m.busy[p] || 0,
           elapsed: performance.now() - m.t0, gaps: m.gaps.filter((g) => g[0] === p) };`;

export const ms = (n) => `${Math.round(n)} ms`;

export function rate(events, spanMs) {
  return spanMs > 0 ? `${((events / spanMs) * 1000).toFixed(0)}/s` : 'n/a';
}

// The machine's load and cores, printed beside the figures: other builds
// share this machine and their load shows in frame gaps.
export function machineLoad() {
  const [one, five, fifteen] = os.loadavg().map((x) => x.toFixed(2));
  return `load average ${one}, ${five}, ${fifteen} on ${os.cpus().length} cores`;
}
