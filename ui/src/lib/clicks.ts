// Clicks as the platform counts them.

// The second (or a later) click of a double click. The recognition
// workspaces turn 开始识别 into 取消识别 in the same place, so the second
// click of a double click on start lands on cancel: it belongs to the start
// and must not cancel the run it started. The count is the window system's
// (GTK's double-click time and distance); a deliberate click counts 1, a
// keyboard press 0, and both cancel at once.
export function isRepeatClick(event: MouseEvent): boolean {
  return event.detail > 1
}
