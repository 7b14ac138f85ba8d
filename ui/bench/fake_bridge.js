// A stand-in for the program behind the page, for measuring and looking at the
// page alone in a plain WebKit browser: it answers the page's commands and
// emits the dubbing events with the program's own pacing. Controlled through
// window.__fake (set before the page loads).
(() => {
  const cfg = Object.assign(
    {
      voices: [
        { id: 'v_warm', name: '温柔女声' },
        { id: 'v_calm', name: '沉稳男声' },
      ],
      latestBatch: null,
      // Pacing of the task creation: 12 ms per row below 31 rows, else 8 ms
      // after every third row.
      prepareRealPacing: true,
      // Run speed: task steps emitted per millisecond tick group.
      stepMs: 4,
      concurrency: 5,
      hold: false,
      failSeqs: [],
      mediaBase: 'http://127.0.0.1:1/none',
    },
    window.__fake || {},
  )
  window.__fake = cfg
  const log = (cfg.log = [])
  const emitLog = (cfg.emitLog = [])
  let cancel = false
  let force = false
  let nextTaskId = 1
  let batch = null

  const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
  const emit = (name, payload) => {
    emitLog.push({ name, t: performance.now(), id: payload && payload.task ? payload.task.id : payload.taskId, status: payload && payload.status })
    window.__tavroEmit(name, JSON.stringify(payload))
  }
  const ok = (value) => ({ ok: true, value: value === undefined ? null : value })
  const err = (error) => ({ ok: false, error })

  function splitSentences(text) {
    const out = []
    let cur = ''
    for (const ch of text) {
      cur += ch
      if ('。！？!?；;\n'.includes(ch)) {
        if (cur.trim()) out.push(cur.trim())
        cur = ''
      }
    }
    if (cur.trim()) out.push(cur.trim())
    return out
  }

  async function prepare(args) {
    if (!String(args.voiceId || '').trim()) return err('请选择音色')
    const sentences = splitSentences(args.text)
    if (sentences.length === 0) return err('文本为空')
    const id = Array.from({ length: 32 }, () => '0123456789abcdef'[Math.floor(Math.random() * 16)]).join('')
    const sourceName = String(args.sourceName || '').trim() || '手动输入'
    const meta = { batchId: id, sourceName, voiceId: args.voiceId, speed: args.speed, total: sentences.length }
    emit('prepare-progress', { ...meta, phase: 'start', current: 0, task: null, message: `开始拆分，共 ${sentences.length} 句` })
    const tasks = []
    for (let i = 0; i < sentences.length; i++) {
      const task = {
        id: nextTaskId++, batchId: id, seq: i + 1, text: sentences[i], voiceId: args.voiceId, speed: args.speed,
        status: 'pending', audioPath: null, message: '待生成', asyncTaskId: null,
      }
      tasks.push(task)
      emit('prepare-progress', { ...meta, phase: 'task', current: i + 1, task, message: `已拆分 ${i + 1}/${sentences.length}` })
      if (cfg.prepareRealPacing) {
        if (sentences.length < 31) await sleep(12)
        else if ((i + 1) % 3 === 0) await sleep(8)
      } else if ((i + 1) % 200 === 0) await sleep(0)
    }
    emit('prepare-progress', { ...meta, phase: 'done', current: sentences.length, task: null, message: `已创建 ${sentences.length} 个任务（按句末标点拆分）` })
    batch = { batch: { id, sourceName, voiceId: args.voiceId, speed: args.speed, mergedPath: null, status: 'pending', taskCount: tasks.length }, tasks }
    return ok(batch)
  }

  async function generate(args) {
    cancel = false
    force = false
    if (!batch || batch.batch.id !== args.batchId) return err('批次不存在')
    const tasks = batch.tasks
    const total = tasks.length
    const asyncMode = args.asyncMode !== false
    const conc = asyncMode ? args.concurrency || cfg.concurrency : 1
    let done = tasks.filter((t) => t.status === 'done').length
    let failed = 0
    const progress = (t, status, message, taskProgress, audioPath = null) => {
      t.status = status
      t.message = message
      if (audioPath) t.audioPath = audioPath
      if (status === 'failed') failed++
      if (status === 'done') done++
      const overall = asyncMode ? (done / total) * 100 : ((done + failed) / total) * 100
      emit('tts-progress', { taskId: t.id, status, overallProgress: overall, currentIndex: t.seq, total, message, audioPath: status === 'done' ? t.audioPath : null, mergedPath: null, taskProgress })
    }
    const todo = tasks.filter((t) => t.status !== 'done')
    let next = 0
    const inflight = new Set()
    while (next < todo.length || inflight.size > 0) {
      if (force) break
      while (!cancel && inflight.size < conc && next < todo.length) {
        const t = todo[next++]
        inflight.add(t)
        t.step = 0
        progress(t, asyncMode ? 'queued' : 'processing', asyncMode ? '排队中' : '执行中', asyncMode ? 0 : 10)
      }
      if (cancel && inflight.size === 0) break
      await sleep(cfg.stepMs)
      if (cfg.hold) continue
      for (const t of [...inflight]) {
        t.step++
        if (t.step === 1) progress(t, 'processing', '执行中', 40)
        else if (t.step === 2) progress(t, 'processing', '执行中', 80)
        else {
          inflight.delete(t)
          if (cfg.failSeqs.includes(t.seq)) progress(t, 'failed', 'TTS 返回 500 Internal Server Error: 显存不足', null)
          else progress(t, 'done', '已完成', 100, `/data/tts_output/${batch.batch.id}/${String(t.seq).padStart(4, '0')}.wav`)
        }
      }
    }
    const all = tasks.every((t) => t.status === 'done')
    const mergedPath = all ? `/data/tts_output/${batch.batch.id}/merged.wav` : null
    batch.batch.mergedPath = mergedPath
    emit('tts-done', { processed: tasks.filter((t) => t.status === 'done').length, failed: tasks.filter((t) => t.status === 'failed').length, total, cancelled: !all && (cancel || force), mergedPath })
    return ok(null)
  }

  const commands = {
    'shell:media_base': () => ok(cfg.mediaBase),
    'shell:app_version': () => ok('0.1.11'),
    'shell:set_window_theme': () => ok(null),
    get_defaults: () => ok({ serviceBase: 'http://127.0.0.1:1203', ttsEndpoint: 'http://127.0.0.1:1203/tts', ttsDesignEndpoint: 'http://127.0.0.1:1203/tts/design', voicesEndpoint: 'http://127.0.0.1:1203/voices', asrEndpoint: 'http://127.0.0.1:1203/asr', asyncConcurrency: cfg.concurrency }),
    save_service_base: (a) => ok(a.base),
    save_async_concurrency: (a) => ok(a.concurrency),
    load_voices: () => ok(cfg.voices),
    list_latest_batch: () => ok(cfg.latestBatch),
    prepare_tasks: prepare,
    start_generate: generate,
    cancel_generate: () => ((cancel = true), ok(null)),
    force_stop_generate: () => ((cancel = true), (force = true), ok(null)),
    clear_batches: () => ((batch = null), ok(null)),
    pick_text_file: () => ok(null),
    pick_save_path: () => ok(null),
    reveal_in_explorer: () => ok(null),
  }

  window.webkit = {
    messageHandlers: {
      tavro: {
        async postMessage(msg) {
          log.push(msg.cmd)
          const fn = commands[msg.cmd]
          if (!fn) return err(`Command ${msg.cmd} not found`)
          return await fn(msg.args || {})
        },
      },
    },
  }
  window.__TAVRO_SHELL__ = { mediaBase: cfg.mediaBase }
})()
