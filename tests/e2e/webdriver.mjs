// A tiny W3C WebDriver client over plain HTTP (fetch), enough to drive the
// program through WebKitWebDriver.

export class WebDriverError extends Error {
  constructor(status, body) {
    super(`WebDriver ${status}: ${body?.value?.error ?? ''} ${body?.value?.message ?? JSON.stringify(body)}`);
    this.status = status;
    this.body = body;
  }
}

export class WebDriver {
  constructor(baseUrl) {
    this.baseUrl = baseUrl;
    this.sessionId = null;
  }

  async request(method, path, body) {
    const response = await fetch(this.baseUrl + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let json = null;
    try { json = JSON.parse(text); } catch { json = { value: text }; }
    if (!response.ok) throw new WebDriverError(response.status, json);
    return json.value;
  }

  session(path) {
    return `/session/${this.sessionId}${path}`;
  }

  async newSession(capabilities) {
    const value = await this.request('POST', '/session', { capabilities: { alwaysMatch: capabilities } });
    this.sessionId = value.sessionId;
    return value;
  }

  async deleteSession() {
    if (!this.sessionId) return;
    try { await this.request('DELETE', this.session('')); } finally { this.sessionId = null; }
  }

  navigate(url) { return this.request('POST', this.session('/url'), { url }); }
  currentUrl() { return this.request('GET', this.session('/url')); }
  title() { return this.request('GET', this.session('/title')); }
  setTimeouts(timeouts) { return this.request('POST', this.session('/timeouts'), timeouts); }
  // base64 PNG. Without compositing (the program's mode when there is no
  // graphics card) WebKit takes the picture at the page's next paint, and an
  // idle page never paints: an invisible pixel keeps moving until it is taken.
  async screenshot() {
    await this.execute(REPAINT_START);
    try {
      return await this.request('GET', this.session('/screenshot'));
    } finally {
      await this.execute(REPAINT_STOP).catch(() => {});
    }
  }

  // W3C input actions (a pointer drag, for example); released after each use.
  async performActions(actions) {
    try {
      await this.request('POST', this.session('/actions'), { actions });
    } finally {
      await this.request('DELETE', this.session('/actions')).catch(() => {});
    }
  }

  // The user prompt (alert, confirm) WebKit shows, as WebDriver reaches it.
  alertText() { return this.request('GET', this.session('/alert/text')); }
  acceptAlert() { return this.request('POST', this.session('/alert/accept'), {}); }
  dismissAlert() { return this.request('POST', this.session('/alert/dismiss'), {}); }

  // `script` is a function body; `arguments` holds `args`.
  execute(script, args = []) {
    return this.request('POST', this.session('/execute/sync'), { script, args });
  }
  // The last element of `arguments` is the callback that ends the script.
  executeAsync(script, args = []) {
    return this.request('POST', this.session('/execute/async'), { script, args });
  }
}

const REPAINT_START = `
  if (!window.__wdRepaint) {
    const dot = document.createElement('div');
    dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0;pointer-events:none';
    window.__wdRepaint = { dot, timer: setInterval(() => { if (dot.isConnected) dot.remove(); else document.body.appendChild(dot); }, 40) };
  }`;
const REPAINT_STOP = `
  const r = window.__wdRepaint;
  if (r) { clearInterval(r.timer); r.dot.remove(); delete window.__wdRepaint; }`;

// The script that runs window.__tavro.invoke and reports the outcome as
// {ok, value} / {ok:false, error} (the error exactly as the page receives it).
export const INVOKE_SCRIPT = `
  const [cmd, args, done] = arguments;
  window.__tavro.invoke(cmd, args).then(
    (value) => done({ ok: true, value }),
    (error) => done({ ok: false, error, type: typeof error }));`;
