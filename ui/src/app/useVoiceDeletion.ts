import { ref, type Ref } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import { optionalText } from '../lib/settings'
import { captchaCorrect, randomAddend } from '../lib/voice_manage'
import type { Status } from '../lib/status'
import type { VoiceItem } from '../lib/voices'
import { useTickers } from './useTickers'
import { injectServiceSettings } from './useServiceSettings'

export type DeleteStep = 'captcha' | 'confirm'

interface VoiceDeletionContext {
  // The tab's line in the drawer.
  message: Status
  loadVoiceList: () => Promise<void>
  // Set while the deletion runs (shared with the display-name save).
  busy: Ref<boolean>
}

// Deleting a voice from the service, behind a sum and a confirmation.
export function useVoiceDeletion(ctx: VoiceDeletionContext) {
  const { endpoints } = injectServiceSettings()
  const tickers = useTickers()
  const voiceBusy = ctx.busy
  const deleteTarget = ref<VoiceItem | null>(null)
  const captchaA = ref(0)
  const captchaB = ref(0)
  const captchaAnswer = ref('')
  const deleteDialogError = ref('')
  const deleteStep = ref<DeleteStep>('captcha')
  const deleteSeconds = ref(0)

  function drawAddends(): void {
    captchaA.value = randomAddend()
    captchaB.value = randomAddend()
  }

  function openDeleteDialog(voice: VoiceItem): void {
    deleteTarget.value = voice
    drawAddends()
    captchaAnswer.value = ''
    deleteDialogError.value = ''
    deleteStep.value = 'captcha'
  }

  function closeDeleteDialog(): void {
    if (voiceBusy.value) return
    resetDeleteDialog()
  }

  function resetDeleteDialog(): void {
    deleteTarget.value = null
    captchaAnswer.value = ''
    deleteDialogError.value = ''
    deleteStep.value = 'captcha'
  }

  function checkCaptcha(): void {
    if (!deleteTarget.value) return
    if (!captchaCorrect(captchaAnswer.value, captchaA.value, captchaB.value)) {
      deleteDialogError.value = '验证码错误，请重新计算'
      drawAddends()
      captchaAnswer.value = ''
      return
    }
    deleteDialogError.value = ''
    deleteStep.value = 'confirm'
  }

  async function confirmDelete(): Promise<void> {
    const target = deleteTarget.value
    if (!target || voiceBusy.value) return
    voiceBusy.value = true
    ctx.message.set(`正在删除：${target.id}`)
    const stop = tickers.start(deleteSeconds, (n) => {
      ctx.message.set(`正在删除：${target.id}... ${n}s`)
    })
    try {
      await call('delete_voice', { voiceId: target.id, endpoint: optionalText(endpoints.value.voicesEndpoint) })
      await ctx.loadVoiceList()
      ctx.message.set(`已删除：${target.id}`)
      resetDeleteDialog()
    } catch (e) {
      const text = errorText(e)
      ctx.message.set(`删除失败：${text}`)
      deleteDialogError.value = text
    } finally {
      stop()
      voiceBusy.value = false
    }
  }

  return {
    deleteTarget,
    captchaA,
    captchaB,
    captchaAnswer,
    deleteDialogError,
    deleteStep,
    openDeleteDialog,
    closeDeleteDialog,
    checkCaptcha,
    confirmDelete,
  }
}
