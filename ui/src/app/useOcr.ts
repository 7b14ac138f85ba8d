import { ref, type Ref, type UnwrapNestedRefs } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import {
  acceptsOutputChange,
  applyProgress,
  clampMaxNewTokens,
  clearCrop,
  doneStatusText,
  loadCrop,
  loadOcrOptions,
  NO_OUTPUT_TEXT,
  progressStatusText,
  saveCrop,
  saveOcrOptions,
  type CropRect,
  type OcrDoneEvent,
  type OcrFileItem,
  type OcrProgressEvent,
  type OutputSwitches,
} from '../lib/ocr'
import { useRecognitionBatch } from './useRecognitionBatch'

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

// The workspace's state as its view receives it (refs unwrapped).
export type OcrState = UnwrapNestedRefs<ReturnType<typeof useOcr>>

// State and actions of the image recognition workspace; the folders, rows
// and the run's events are useRecognitionBatch's.
export function useOcr(ctx: OcrContext) {
  const batch = useRecognitionBatch<OcrFileItem, OcrProgressEvent, OcrDoneEvent>({
    progressEvent: 'ocr-progress',
    doneEvent: 'ocr-done',
    applyProgress(rows, events) {
      const last = applyProgress(rows, events)
      if (!last) return
      batch.overallProgress.value = last.overallProgress
      batch.statusText.value = progressStatusText(last)
    },
    onDone(done) {
      batch.running.value = false
      batch.cancelling.value = false
      batch.statusText.value = doneStatusText(done)
      if (!done.cancelled) batch.overallProgress.value = 100
    },
  })
  const {
    folders: ocrFolders,
    files: ocrFiles,
    scanning: ocrScanning,
    running: ocrRunning,
    overallProgress: ocrOverallProgress,
    statusText: ocrStatusText,
  } = batch
  const ocrExportMd = ref(true)
  const ocrExportWord = ref(false)
  const ocrExportMergeWord = ref(false)
  const ocrOverwrite = ref(false)
  const ocrMaxNewTokens = ref<number>(4096)
  const ocrFilterImgTags = ref(true)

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
      const rows = await call<OcrFileItem[]>('scan_ocr_folders', {
        folders: ocrFolders.value,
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
      const folder = await call<string | null>('pick_ocr_folder')
      if (!batch.addFolder(folder)) return
      await scan()
    } catch (e) {
      console.error('选择文件夹失败:', e)
    }
  }

  function removeFolder(index: number): void {
    batch.removeFolder(index)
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

  async function start(): Promise<void> {
    if (ocrFiles.value.length === 0) return
    if (!ocrExportMd.value && !ocrExportWord.value && !ocrExportMergeWord.value) {
      ocrStatusText.value = NO_OUTPUT_TEXT
      return
    }
    saveOcrSettings()
    await batch.beginRun()
    try {
      await call('start_ocr_batch', {
        files: ocrFiles.value,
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
      batch.stopListeners()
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

  return {
    ocrFolders,
    ocrFiles,
    ocrScanning,
    ocrRunning,
    ocrCancelling: batch.cancelling,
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
    cancel: () => batch.cancel(() => call('cancel_ocr'), '正在停止...'),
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
