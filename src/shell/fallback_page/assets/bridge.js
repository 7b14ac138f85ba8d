// The page side of the command bridge, for the built-in page: the same
// window.__tavro = {invoke, listen} that the full page's bridge module sets.
const handlers = new Map();

window.__tavroEmit = (name, payloadText) => {
  const set = handlers.get(name);
  if (!set) return;
  let payload = null;
  try { payload = JSON.parse(payloadText); } catch { /* not JSON: deliver null */ }
  for (const handler of [...set]) {
    try { handler({ event: name, payload }); } catch (e) { console.error(e); }
  }
};

async function invoke(cmd, args = {}) {
  const reply = await window.webkit.messageHandlers.tavro.postMessage({ cmd, args });
  let envelope = reply;
  // the program sends the envelope as JSON text
  if (typeof reply === 'string') {
    try { envelope = JSON.parse(reply); } catch { throw 'invalid answer'; }
  }
  if (envelope && envelope.ok) return envelope.value;
  throw envelope ? envelope.error : 'no answer';
}

function listen(name, handler) {
  if (!handlers.has(name)) handlers.set(name, new Set());
  handlers.get(name).add(handler);
  return Promise.resolve(() => handlers.get(name)?.delete(handler));
}

window.__tavro = { invoke, listen };

invoke('shell:app_version').then(
  (v) => { document.getElementById('version').textContent = v; },
  (e) => { document.getElementById('version').textContent = String(e); });
