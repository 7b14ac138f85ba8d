import { onUnmounted, ref, type Ref } from 'vue'
import { errorText, invoke, listen, type EventMessage, type Unlisten } from '../bridge'
import { createFrameBatcher } from '../lib/frame_batcher'
import { createPathIndex } from '../lib/path_index'
import {
  applyProgress,
  asrBatchEndpoint,
  doneText,
  type FileProgressEvent,
  type SubtitleDoneEvent,
  type SubtitleFileItem,
} from '../lib/asr'

interface AsrContext {
  // The recognition endpoint of the configured service.
  asrEndpoint: Ref<string>
}

// State and actions of the speech recognition workspace. The events of a
// run are subscribed when it starts and ended by its done event, its
// rejection or the unmount of the component that uses this.
export function useAsr(ctx: AsrContext) {
  const asrFolders = ref<string[]>([])
  const asrFiles = ref<SubtitleFileItem[]>([])
  const asrScanning = ref(false)
  const asrRunning = ref(false)
  const asrCancelling = ref(false)
  const asrLanguage = ref('auto')
  const asrExportSrt = ref(true)
  const asrExportTxt = ref(false)
  const asrOverwrite = ref(false)
  const asrMaxSegmentChars = ref(30)
  const asrOverallProgress = ref(0)
  const asrStatusText = ref('就绪')
  let asrProgressUnlisten: Unlisten | null = null
  let asrDoneUnlisten: Unlisten | null = null

  // A skipped file takes well under a millisecond, so progress events come
  // far faster than the window draws: they are applied once per frame.
  const rowIndex = createPathIndex<SubtitleFileItem>()
  const progressEvents = createFrameBatcher<FileProgressEvent>((events) => {
    const last = applyProgress(asrFiles.value, events, rowIndex)
    if (!last) return
    asrOverallProgress.value = last.overallProgress
    asrStatusText.value = last.message
  })

  // The events received so far are applied before the subscriptions end.
  function stopAsrListeners(): void {
    progressEvents.flush()
    asrProgressUnlisten?.()
    asrProgressUnlisten = null
    asrDoneUnlisten?.()
    asrDoneUnlisten = null
  }

  // The subscriptions of a run still going end with the page.
  onUnmounted(stopAsrListeners)

  async function onAsrScan(): Promise<void> {
    if (asrFolders.value.length === 0) return
    asrScanning.value = true
    try {
      const rows = await invoke<SubtitleFileItem[]>('scan_asr_folders', {
        folders: [...asrFolders.value],
        overwrite: asrOverwrite.value,
        exportTxt: asrExportTxt.value,
        exportSrt: asrExportSrt.value,
      })
      asrFiles.value = rows
      asrStatusText.value = `扫描完成，找到 ${rows.length} 个文件`
    } catch (e) {
      console.error('扫描失败:', e)
      window.alert(`扫描失败: ${errorText(e)}`)
    } finally {
      asrScanning.value = false
    }
  }

  async function onAsrPickFolder(): Promise<void> {
    try {
      const folder = await invoke<string | null>('pick_asr_folder')
      if (folder == null || asrFolders.value.includes(folder)) return
      asrFolders.value.push(folder)
      await onAsrScan()
    } catch (e) {
      console.error('选择文件夹失败:', e)
      window.alert(`选择文件夹失败: ${errorText(e)}`)
    }
  }

  function onAsrRemoveFolder(index: number): void {
    asrFolders.value.splice(index, 1)
    asrFiles.value = []
  }

  function onProgress(message: EventMessage<FileProgressEvent>): void {
    progressEvents.push(message.payload)
  }

  function onDone(message: EventMessage<SubtitleDoneEvent>): void {
    stopAsrListeners()
    asrRunning.value = false
    asrStatusText.value = doneText(message.payload)
  }

  async function onAsrStart(): Promise<void> {
    if (asrFiles.value.length === 0) {
      window.alert('请先选择并扫描文件夹')
      return
    }
    if (!asrExportSrt.value && !asrExportTxt.value) {
      window.alert('至少选择一种输出格式')
      return
    }
    asrRunning.value = true
    asrCancelling.value = false
    asrOverallProgress.value = 0
    asrStatusText.value = '开始识别...'
    stopAsrListeners()
    asrProgressUnlisten = await listen<FileProgressEvent>('subtitle-progress', onProgress)
    asrDoneUnlisten = await listen<SubtitleDoneEvent>('subtitle-done', onDone)
    const endpoint = asrBatchEndpoint(window.localStorage.getItem('asr_endpoint'), ctx.asrEndpoint.value)
    try {
      await invoke('start_asr_batch', {
        files: asrFiles.value.map((row) => ({ ...row })),
        endpoint,
        language: asrLanguage.value,
        maxSegmentChars: asrMaxSegmentChars.value,
        overwrite: asrOverwrite.value,
        exportTxt: asrExportTxt.value,
        exportSrt: asrExportSrt.value,
      })
    } catch (e) {
      console.error('启动失败:', e)
      window.alert(`启动失败: ${errorText(e)}`)
      asrRunning.value = false
      stopAsrListeners()
    }
  }

  async function onAsrCancel(): Promise<void> {
    try {
      await invoke('cancel_asr')
      asrCancelling.value = true
      asrStatusText.value = '正在取消...'
    } catch (e) {
      console.error('取消失败:', e)
    }
  }

  return {
    asrFolders,
    asrFiles,
    asrScanning,
    asrRunning,
    asrCancelling,
    asrLanguage,
    asrExportSrt,
    asrExportTxt,
    asrOverwrite,
    asrMaxSegmentChars,
    asrOverallProgress,
    asrStatusText,
    onAsrPickFolder,
    onAsrScan,
    onAsrStart,
    onAsrCancel,
    onAsrRemoveFolder,
    stopAsrListeners,
  }
}
