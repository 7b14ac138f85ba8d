import { ref, type UnwrapNestedRefs } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import { createPathIndex } from '../lib/path_index'
import { applyProgress, asrBatchEndpoint, doneText, type SubtitleFileItem } from '../lib/asr'
import { useRecognitionBatch } from './useRecognitionBatch'
import { injectServiceSettings } from './useServiceSettings'

// The workspace's state as its view receives it (refs unwrapped).
export type AsrState = UnwrapNestedRefs<ReturnType<typeof useAsr>>

// State and actions of the speech recognition workspace; the folders, rows
// and the run's events are useRecognitionBatch's.
export function useAsr() {
  const { endpoints } = injectServiceSettings()
  const rowIndex = createPathIndex<SubtitleFileItem>()
  const batch = useRecognitionBatch<SubtitleFileItem, 'subtitle-done'>({
    progressEvent: 'subtitle-progress',
    doneEvent: 'subtitle-done',
    applyProgress(rows, events) {
      const last = applyProgress(rows, events, rowIndex)
      if (!last) return
      batch.state.overallProgress.value = last.overallProgress
      batch.state.statusText.value = last.message
    },
    onDone(done) {
      batch.state.running.value = false
      batch.state.statusText.value = doneText(done)
    },
  })
  const { folders, files, running } = batch.state
  const language = ref('auto')
  const exportSrt = ref(true)
  const exportTxt = ref(false)
  const overwrite = ref(false)
  const maxSegmentChars = ref(30)

  async function scan(): Promise<void> {
    if (folders.value.length === 0) return
    await batch.scanFolders(
      (folders) =>
        call<SubtitleFileItem[]>('scan_asr_folders', {
          folders,
          overwrite: overwrite.value,
          exportTxt: exportTxt.value,
          exportSrt: exportSrt.value,
        }),
      (count) => `扫描完成，找到 ${count} 个文件`,
      (e) => {
        console.error('扫描失败:', e)
        window.alert(`扫描失败: ${errorText(e)}`)
      },
    )
  }

  async function start(): Promise<void> {
    if (files.value.length === 0) {
      window.alert('请先选择并扫描文件夹')
      return
    }
    if (!exportSrt.value && !exportTxt.value) {
      window.alert('至少选择一种输出格式')
      return
    }
    batch.beginRun()
    const endpoint = asrBatchEndpoint(window.localStorage.getItem('asr_endpoint'), endpoints.value.asrEndpoint)
    try {
      await call('start_asr_batch', {
        files: files.value,
        endpoint,
        language: language.value,
        maxSegmentChars: maxSegmentChars.value,
        overwrite: overwrite.value,
        exportTxt: exportTxt.value,
        exportSrt: exportSrt.value,
      })
    } catch (e) {
      console.error('启动失败:', e)
      window.alert(`启动失败: ${errorText(e)}`)
      running.value = false
      batch.stopListeners()
    }
  }

  return {
    ...batch.state,
    language,
    exportSrt,
    exportTxt,
    overwrite,
    maxSegmentChars,
    pickFolder: () => batch.pickFolder(() => call<string | null>('pick_asr_folder'), scan, (text) => window.alert(text)),
    scan,
    start,
    cancel: () => batch.cancel(() => call('cancel_asr'), '正在取消...'),
    removeFolder: batch.removeFolder,
  }
}
