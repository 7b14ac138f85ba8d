export interface VoiceItem {
  id: string
  name: string
}

// A voice choice after the list reloads: kept while the list still has it,
// otherwise the first voice, or empty for an empty list.
export function chooseVoice(current: string, list: readonly VoiceItem[]): string {
  if (current && list.some((v) => v.id === current)) return current
  return list.length > 0 ? list[0].id : ''
}

export function voicesLoadedText(count: number): string {
  return count > 0 ? `已加载 ${count} 个音色` : '暂无音色，可先去复刻保存'
}
