import { ref, type Ref } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import type { Status } from '../lib/status'

interface PreviewTextContext {
  // The tab's line in the drawer.
  message: Status
  // A batch preview runs: the text it reads must not change under it.
  batchRunning: Ref<boolean>
}

// The text the previews speak, kept by the program.
export function usePreviewText(ctx: PreviewTextContext) {
  const previewText = ref('')
  const previewTextLoading = ref(false)
  const previewTextSaving = ref(false)

  async function loadPreviewText(): Promise<void> {
    if (previewTextLoading.value) return
    previewTextLoading.value = true
    try {
      previewText.value = await call<string>('get_preview_text')
    } catch (e) {
      ctx.message.set(`读取试听文案失败：${errorText(e)}`)
    } finally {
      previewTextLoading.value = false
    }
  }

  async function savePreviewText(): Promise<void> {
    const text = previewText.value.trim()
    if (!text) {
      ctx.message.set('试听文案不能为空')
      return
    }
    if (previewTextSaving.value || ctx.batchRunning.value) return
    previewTextSaving.value = true
    try {
      previewText.value = await call<string>('save_preview_text', { text })
      ctx.message.set('已保存试听文案，下次试听 / 批量生成生效')
    } catch (e) {
      ctx.message.set(`保存试听文案失败：${errorText(e)}`)
    } finally {
      previewTextSaving.value = false
    }
  }

  return { previewText, previewTextLoading, previewTextSaving, loadPreviewText, savePreviewText }
}
