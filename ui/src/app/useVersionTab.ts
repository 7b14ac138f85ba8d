import { onBeforeUnmount, ref, type UnwrapNestedRefs } from 'vue'
import { errorText } from '../bridge'
import { call } from '../commands'
import type { PageEvents } from '../events'
import { createStatus, type StatusClock } from '../lib/status'
import { progressPercent, type FfmpegStatus } from '../lib/updates'
import { shell, type Update } from '../shell'
import { useUpdateCheck } from './useUpdateCheck'
import { useEvent } from './useEvent'

interface VersionTabContext {
  // The drawer's lines; this tab writes its own.
  drawerClock: StatusClock
}

const COPIED_MS = 1500

// Last resort when the window's clipboard fails: the document's copy command
// on a hidden, fixed, transparent text area.
function copyThroughTextArea(text: string): void {
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  Object.assign(area.style, { position: 'fixed', top: '0', left: '0', opacity: '0', pointerEvents: 'none' })
  document.body.appendChild(area)
  try {
    area.select()
    document.execCommand('copy')
  } catch {
    // clipboard failures are ignored
  } finally {
    area.remove()
  }
}

// The program's version, its updates and the FFmpeg component: the state
// and actions of the settings drawer's "版本检测" tab.
// The tab's state as its view receives it (refs unwrapped).
export type VersionTabState = UnwrapNestedRefs<ReturnType<typeof useVersionTab>>

export function useVersionTab(ctx: VersionTabContext) {
  const drawerStatus = createStatus(ctx.drawerClock)
  const updates = useUpdateCheck()
  const currentVersion = ref('')
  const latestVersion = ref('')
  const checkingVersion = ref(false)
  const updateDownloading = ref(false)
  const updatePercent = ref(0)
  const ffmpegStatus = ref<FfmpegStatus | null>(null)
  const ffmpegDownloading = ref(false)
  const ffmpegPercent = ref(0)
  const urlCopied = ref(false)
  let copiedTimer: ReturnType<typeof setTimeout> | undefined
  // The update being downloaded from the button, and whether the user
  // stopped it or the component download (their failure then reads 已取消).
  let downloadingUpdate: Update | null = null
  let updateCancelled = false
  let ffmpegCancelled = false

  async function readVersion(): Promise<void> {
    try {
      currentVersion.value = await shell.version()
    } catch {
      // the row keeps showing "读取中..."
    }
  }

  // Runs in the background at start; shows nothing in the drawer.
  async function startupUpdateCheck(): Promise<void> {
    const result = await updates.check()
    if (result.kind === 'available') {
      latestVersion.value = result.version
      await updates.install(result.update)
    } else if (result.kind === 'latest') {
      latestVersion.value = currentVersion.value
    }
  }

  async function manualUpdateCheck(): Promise<void> {
    if (checkingVersion.value) return
    checkingVersion.value = true
    drawerStatus.set('正在检查版本...')
    try {
      const result = await updates.check()
      if (result.kind === 'error') {
        drawerStatus.set(`版本检查失败：${result.message}`)
      } else if (result.kind === 'latest') {
        latestVersion.value = currentVersion.value
        drawerStatus.set('已是最新版本')
      } else {
        latestVersion.value = result.version
        drawerStatus.set(`发现新版本 v${result.version}`)
        updateDownloading.value = true
        updatePercent.value = 0
        downloadingUpdate = result.update
        updateCancelled = false
        const outcome = await updates.install(result.update, (p) => {
          updatePercent.value = p
        })
        updateDownloading.value = false
        downloadingUpdate = null
        if (outcome === 'canceled' || (outcome === 'error' && updateCancelled)) drawerStatus.set('已取消')
        else if (outcome === 'error') drawerStatus.set('下载安装失败')
      }
    } finally {
      checkingVersion.value = false
    }
  }

  async function refreshFfmpegStatus(): Promise<void> {
    try {
      ffmpegStatus.value = await call<FfmpegStatus>('ffmpeg_status')
    } catch {
      // the old status stays
    }
  }

  async function startFfmpegDownload(): Promise<void> {
    if (ffmpegDownloading.value) return
    ffmpegDownloading.value = true
    ffmpegCancelled = false
    ffmpegPercent.value = 0
    drawerStatus.set('正在下载 FFmpeg 组件...')
    try {
      await call<null>('download_ffmpeg')
    } catch (e) {
      drawerStatus.set(`组件下载启动失败：${errorText(e)}`)
      ffmpegDownloading.value = false
    }
  }

  async function cancelUpdateDownload(): Promise<void> {
    if (!downloadingUpdate) return
    updateCancelled = true
    await downloadingUpdate.cancel().catch(() => null)
  }

  async function cancelFfmpegDownload(): Promise<void> {
    if (!ffmpegDownloading.value) return
    ffmpegCancelled = true
    await call<null>('cancel_ffmpeg_download').catch(() => null)
  }

  async function onFfmpegFinished(payload: PageEvents['ffmpeg-download-finished']): Promise<void> {
    ffmpegDownloading.value = false
    const cancelled = ffmpegCancelled
    ffmpegCancelled = false
    if (payload?.error) {
      drawerStatus.set(cancelled ? '已取消 FFmpeg 组件下载' : `FFmpeg 组件下载失败：${payload.error}`)
    } else {
      drawerStatus.set('FFmpeg 组件安装完成')
      ffmpegPercent.value = 100
    }
    await refreshFfmpegStatus()
  }

  // The download events are listened to for the life of the page, so a
  // download ends cleanly even when the drawer was closed meanwhile.
  useEvent('ffmpeg-download-progress', ({ payload }) => {
    ffmpegPercent.value = progressPercent(Number(payload?.downloaded ?? 0), Number(payload?.total ?? 0))
  })
  useEvent('ffmpeg-download-finished', ({ payload }) => void onFfmpegFinished(payload))

  async function copyDownloadUrl(): Promise<void> {
    const url = ffmpegStatus.value?.download_url
    if (!url) return
    try {
      await shell.writeClipboardText(url)
    } catch {
      copyThroughTextArea(url)
    }
    urlCopied.value = true
    clearTimeout(copiedTimer)
    copiedTimer = setTimeout(() => {
      urlCopied.value = false
    }, COPIED_MS)
  }

  onBeforeUnmount(() => clearTimeout(copiedTimer))

  return {
    drawerLine: drawerStatus.line,
    currentVersion,
    latestVersion,
    checkingVersion,
    updateDownloading,
    updatePercent,
    ffmpegStatus,
    ffmpegDownloading,
    ffmpegPercent,
    urlCopied,
    readVersion,
    startupUpdateCheck,
    manualUpdateCheck,
    refreshFfmpegStatus,
    startFfmpegDownload,
    cancelUpdateDownload,
    cancelFfmpegDownload,
    copyDownloadUrl,
  }
}
