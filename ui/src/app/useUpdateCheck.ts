// Looking for a newer release and installing it, shared by the start-up
// check and the version tab's button.
import { errorText } from '../bridge'
import { progressPercent, updatePromptText } from '../lib/updates'
import { shell, type Update } from '../shell'

export type UpdateCheckResult =
  | { kind: 'available'; version: string; update: Update }
  | { kind: 'latest' }
  | { kind: 'error'; message: string }

export function useUpdateCheck() {
  // One check at a time (start-up and the button may meet).
  let running = false

  async function check(): Promise<UpdateCheckResult> {
    if (running) return { kind: 'error', message: '正在检查中，请稍候' }
    running = true
    try {
      const update = await shell.checkUpdate()
      return update ? { kind: 'available', version: update.version, update } : { kind: 'latest' }
    } catch (e) {
      return { kind: 'error', message: errorText(e) }
    } finally {
      running = false
    }
  }

  // Asks, downloads with progress, installs and restarts.
  async function install(
    update: Update,
    onProgress?: (percent: number) => void,
  ): Promise<'canceled' | 'done' | 'error'> {
    let ok = false
    try {
      ok = await shell.askOkCancel(updatePromptText(update.version, update.notes), { title: '软件更新', kind: 'info' })
    } catch {
      ok = false
    }
    if (!ok) return 'canceled'
    try {
      let total = 0
      let downloaded = 0
      await update.downloadAndInstall((e) => {
        if (e.event === 'Started') {
          total = e.contentLength ?? 0
        } else if (e.event === 'Progress') {
          downloaded += e.chunkLength
          if (onProgress && total > 0) onProgress(progressPercent(downloaded, total))
        }
      })
      await shell.relaunch()
      return 'done'
    } catch (e) {
      console.error('更新安装失败', e)
      return 'error'
    }
  }

  return { check, install }
}
