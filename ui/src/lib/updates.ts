// Rules of the version tab that depend on nothing but their inputs.

export interface FfmpegStatus {
  installed: boolean
  path: string | null
  download_url: string
}

// Whole percentage of `done` over `total`, rounded, at most 100; 0 while the
// total is unknown (0).
export function progressPercent(done: number, total: number): number {
  if (!(total > 0)) return 0
  return Math.min(100, Math.round((done / total) * 100))
}

// The question of the update's message box; release notes follow as plain text.
export function updatePromptText(version: string, notes?: string | null): string {
  const question = `发现新版本 ${version}，是否现在下载安装？`
  return notes ? `${question}\n\n${notes}` : question
}

// A newer version is shown when both versions are known and differ.
export function newVersionShown(current: string, latest: string): boolean {
  return Boolean(current) && Boolean(latest) && current !== latest
}

// The build names no component address when it cannot verify a package (no
// signing key): FFmpeg then comes from the system's packages. Unknown while
// no status has arrived.
export function installsFromSystemPackages(status: FfmpegStatus | null): boolean {
  return !!status && !status.download_url
}

export const SYSTEM_FFMPEG_COMMAND = 'sudo apt install ffmpeg'

export function ffmpegBadge(status: FfmpegStatus | null): { text: string; kind: 'unknown' | 'on' | 'off' } {
  if (!status) return { text: '检测中...', kind: 'unknown' }
  return status.installed ? { text: '已安装', kind: 'on' } : { text: '未安装', kind: 'off' }
}

export function updateButtonText(checking: boolean, downloading: boolean, percent: number): string {
  if (downloading) return `下载中 ${percent}%`
  if (checking) return '检查中...'
  return '检查更新'
}
