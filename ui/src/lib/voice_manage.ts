// Pure rules of the voice management tab: the player clock, the deletion
// dialog's sum, the end message of a batch preview and the test speed.

export interface PreviewProgressPayload {
  voiceId: string
  voiceName: string
  status: 'processing' | 'done' | 'failed' | string
  current: number
  total: number
  message: string
}

export interface PreviewDonePayload {
  processed: number
  failed: number
  total: number
  failures: string[]
}

// The default test paragraph (any narrative of about 130 characters).
export const DEFAULT_TEST_TEXT =
  '清晨的薄雾还没有散去，小镇的石板路上已经响起了卖豆花的吆喝声。老街尽头的书店开了门，店主把昨夜被雨打湿的招牌擦干净，又在门口摆上几盆新开的茉莉。' +
  '远处传来火车进站的汽笛，赶路的人们提着行李匆匆走过，谁也没有注意到，桥下的河水比昨天又涨高了一些，岸边的柳枝也悄悄抽出了新芽。'

// "m:ss" of a position in seconds; "0:00" for anything not finite or negative.
export function formatClock(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00'
  const t = Math.floor(seconds)
  return `${Math.floor(t / 60)}:${String(t % 60).padStart(2, '0')}`
}

// A whole number from 1 to 9 (one addend of the deletion dialog's sum).
export function randomAddend(random: () => number = Math.random): number {
  return 1 + Math.floor(random() * 9)
}

// The answer box read as a number (an empty box reads as 0), compared with the sum.
export function captchaCorrect(answer: string, a: number, b: number): boolean {
  const n = Number(answer.trim())
  return Number.isFinite(n) && n === a + b
}

// The drawer line once a batch preview has reported its end.
export function previewDoneMessage(done: PreviewDonePayload): string {
  if (done.failed === 0) {
    return `批量试听生成完成：${done.processed}/${done.total} 个音色全部就绪，可逐一点击「试听」`
  }
  const ok = done.processed - done.failed
  const hint = done.failures.length > 0 ? `，如 ${done.failures[0]}` : ''
  return `批量试听生成完成：成功 ${ok}/${done.total}，失败 ${done.failed} 个${hint}`
}

// The speed sent for a test: the chosen value, or 1 when it is no number or 0.
export function testSpeedValue(testSpeed: string): number {
  const n = Number(testSpeed)
  return Number.isFinite(n) && n !== 0 ? n : 1
}

// Suggested file name of a saved test recording.
export function testDownloadName(now: number = Date.now()): string {
  return `tts_test_${now}.wav`
}
