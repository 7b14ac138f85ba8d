import { ref, type Ref } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import type { Status } from '../lib/status'
import type { VoiceItem } from '../lib/voices'

interface VoiceAliasesContext {
  // The tab's line in the drawer.
  message: Status
  voiceList: Ref<VoiceItem[]>
  // Set while the save runs (shared with the deletion).
  busy: Ref<boolean>
}

// The voices' display names, edited one at a time and kept on this computer.
export function useVoiceAliases(ctx: VoiceAliasesContext) {
  const aliasEditId = ref<string | null>(null)
  const aliasEditText = ref('')
  // The name the open editor started from, to tell whether it holds an edit.
  let aliasEditStart = ''
  const voiceBusy = ctx.busy

  // Opens the editor on a voice. Another editor holding a changed name stays
  // open instead (answers false): its edit is not dropped unseen.
  function beginAliasEdit(voice: VoiceItem): boolean {
    if (aliasEditId.value !== null && aliasEditId.value !== voice.id && aliasEditText.value !== aliasEditStart) {
      ctx.message.set('请先保存或取消正在编辑的显示名')
      return false
    }
    aliasEditId.value = voice.id
    aliasEditText.value = voice.name
    aliasEditStart = voice.name
    return true
  }

  function dropAliasEdit(): void {
    aliasEditId.value = null
  }

  async function saveAlias(): Promise<void> {
    if (aliasEditId.value == null) return
    voiceBusy.value = true
    try {
      const item = await call<VoiceItem>('save_voice_alias', { voiceId: aliasEditId.value, name: aliasEditText.value })
      ctx.voiceList.value = ctx.voiceList.value.map((v) => (v.id === item.id ? item : v))
      aliasEditId.value = null
      ctx.message.set('已保存显示名称（本地）')
    } catch (e) {
      ctx.message.set(`保存失败：${errorText(e)}`)
    } finally {
      voiceBusy.value = false
    }
  }

  return { aliasEditId, aliasEditText, beginAliasEdit, dropAliasEdit, saveAlias }
}
