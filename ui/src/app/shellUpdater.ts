// The window's updater, message box, restart and clipboard, reached through
// the bridge's "shell:" operations.
import { invoke, listen } from '../bridge'

export type DownloadEvent =
  | { event: 'Started'; contentLength: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' }

interface UpdateInfo {
  rid: number
  version: string
  currentVersion: string
  notes: string
  date: string
}

// A newer release the update service offers.
export class Update {
  readonly rid: number
  readonly version: string
  readonly currentVersion: string
  readonly notes: string
  readonly date: string

  constructor(info: UpdateInfo) {
    this.rid = info.rid
    this.version = info.version
    this.currentVersion = info.currentVersion
    this.notes = info.notes
    this.date = info.date
  }

  // Downloads and verifies the package, reporting its progress, then
  // installs it beside the program.
  async downloadAndInstall(onEvent?: (e: DownloadEvent) => void): Promise<void> {
    const off = await listen<DownloadEvent & { rid: number }>('shell:update-download', ({ payload }) => {
      if (payload?.rid === this.rid) onEvent?.(payload)
    })
    try {
      await invoke<null>('shell:update_download', { rid: this.rid })
    } finally {
      off()
    }
    await invoke<null>('shell:update_install', { rid: this.rid })
  }

  // Stops the running download; downloadAndInstall then fails.
  cancel(): Promise<null> {
    return invoke<null>('shell:update_cancel', { rid: this.rid })
  }
}

// The offered update, or null when the running version is the newest.
export async function checkUpdate(): Promise<Update | null> {
  const info = await invoke<UpdateInfo | null>('shell:update_check')
  return info ? new Update(info) : null
}

export function relaunch(): Promise<null> {
  return invoke<null>('shell:restart')
}

// A message box with OK and Cancel; true when the user chose OK.
export async function askOkCancel(message: string, options: { title: string; kind?: 'info' | 'warning' | 'error' }) {
  return (await invoke<boolean>('shell:message_box', { title: options.title, message, kind: options.kind ?? 'info' })) === true
}

export function writeClipboardText(text: string): Promise<null> {
  return invoke<null>('shell:clipboard_write_text', { text })
}
