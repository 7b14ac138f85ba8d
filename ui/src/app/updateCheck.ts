// Looking for a newer release and installing it, shared by the start-up
// check and the version tab's button.
import { errorText } from '../bridge'
import { progressPercent, updatePromptText } from '../lib/updates'
import { askOkCancel, checkUpdate, relaunch, type Update } from './shellUpdater'

export type UpdateCheckResult =
  | { kind: 'available'; version: string; update: Update }
  | { kind: 'latest' }
  | { kind: 'error'; message: string }

// One check at a time across the page (start-up and the button may meet).
let updateCheckRunning = false

export async function checkForUpdate(): Promise<UpdateCheckResult> {
  if (updateCheckRunning) return { kind: 'error', message: '正在检查中，请稍候' }
  updateCheckRunning = true
  try {
    const update = await checkUpdate()
    return update ? { kind: 'available', version: update.version, update } : { kind: 'latest' }
  } catch (e) {
    return { kind: 'error', message: errorText(e) }
  } finally {
    updateCheckRunning = false
  }
}

// Asks, downloads with progress, installs and restarts.
export async function installUpdate(
  update: Update,
  onProgress?: (percent: number) => void,
): Promise<'canceled' | 'done' | 'error'> {
  let ok = false
  try {
    ok = await askOkCancel(updatePromptText(update.version, update.notes), { title: '软件更新', kind: 'info' })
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
    await relaunch()
    return 'done'
  } catch (e) {
    console.error('更新安装失败', e)
    return 'error'
  }
}
