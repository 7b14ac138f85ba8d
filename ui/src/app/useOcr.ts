import { ref, type UnwrapNestedRefs } from 'vue'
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
  type OcrFileItem,
  type OutputSwitches,
} from '../lib/ocr'
import { useRecognitionBatch } from './useRecognitionBatch'
import { injectServiceSettings } from './useServiceSettings'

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
export function useOcr() {
  const { endpoints } = injectServiceSettings()
  const batch = useRecognitionBatch<OcrFileItem, 'ocr-done'>({
    progressEvent: 'ocr-progress',
    doneEvent: 'ocr-done',
    applyProgress(rows, events) {
      const last = applyProgress(rows, events)
      if (!last) return
      batch.state.overallProgress.value = last.overallProgress
      batch.state.statusText.value = progressStatusText(last)
    },
    onDone(done) {
      batch.state.running.value = false
      batch.state.cancelling.value = false
      batch.state.statusText.value = doneStatusText(done)
      if (!done.cancelled) batch.state.overallProgress.value = 100
    },
  })
  const { folders, files, scanning, running, overallProgress, statusText } = batch.state
  const exportMd = ref(true)
  const exportWord = ref(false)
  const exportMergeWord = ref(false)
  const overwrite = ref(false)
  const maxNewTokens = ref<number>(4096)
  const filterImgTags = ref(true)

  // Start-up: the options kept in the web view's storage.
  function loadSettings(): void {
    const store = storage()
    if (!store) return
    const options = loadOcrOptions(store)
    maxNewTokens.value = options.maxNewTokens
    filterImgTags.value = options.filterImgTags
  }

  function saveSettings(): void {
    const store = storage()
    if (store) saveOcrOptions(store, { maxNewTokens: maxNewTokens.value, filterImgTags: filterImgTags.value })
  }

  async function scan(): Promise<void> {
    if (folders.value.length === 0 || scanning.value || running.value) return
    await batch.scanFolders(
      async (folders) => {
        const rows = await call<OcrFileItem[]>('scan_ocr_folders', {
          folders,
          overwrite: overwrite.value,
          exportMd: exportMd.value,
          exportWord: exportWord.value,
        })
        // The regions drawn before, kept by image path.
        const store = storage()
        if (store) for (const row of rows) row.crop = loadCrop(store, row.path) ?? row.crop
        overallProgress.value = 0
        return rows
      },
      (count) => `扫描完成，找到 ${count} 张图片`,
      (e) => {
        statusText.value = `扫描失败：${errorText(e)}`
      },
    )
  }

  function removeFolder(index: number): void {
    batch.removeFolder(index)
    statusText.value = '请重新扫描文件夹'
  }

  // By position: the same image may be listed twice, through two folders.
  function removeRow(index: number): void {
    files.value = files.value.filter((_, i) => i !== index)
  }

  function rescanIfListed(): void {
    if (folders.value.length > 0 && files.value.length > 0 && !running.value) void scan()
  }

  function switches(): OutputSwitches {
    return { exportMd: exportMd.value, exportWord: exportWord.value, exportMergeWord: exportMergeWord.value }
  }

  function setOutput(key: keyof OutputSwitches, value: boolean): void {
    if (!acceptsOutputChange(switches(), key, value)) return
    const target = { exportMd, exportWord, exportMergeWord }[key]
    target.value = value
    // The rows' "exists" state depends on Markdown and Word, not on the merge.
    if (key !== 'exportMergeWord') rescanIfListed()
  }

  function setOverwrite(value: boolean): void {
    overwrite.value = value
    rescanIfListed()
  }

  function setMaxNewTokens(value: number): void {
    maxNewTokens.value = value
    saveSettings()
  }

  function setFilterImgTags(value: boolean): void {
    filterImgTags.value = value
    saveSettings()
  }

  async function start(): Promise<void> {
    if (files.value.length === 0) return
    if (!exportMd.value && !exportWord.value && !exportMergeWord.value) {
      statusText.value = NO_OUTPUT_TEXT
      return
    }
    saveSettings()
    batch.beginRun()
    try {
      await call('start_ocr_batch', {
        files: files.value,
        endpoint: endpoints.value.ocrEndpoint,
        filterImgtags: filterImgTags.value,
        maxNewTokens: clampMaxNewTokens(maxNewTokens.value),
        overwrite: overwrite.value,
        exportMd: exportMd.value,
        exportWord: exportWord.value,
        exportMergeWord: exportMergeWord.value,
      })
    } catch (e) {
      running.value = false
      statusText.value = `识别失败：${errorText(e)}`
      batch.stopListeners()
    }
  }

  function setCrop(path: string, crop: CropRect): void {
    for (const row of files.value) if (row.path === path) row.crop = { ...crop }
    const store = storage()
    if (store) saveCrop(store, path, crop)
    statusText.value = `已设置识别区域：x=${crop.x}, y=${crop.y}, ${crop.width}×${crop.height}`
  }

  function dropCrop(path: string): void {
    for (const row of files.value) if (row.path === path) row.crop = null
    const store = storage()
    if (store) clearCrop(store, path)
    statusText.value = '已清除识别区域'
  }

  return {
    ...batch.state,
    exportMd,
    exportWord,
    exportMergeWord,
    overwrite,
    maxNewTokens,
    filterImgTags,
    loadSettings,
    pickFolder: () => batch.pickFolder(() => call<string | null>('pick_ocr_folder'), scan),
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
