// The window's own operations, reached through the bridge's "shell:"
// commands: its version and theme, updates, the message box, restart and
// the clipboard.
import { listen } from './bridge'
import { call } from './commands'
import type { DownloadEvent } from './events'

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
    const off = listen('shell:update-download', ({ payload }) => {
      if (payload?.rid === this.rid) onEvent?.(payload)
    })
    try {
      await call<null>('shell:update_download', { rid: this.rid })
    } finally {
      off()
    }
    await call<null>('shell:update_install', { rid: this.rid })
  }

  // Stops the running download; downloadAndInstall then fails.
  cancel(): Promise<null> {
    return call<null>('shell:update_cancel', { rid: this.rid })
  }
}

export const shell = {
  version: () => call<string>('shell:app_version'),
  // The background comes along so the window paints it from the next start's first frame.
  setWindowTheme: (theme: 'light' | 'dark', background: string) =>
    call<null>('shell:set_window_theme', { theme, background }),
  // The offered update, or null when the running version is the newest.
  async checkUpdate(): Promise<Update | null> {
    const info = await call<UpdateInfo | null>('shell:update_check')
    return info ? new Update(info) : null
  },
  relaunch: () => call<null>('shell:restart'),
  // A message box with OK and Cancel; true when the user chose OK.
  async askOkCancel(message: string, options: { title: string; kind?: 'info' | 'warning' | 'error' }): Promise<boolean> {
    return (await call<boolean>('shell:message_box', { title: options.title, message, kind: options.kind ?? 'info' })) === true
  },
  writeClipboardText: (text: string) => call<null>('shell:clipboard_write_text', { text }),
}
