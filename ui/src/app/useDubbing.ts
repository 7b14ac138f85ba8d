import { computed, onUnmounted, ref, shallowRef, type Ref, type UnwrapNestedRefs } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import {
  canSplit as canSplitRule,
  splitHint as splitHintRule,
  countChars,
  createTaskCounter,
  fileNameOfPath,
  isUnfinished,
  MANUAL_SOURCE,
  normalizeSpeed,
  restoredResumable,
  restoredText,
  runPhase,
  shownCounts,
  type BatchWithTasks,
  type TaskRow,
} from '../lib/dubbing'
import { foldEvents, type DubbingEvent, type DubbingState } from '../lib/dubbing_fold'
import { createFrameBatcher } from '../lib/frame_batcher'
import { clampConcurrency, optionalText } from '../lib/settings'
import { createStatus, type StatusClock } from '../lib/status'
import { useEvent } from './useEvent'
import { useTickers } from './useTickers'
import { injectServiceSettings } from './useServiceSettings'

interface DubbingContext {
  statusClock: StatusClock
  selectedVoiceId: Ref<string>
}

export type SynthMode = 'async' | 'sync'

// The workspace's state as a view receives it (refs unwrapped).
export type Dubbing = UnwrapNestedRefs<ReturnType<typeof useDubbing>>

