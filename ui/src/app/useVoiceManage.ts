import { ref, type Ref } from 'vue'
import { createStatus, type StatusClock } from '../lib/status'
import type { VoiceItem } from '../lib/voices'
import { usePreviewText } from './usePreviewText'
import { useTestSynthesis } from './useTestSynthesis'
import { useVoiceAliases } from './useVoiceAliases'
import { useVoiceDeletion } from './useVoiceDeletion'
import { useVoicePreviews } from './useVoicePreviews'

export type { DeleteStep } from './useVoiceDeletion'

interface VoiceManageContext {
  // The drawer's lines; this tab writes its own.
  drawerClock: StatusClock
  voiceList: Ref<VoiceItem[]>
  loadVoiceList: () => Promise<void>
  // The voice chosen for the test synthesis (shared with the design and clone tabs).
  testVoiceId: Ref<string>
  playAudio: (path: string, voiceId?: string) => Promise<void>
  saveAudioAs: (path: string, defaultName: string) => Promise<void>
}

// The voice management tab: previews (single and batch), the preview text,
// display names, deletion behind a sum, and the test synthesis with its player.
// Each part writes the tab's one line and gets only what it uses.
export function useVoiceManage(ctx: VoiceManageContext) {
  const message = createStatus(ctx.drawerClock)
  // A display-name save or a deletion runs.
  const busy = ref(false)
  const previews = useVoicePreviews({
    message,
    voiceList: ctx.voiceList,
    testVoiceId: ctx.testVoiceId,
    playAudio: ctx.playAudio,
  })
  return {
    drawerLine: message.line,
    busy,
    previews,
    previewText: usePreviewText({ message, batchRunning: previews.batchPreviewRunning }),
    aliases: useVoiceAliases({ message, voiceList: ctx.voiceList, busy }),
    deletion: useVoiceDeletion({ message, loadVoiceList: ctx.loadVoiceList, busy }),
    test: useTestSynthesis({
      message,
      testVoiceId: ctx.testVoiceId,
      saveAudioAs: ctx.saveAudioAs,
    }),
  }
}

export type VoiceManage = ReturnType<typeof useVoiceManage>
