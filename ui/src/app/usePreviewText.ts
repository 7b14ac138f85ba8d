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
  const text = ref('')
  const loading = ref(false)
  const saving = ref(false)

  async function load(): Promise<void> {
    if (loading.value) return
    loading.value = true
    try {
      text.value = await call<string>('get_preview_text')
    } catch (e) {
      ctx.message.set(`读取试听文案失败：${errorText(e)}`)
    } finally {
      loading.value = false
    }
  }

  async function save(): Promise<void> {
    const wanted = text.value.trim()
    if (!wanted) {
      ctx.message.set('试听文案不能为空')
      return
    }
    if (saving.value || ctx.batchRunning.value) return
    saving.value = true
    try {
      text.value = await call<string>('save_preview_text', { text: wanted })
      ctx.message.set('已保存试听文案，下次试听 / 批量生成生效')
    } catch (e) {
      ctx.message.set(`保存试听文案失败：${errorText(e)}`)
    } finally {
      saving.value = false
    }
  }

  return { text, loading, saving, load, save }
}