// State and actions of the dubbing workspace, and its status line. It listens
// to the dubbing events while mounted and folds them into the state once per
// frame.
export function useDubbing(ctx: DubbingContext) {
  const { endpoints, concurrency } = injectServiceSettings()
  const { selectedVoiceId } = ctx
  const tickers = useTickers()
  const status = createStatus(ctx.statusClock)
  // Whether the split's seconds ticker must leave the line alone: a count
  // from the program's events (DubbingState.summaryCounted), or a line of
  // the import, which can run beside a split. Every other write clears it.
  let lineKept = false
  function say(text: string, kept = false): void {
    status.set(text)
    lineKept = kept
  }

  const ttsText = ref('')
  const sourceName = ref(MANUAL_SOURCE)
  const speed = ref('1.00')
  // Not stored: every start of the program begins in queued mode.
  const synthMode = ref<SynthMode>('async')
  const batchId = ref<string | null>(null)
  const tasks = shallowRef<readonly TaskRow[]>([])
  const mergedPath = ref<string | null>(null)
  const generating = ref(false)
  const queuedRun = ref(true)
  const resumable = ref(false)
  const pausing = ref(false)
  const forceStopping = ref(false)
  // 清除 asked for, waiting for the user's answer.
  const clearAsked = ref(false)
  const splitting = ref(false)
  const splitSeconds = ref(0)
  const importing = ref(false)
  const importSeconds = ref(0)
  const overallProgress = ref(0)

  // The buttons' rules and the actions' guards: one of each, read by both.
  const countTasks = createTaskCounter<TaskRow>()
  const phase = computed(() =>
    runPhase({ generating: generating.value, queuedRun: queuedRun.value, pausing: pausing.value }),
  )
  const counts = computed(() => shownCounts(countTasks(tasks.value), phase.value))
  const splitInputs = computed(() => ({
    generating: generating.value,
    splitting: splitting.value,
    text: ttsText.value,
    voiceId: selectedVoiceId.value,
  }))
  const canSplit = computed(() => canSplitRule(splitInputs.value))
  const splitHint = computed(() => splitHintRule(splitInputs.value))
  const canGenerate = computed(() => !generating.value && batchId.value !== null && counts.value.unfinished > 0)
  const canClear = computed(
    () => !generating.value && !splitting.value && (tasks.value.length > 0 || batchId.value !== null),
  )

  function snapshot(): DubbingState {
    return {
      batchId: batchId.value,
      tasks: tasks.value,
      mergedPath: mergedPath.value,
      overallProgress: overallProgress.value,
      summaryStatus: null,
      summaryCounted: false,
      generating: generating.value,
      queuedRun: queuedRun.value,
      pausing: pausing.value,
      forceStopping: forceStopping.value,
      mergeFailure: null,
      resumable: resumable.value,
    }
  }

  function commit(s: DubbingState): void {
    batchId.value = s.batchId
    tasks.value = s.tasks
    mergedPath.value = s.mergedPath
    overallProgress.value = s.overallProgress
    if (s.summaryStatus !== null) say(s.summaryStatus, s.summaryCounted)
    generating.value = s.generating
    pausing.value = s.pausing
    forceStopping.value = s.forceStopping
    resumable.value = s.resumable
  }

  const events = createFrameBatcher<DubbingEvent>((items) => commit(foldEvents(snapshot(), items)))

  const onEvent = (message: DubbingEvent) => events.push(message)
  useEvent('tts-progress', onEvent)
  useEvent('tts-done', onEvent)
  useEvent('prepare-progress', onEvent)
  onUnmounted(events.dispose)

  // Counts the batches made or cleared here, so a start-up restore that
  // answers after the user split a new text never brings an older batch back.
  let batchChanges = 0

  function dropBatch(): void {
    batchChanges += 1
    batchId.value = null
    tasks.value = []
    mergedPath.value = null
    overallProgress.value = 0
    resumable.value = false
  }

  async function importFile(): Promise<void> {
    if (generating.value || importing.value) return
    let stop: (() => void) | null = null
    try {
      const path = await call<string | null>('pick_text_file')
      if (path == null) return
      importing.value = true
      say('正在导入文件...', true)
      stop = tickers.start(importSeconds, (n) => {
        say(`正在导入文件... ${n}s`, true)
      })
      const text = await call<string>('import_text_file', { path })
      ttsText.value = text
      const name = fileNameOfPath(path) || '导入文件'
      sourceName.value = name
      say(`已导入：${name}（${countChars(text)} 字）`, true)
    } catch (e) {
      say(`导入失败：${errorText(e)}`, true)
    } finally {
      stop?.()
      importing.value = false
      importSeconds.value = 0
    }
  }

  function clearText(): void {
    if (generating.value) return
    ttsText.value = ''
    sourceName.value = MANUAL_SOURCE
  }

  async function split(): Promise<void> {
    if (!canSplit.value) return
    splitting.value = true
    dropBatch()
    say('正在拆分任务...')
    // The split's counted event lines ("已拆分 3/10") stay; the ticker
    // rewrites the others.
    const stop = tickers.start(splitSeconds, (n) => {
      if (!lineKept) say(`正在拆分任务... ${n}s`)
    })
    try {
      const n = Number(speed.value)
      const answer = await call<BatchWithTasks>('prepare_tasks', {
        text: ttsText.value,
        voiceId: selectedVoiceId.value,
        speed: Number.isNaN(n) ? 1 : n,
        sourceName: sourceName.value,
      })
      events.flush()
      batchId.value = answer.batch.id
      if (answer.tasks.length !== tasks.value.length) tasks.value = answer.tasks
      mergedPath.value = answer.batch.mergedPath ?? null
      overallProgress.value = 0
      say(`已创建 ${answer.tasks.length} 个任务（按句末标点拆分）`)
    } catch (e) {
      events.flush()
      say(`创建任务失败：${errorText(e)}`)
    } finally {
      stop()
      splitting.value = false
      splitSeconds.value = 0
    }
  }

  async function generate(): Promise<void> {
    if (!canGenerate.value || batchId.value === null) return
    const resume = resumable.value
    generating.value = true
    resumable.value = false
    pausing.value = false
    forceStopping.value = false
    if (!resume) {
      overallProgress.value = 0
      mergedPath.value = null
    }
    say(resume ? '继续批量合成...' : '开始批量合成...')
    const asyncMode = synthMode.value === 'async'
    queuedRun.value = asyncMode
    try {
      // Answers when the run has ended; "tts-done" has already told the rest.
      await call('start_generate', {
        batchId: batchId.value,
        endpoint: optionalText(endpoints.value.ttsEndpoint),
        asyncMode,
        concurrency: asyncMode ? clampConcurrency(concurrency.value) : null,
      })
      events.flush()
    } catch (e) {
      events.flush()
      say(`合成失败：${errorText(e)}`)
      generating.value = false
      resumable.value = tasks.value.some(isUnfinished)
    }
  }

  // Runs one of the run's actions; its failure shows as "<failure>：<reason>".
  async function act(failure: string, action: () => Promise<void>): Promise<void> {
    try {
      await action()
    } catch (e) {
      say(`${failure}：${errorText(e)}`)
    }
  }

  async function pause(): Promise<void> {
    if (!generating.value || pausing.value) return
    await act('暂停失败', async () => {
      await call('cancel_generate')
      events.flush()
      if (!generating.value) return
      pausing.value = true
      const k = counts.value.inFlight
      say(k > 0 ? `已暂停提交：等待 ${k} 个已提交任务完成...` : '已暂停提交：正在结束...')
    })
  }

  async function forceStop(): Promise<void> {
    if (!generating.value) return
    // Set before the call: the run's end can arrive before its answer.
    forceStopping.value = true
    await act('停止失败', async () => {
      try {
        await call('force_stop_generate')
      } catch (e) {
        forceStopping.value = false
        throw e
      }
      if (generating.value) say('正在强制停止...')
    })
  }

  // 清除 deletes every batch's audio on disk: it asks first (clearAsked
  // shows the question), and only the answer's confirmClear deletes.
  function askClear(): void {
    if (canClear.value) clearAsked.value = true
  }

  function cancelClear(): void {
    clearAsked.value = false
  }

  async function confirmClear(): Promise<void> {
    clearAsked.value = false
    if (!canClear.value) return
    await act('清除失败', async () => {
      await call('clear_batches')
      events.flush()
      dropBatch()
      pausing.value = false
      say('已清除任务')
    })
  }

  async function revealMerged(): Promise<void> {
    if (!mergedPath.value) return
    const path = mergedPath.value
    await act('打开失败', async () => {
      await call('reveal_in_explorer', { path })
    })
  }

  // Start-up: the newest batch comes back so an interrupted run can resume.
  async function restoreLatestBatch(): Promise<void> {
    const changesBefore = batchChanges
    let answer: BatchWithTasks | null
    try {
      answer = await call<BatchWithTasks | null>('list_latest_batch', {
        endpoint: optionalText(endpoints.value.ttsEndpoint),
      })
    } catch {
      return
    }
    if (!answer || batchChanges !== changesBefore) return
    events.flush()
    const { batch } = answer
    batchId.value = batch.id
    tasks.value = answer.tasks
    mergedPath.value = batch.mergedPath ?? null
    if (batch.voiceId) selectedVoiceId.value = batch.voiceId
    speed.value = normalizeSpeed(batch.speed)
    if (batch.sourceName) sourceName.value = batch.sourceName
    resumable.value = restoredResumable(batch, answer.tasks)
    say(restoredText(answer.tasks.length, resumable.value))
  }

  return {
    status: status.line,
    ttsText,
    sourceName,
    speed,
    synthMode,
    batchId,
    tasks,
    mergedPath,
    generating,
    resumable,
    pausing,
    splitting,
    splitSeconds,
    importing,
    importSeconds,
    overallProgress,
    // App's own ref, here so the workspace binds to one object
    selectedVoiceId,
    counts,
    phase,
    canSplit,
    splitHint,
    canGenerate,
    canClear,
    importFile,
    clearText,
    split,
    generate,
    pause,
    forceStop,
    clearAsked,
    askClear,
    cancelClear,
    confirmClear,
    revealMerged,
    restoreLatestBatch,
  }
}
