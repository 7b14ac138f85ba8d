// The page's only way to the program: named commands through WebKit's script
// message handler "tavro" (answered with an {ok, value|error} envelope) and
// named events the program pushes through window.__tavroEmit (listed with
// their payloads in events.ts).

import type { EventHandler, EventName } from './events'

export type Unlisten = () => void

type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown }

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>
}

interface TavroWindow {
  webkit?: { messageHandlers?: { tavro?: MessageHandler } }
  __tavroEmit?: (name: string, payloadText: string) => void
  __tavro?: { invoke: typeof invoke; listen: <E extends EventName>(name: E, handler: EventHandler<E>) => Promise<Unlisten> }
  __TAVRO_SHELL__?: { mediaBase?: string }
}

const win = window as unknown as TavroWindow

// Errors reach callers as the bare text the program sent, so "保存失败：{e}"
// shows exactly that text and never "Error: …".
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e
  if (e instanceof Error) return e.message
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message)
  return String(e)
}

function isEnvelope(reply: unknown): reply is Envelope {
  return !!reply && typeof reply === 'object' && 'ok' in reply
}

export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = win.webkit?.messageHandlers?.tavro
  if (!handler) throw `no program bridge for ${cmd}`
  let reply: unknown
  try {
    // Sent as JSON text: WebKit copies an object between the processes value
    // by value, which held the page's thread for 130 ms for the 5,000 rows of
    // a recognition batch (a few ms as text).
    reply = await handler.postMessage(JSON.stringify({ cmd, args }))
  } catch (e) {
    throw errorText(e)
  }
  // The program sends the envelope as JSON text (far quicker to hand over
  // than an object for long task lists).
  if (typeof reply === 'string') {
    try {
      reply = JSON.parse(reply)
    } catch {
      throw 'invalid answer'
    }
  }
  if (!isEnvelope(reply)) return reply as T
  if (reply.ok) return reply.value as T
  throw errorText(reply.error)
}

// The program's payload is handed on as it came: events.ts says what each
// event carries, and the C++ test keeps its names in step with the program.
type AnyHandler = (message: { event: string; payload: unknown }) => void
const handlers = new Map<string, Set<AnyHandler>>()

function emit(name: string, payloadText: string): void {
  const set = handlers.get(name)
  if (!set || set.size === 0) return
  let payload: unknown
  try {
    payload = JSON.parse(payloadText)
  } catch {
    payload = payloadText
  }
  // A snapshot, so a handler that unlistens while running does not skip others.
  for (const handler of [...set]) {
    try {
      handler({ event: name, payload })
    } catch (e) {
      console.error(`handler of ${name} failed`, e)
    }
  }
}

// Subscribes at once: an event the program sends after this returns reaches the handler.
export function listen<E extends EventName>(name: E, handler: EventHandler<E>): Unlisten {
  let set = handlers.get(name)
  if (!set) {
    set = new Set()
    handlers.set(name, set)
  }
  const h = handler as AnyHandler
  set.add(h)
  return () => {
    handlers.get(name)?.delete(h)
  }
}

let mediaBase = win.__TAVRO_SHELL__?.mediaBase ?? ''

// The shell injects the media base at document start; asking for it is the
// fallback for a page loaded without that script.
export async function initBridge(): Promise<void> {
  if (mediaBase) return
  try {
    mediaBase = await invoke<string>('shell:media_base')
  } catch {
    // No media route: playback fails later with its own message.
  }
}

// URL of a local file on the program's loopback media route; the web view
// cannot play audio from the custom scheme or file://.
export function fileUrl(path: string): string {
  const base = mediaBase || win.__TAVRO_SHELL__?.mediaBase || ''
  return `${base.replace(/\/+$/, '')}/file?path=${encodeURIComponent(path)}`
}

// Why the media route refused a file: the text of its answer, '' when it
// served the file, gave no reason or could not be reached.
export async function mediaRefusal(path: string): Promise<string> {
  try {
    const answer = await fetch(fileUrl(path))
    if (answer.ok) {
      // served: the file itself is not wanted here
      void answer.body?.cancel()
      return ''
    }
    return (await answer.text()).trim()
  } catch {
    return ''
  }
}

win.__tavroEmit = emit
// For scripts that drive the window from outside: they wait for the
// subscription, as they did when it was asynchronous.
win.__tavro = { invoke, listen: async (name, handler) => listen(name, handler) }
