import { onUnmounted, ref, type Ref } from 'vue'
import { errorText, invoke, listen, type EventMessage, type Unlisten } from '../bridge'
import { createFrameBatcher } from '../lib/frame_batcher'
import {
  acceptsOutputChange,
  applyProgress,
  clampMaxNewTokens,
  clearCrop,
  doneStatusText,
  loadCrop,
  loadOcrOptions,
  NO_OUTPUT_TEXT,
  plainRows,
  progressStatusText,
  saveCrop,
  saveOcrOptions,
  type CropRect,
  type OcrDoneEvent,
  type OcrFileItem,
  type OcrProgressEvent,
  type OutputSwitches,
} from '../lib/ocr'

interface OcrContext {
  // The image recognition endpoint of the configured service.
  ocrEndpoint: Ref<string>
}

function storage(): Storage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

// State and actions of the image recognition workspace. The events of a run
// are subscribed when it starts and ended by its done event, its rejection
// or the unmount of the component that uses this.
export function useOcr(ctx: OcrContext) {
  const ocrFolders = ref<string[]>([])
  const ocrFiles = ref<OcrFileItem[]>([])
  const ocrScanning = ref(false)
  const ocrRunning = ref(false)
  const ocrCancelling = ref(false)
  const ocrExportMd = ref(true)
  const ocrExportWord = ref(false)
  const ocrExportMergeWord = ref(false)
  const ocrOverwrite = ref(false)
  const ocrMaxNewTokens = ref<number>(4096)
  const ocrFilterImgTags = ref(true)
  const ocrOverallProgress = ref(0)
  const ocrStatusText = ref('就绪')
  let ocrProgressUnlisten: Unlisten | null = null
  let ocrDoneUnlisten: Unlisten | null = null

  // A skipped image takes well under a millisecond, so progress events come
  // far faster than the window draws: they are applied once per frame.
  const progressEvents = createFrameBatcher<OcrProgressEvent>((events) => {
    const last = applyProgress(ocrFiles.value, events)
    if (!last) return
    ocrOverallProgress.value = last.overallProgress
    ocrStatusText.value = progressStatusText(last)
  })

  // The events received so far are applied before the subscriptions end.
  function stopListeners(): void {
    progressEvents.flush()
    ocrProgressUnlisten?.()
    ocrProgressUnlisten = null
    ocrDoneUnlisten?.()
    ocrDoneUnlisten = null
  }

  // Start-up: the options kept in the web view's storage.
  function loadOcrSettings(): void {
    const store = storage()
    if (!store) return
    const options = loadOcrOptions(store)
    ocrMaxNewTokens.value = options.maxNewTokens
    ocrFilterImgTags.value = options.filterImgTags
  }

  function saveOcrSettings(): void {
    const store = storage()
    if (store) saveOcrOptions(store, { maxNewTokens: ocrMaxNewTokens.value, filterImgTags: ocrFilterImgTags.value })
  }

  async function scan(): Promise<void> {
    if (ocrFolders.value.length === 0 || ocrScanning.value || ocrRunning.value) return
    ocrScanning.value = true
    try {
      const rows = await invoke<OcrFileItem[]>('scan_ocr_folders', {
        folders: [...ocrFolders.value],
        overwrite: ocrOverwrite.value,
        exportMd: ocrExportMd.value,
        exportWord: ocrExportWord.value,
      })
      const store = storage()
      if (store) for (const row of rows) row.crop = loadCrop(store, row.path) ?? row.crop
      ocrFiles.value = rows
      ocrOverallProgress.value = 0
      ocrStatusText.value = `扫描完成，找到 ${rows.length} 张图片`
    } catch (e) {
      ocrStatusText.value = `扫描失败：${errorText(e)}`
    } finally {
      ocrScanning.value = false
    }
  }

  async function pickFolder(): Promise<void> {
    try {
      const folder = await invoke<string | null>('pick_ocr_folder')
      if (folder == null || ocrFolders.value.includes(folder)) return
      ocrFolders.value.push(folder)
      await scan()
    } catch (e) {
      console.error('选择文件夹失败:', e)
    }
  }

  function removeFolder(index: number): void {
    ocrFolders.value.splice(index, 1)
    ocrFiles.value = []
    ocrStatusText.value = '请重新扫描文件夹'
  }

  // By position: the same image may be listed twice, through two folders.
  function removeRow(index: number): void {
    ocrFiles.value = ocrFiles.value.filter((_, i) => i !== index)
  }

  function rescanIfListed(): void {
    if (ocrFolders.value.length > 0 && ocrFiles.value.length > 0 && !ocrRunning.value) void scan()
  }

  function switches(): OutputSwitches {
    return { exportMd: ocrExportMd.value, exportWord: ocrExportWord.value, exportMergeWord: ocrExportMergeWord.value }
  }

  function setOutput(key: keyof OutputSwitches, value: boolean): void {
    if (!acceptsOutputChange(switches(), key, value)) return
    const target = { exportMd: ocrExportMd, exportWord: ocrExportWord, exportMergeWord: ocrExportMergeWord }[key]
    target.value = value
    // The rows' "exists" state depends on Markdown and Word, not on the merge.
    if (key !== 'exportMergeWord') rescanIfListed()
  }

  function setOverwrite(value: boolean): void {
    ocrOverwrite.value = value
    rescanIfListed()
  }

  function setMaxNewTokens(value: number): void {
    ocrMaxNewTokens.value = value
    saveOcrSettings()
  }

  function setFilterImgTags(value: boolean): void {
    ocrFilterImgTags.value = value
    saveOcrSettings()
  }

  function onProgress(message: EventMessage<OcrProgressEvent>): void {
    progressEvents.push(message.payload)
  }

  function onDone(message: EventMessage<OcrDoneEvent>): void {
    const done = message.payload
    stopListeners()
    ocrRunning.value = false
    ocrCancelling.value = false
    ocrStatusText.value = doneStatusText(done)
    if (!done.cancelled) ocrOverallProgress.value = 100
  }

  async function start(): Promise<void> {
    if (ocrFiles.value.length === 0) return
    if (!ocrExportMd.value && !ocrExportWord.value && !ocrExportMergeWord.value) {
      ocrStatusText.value = NO_OUTPUT_TEXT
      return
    }
    ocrRunning.value = true
    ocrCancelling.value = false
    ocrOverallProgress.value = 0
    ocrStatusText.value = '开始识别...'
    saveOcrSettings()
    stopListeners()
    ocrProgressUnlisten = await listen<OcrProgressEvent>('ocr-progress', onProgress)
    ocrDoneUnlisten = await listen<OcrDoneEvent>('ocr-done', onDone)
    try {
      await invoke('start_ocr_batch', {
        files: plainRows(ocrFiles.value),
        endpoint: ctx.ocrEndpoint.value,
        filterImgtags: ocrFilterImgTags.value,
        maxNewTokens: clampMaxNewTokens(ocrMaxNewTokens.value),
        overwrite: ocrOverwrite.value,
        exportMd: ocrExportMd.value,
        exportWord: ocrExportWord.value,
        exportMergeWord: ocrExportMergeWord.value,
      })
    } catch (e) {
      ocrRunning.value = false
      ocrStatusText.value = `识别失败：${errorText(e)}`
      stopListeners()
    }
  }

  async function cancel(): Promise<void> {
    try {
      await invoke('cancel_ocr')
      ocrCancelling.value = true
      ocrStatusText.value = '正在停止...'
    } catch (e) {
      console.error('取消失败:', e)
    }
  }

  function setCrop(path: string, crop: CropRect): void {
    for (const row of ocrFiles.value) if (row.path === path) row.crop = { ...crop }
    const store = storage()
    if (store) saveCrop(store, path, crop)
    ocrStatusText.value = `已设置识别区域：x=${crop.x}, y=${crop.y}, ${crop.width}×${crop.height}`
  }

  function dropCrop(path: string): void {
    for (const row of ocrFiles.value) if (row.path === path) row.crop = null
    const store = storage()
    if (store) clearCrop(store, path)
    ocrStatusText.value = '已清除识别区域'
  }

  onUnmounted(stopListeners)

  return {
    ocrFolders,
    ocrFiles,
    ocrScanning,
    ocrRunning,
    ocrCancelling,
    ocrExportMd,
    ocrExportWord,
    ocrExportMergeWord,
    ocrOverwrite,
    ocrMaxNewTokens,
    ocrFilterImgTags,
    ocrOverallProgress,
    ocrStatusText,
    loadOcrSettings,
    pickFolder,
    scan,
    start,
    cancel,
    removeFolder,
    removeRow,
    setOutput,
    setOverwrite,
    setMaxNewTokens,
    setFilterImgTags,
    setCrop,
    dropCrop,
  }
}
