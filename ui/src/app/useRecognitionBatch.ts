import { onUnmounted, ref, type Ref } from 'vue'
import { errorText, listen, type Unlisten } from '../bridge'
import type { PageEvents } from '../events'
import { createFrameBatcher } from '../lib/frame_batcher'
import type { RecognitionProgressEvent } from '../lib/recognition'

type DoneEvent = 'subtitle-done' | 'ocr-done'

interface BatchEvents<Row, Done extends DoneEvent> {
  progressEvent: 'subtitle-progress' | 'ocr-progress'
  doneEvent: Done
  // Applies one frame's progress events to the rows.
  applyProgress: (rows: Row[], events: RecognitionProgressEvent[]) => void
  // After the subscriptions have ended.
  onDone: (done: PageEvents[Done]) => void
}

// The half the two recognition workspaces share: the folders, the rows, the
// run's flags and its progress line, and the run's events. Those are
// subscribed when a run starts, applied once per frame (a skipped file takes
// well under a millisecond, far faster than the window draws), and ended by
// the done event, the start's rejection or the unmount of the component.
export function useRecognitionBatch<Row, Done extends DoneEvent>(events: BatchEvents<Row, Done>) {
  const folders = ref<string[]>([])
  const files = ref([]) as Ref<Row[]>
  const scanning = ref(false)
  const running = ref(false)
  const cancelling = ref(false)
  const overallProgress = ref(0)
  const statusText = ref('就绪')
  let unlistens: Unlisten[] = []

  const progressEvents = createFrameBatcher<RecognitionProgressEvent>((items) => events.applyProgress(files.value, items))

  // The events received so far are applied before the subscriptions end.
  function stopListeners(): void {
    progressEvents.flush()
    for (const unlisten of unlistens) unlisten()
    unlistens = []
  }

  // The subscriptions of a run still going end with the page.
  onUnmounted(stopListeners)

  // Marks the run started and subscribes to its events.
  function beginRun(): void {
    running.value = true
    cancelling.value = false
    overallProgress.value = 0
    statusText.value = '开始识别...'
    stopListeners()
    unlistens.push(listen(events.progressEvent, (m) => progressEvents.push(m.payload)))
    unlistens.push(
      listen(events.doneEvent, (m) => {
        stopListeners()
        events.onDone(m.payload)
      }),
    )
  }

  // A folder the user picked, unless none was picked or it is listed already.
  function addFolder(folder: string | null): boolean {
    if (folder == null || folders.value.includes(folder)) return false
    folders.value.push(folder)
    return true
  }

  // Lists the folders' files through `list` while `scanning` shows; its rows
  // replace the table's and `found` words the status line. A failure goes
  // to `fail`, before the scan is shown ended.
  async function scanFolders(
    list: (folders: string[]) => Promise<Row[]>,
    found: (count: number) => string,
    fail: (e: unknown) => void,
  ): Promise<void> {
    scanning.value = true
    try {
      const rows = await list(folders.value)
      files.value = rows
      statusText.value = found(rows.length)
    } catch (e) {
      fail(e)
    } finally {
      scanning.value = false
    }
  }

  // Adds the folder the user picks and lists the files again. A failure is
  // logged, and handed to `show` where the workspace shows one.
  async function pickFolder(
    pick: () => Promise<string | null>,
    scan: () => Promise<void>,
    show?: (text: string) => void,
  ): Promise<void> {
    try {
      if (!addFolder(await pick())) return
      await scan()
    } catch (e) {
      console.error('选择文件夹失败:', e)
      show?.(`选择文件夹失败: ${errorText(e)}`)
    }
  }

  function removeFolder(index: number): void {
    folders.value.splice(index, 1)
    files.value = []
  }

  // Asks the program to stop the run; `text` shows once it has been asked.
  async function cancel(request: () => Promise<unknown>, text: string): Promise<void> {
    try {
      await request()
      cancelling.value = true
      statusText.value = text
    } catch (e) {
      console.error('取消失败:', e)
    }
  }

  return {
    // What both workspaces show, for their views.
    state: { folders, files, scanning, running, cancelling, overallProgress, statusText },
    stopListeners,
    beginRun,
    scanFolders,
    pickFolder,
    removeFolder,
    cancel,
  }
}
