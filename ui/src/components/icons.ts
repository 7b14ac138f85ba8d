// Our own line icons on a 24-unit grid, drawn with the stroke of AppIcon.
// Each icon is a list of SVG shapes; nothing here comes from data.

export type IconShape =
  | { tag: 'path'; d: string }
  | { tag: 'circle'; cx: number; cy: number; r: number }
  | { tag: 'rect'; x: number; y: number; width: number; height: number; rx: number }

const p = (...ds: string[]): IconShape[] => ds.map((d) => ({ tag: 'path', d }))
const c = (cx: number, cy: number, r: number): IconShape => ({ tag: 'circle', cx, cy, r })
const r = (x: number, y: number, width: number, height: number, rx: number): IconShape => ({
  tag: 'rect',
  x,
  y,
  width,
  height,
  rx,
})

const FOLDER = 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'
const TRAY = 'M4 15v3a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-3'

export const ICONS: Readonly<Record<string, readonly IconShape[]>> = {
  sliders: [...p('M4 6h9', 'M17 6h3', 'M4 12h3', 'M11 12h9', 'M4 18h11', 'M19 18h1'), c(15, 6, 2), c(9, 12, 2), c(17, 18, 2)],
  'file-text': p('M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z', 'M14 3v5h5', 'M9 9h2', 'M9 13h6', 'M9 17h6'),
  upload: p(TRAY, 'M12 15V4', 'M7.5 8.5 12 4l4.5 4.5'),
  download: p(TRAY, 'M12 4v11', 'M7.5 10.5 12 15l4.5-4.5'),
  'x-circle': [c(12, 12, 9), ...p('M15 9l-6 6', 'M9 9l6 6')],
  refresh: p('M19.5 10A8 8 0 0 0 5.6 7.2L4 9', 'M4 4.5V9h4.5', 'M4.5 14a8 8 0 0 0 13.9 2.8L20 15', 'M20 19.5V15h-4.5'),
  scissors: [c(6, 6, 2.75), c(6, 18, 2.75), ...p('M20 4 8.2 15.8', 'M14.5 14.5 20 20', 'M8.2 8.2 11.5 11.5')],
  play: p('M7 4.8v14.4a.8.8 0 0 0 1.2.7l11.3-7.2a.8.8 0 0 0 0-1.4L8.2 4.1a.8.8 0 0 0-1.2.7z'),
  pause: [r(6.5, 5, 3.5, 14, 1), r(14, 5, 3.5, 14, 1)],
  stop: [r(6, 6, 12, 12, 2)],
  trash: p('M4 7h16', 'M9.5 7V4.5h5V7', 'M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12', 'M10 11v6', 'M14 11v6'),
  folder: p(FOLDER),
  waveform: p('M3 12h1.5', 'M7 8.5v7', 'M11 4.5v15', 'M15 7.5v9', 'M19 10v4', 'M21.5 12h-.5'),
  mic: [r(9, 3, 6, 11, 3), ...p('M5.5 11a6.5 6.5 0 0 0 13 0', 'M12 17.5V21', 'M9 21h6')],
  sparkles: p(
    'M11 3.5l1.7 4.6 4.6 1.7-4.6 1.7L11 16.1l-1.7-4.6-4.6-1.7 4.6-1.7z',
    'M18.5 14.5l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z',
  ),
  server: [r(3, 4, 18, 7, 2), r(3, 13, 18, 7, 2), ...p('M7 7.5h.01', 'M7 16.5h.01', 'M11 7.5h6', 'M11 16.5h6')],
  palette: [
    ...p('M12 3a9 9 0 0 0 0 18c1 0 1.6-.7 1.6-1.6 0-.5-.2-.8-.5-1.1-.3-.3-.5-.7-.5-1.2 0-.9.7-1.6 1.6-1.6H16a5 5 0 0 0 5-5C21 6.4 17 3 12 3z'),
    c(7.5, 11, 1),
    c(10, 7, 1),
    c(15, 7, 1),
  ],
  check: p('M5 12.5l4.5 4.5L19 7.5'),
  alert: p('M10.3 4.3 2.6 18a2 2 0 0 0 1.7 3h15.4a2 2 0 0 0 1.7-3L13.7 4.3a2 2 0 0 0-3.4 0z', 'M12 9.5v4', 'M12 17h.01'),
  pencil: p('M15.5 4.5a2.1 2.1 0 0 1 3 3L8 18l-4 1 1-4z', 'M13.5 6.5l3 3'),
  'arrow-left': p('M19 12H5', 'M11 6l-6 6 6 6'),
  list: p('M9 6h11', 'M9 12h11', 'M9 18h11', 'M4.5 6h.01', 'M4.5 12h.01', 'M4.5 18h.01'),
  save: p('M5 3h11l5 5v11a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z', 'M7.5 3v5h7V3', 'M7 21v-7h10v7'),
  layers: p('M12 3 3 7.5 12 12l9-4.5z', 'M3 12l9 4.5 9-4.5', 'M3 16.5 12 21l9-4.5'),
  music: [...p('M9 18V5.5l11-2V16'), c(6, 18, 3), c(17, 16, 3)],
  clock: [c(12, 12, 9), ...p('M12 7v5l3.5 2')],
  'check-circle': [c(12, 12, 9), ...p('M8 12.5l2.7 2.7L16 9.8')],
  captions: [r(3, 5, 18, 14, 2.5), ...p('M7 11h3', 'M13 11h4', 'M7 15h6', 'M16 15h1')],
  scan: p('M4 8V6a2 2 0 0 1 2-2h2', 'M16 4h2a2 2 0 0 1 2 2v2', 'M20 16v2a2 2 0 0 1-2 2h-2', 'M8 20H6a2 2 0 0 1-2-2v-2', 'M7 12h10'),
  'folder-plus': p(FOLDER, 'M12 10v5', 'M9.5 12.5h5'),
  settings: [
    c(12, 12, 3),
    c(12, 12, 6.5),
    ...p('M12 2.5v3', 'M12 18.5v3', 'M2.5 12h3', 'M18.5 12h3', 'M5.3 5.3l2.1 2.1', 'M16.6 16.6l2.1 2.1', 'M5.3 18.7l2.1-2.1', 'M16.6 7.4l2.1-2.1'),
  ],
  activity: p('M3 12h4l3-8 4 16 3-8h4'),
  copy: [r(9, 9, 12, 12, 2), ...p('M5 15H4.5A1.5 1.5 0 0 1 3 13.5v-9A1.5 1.5 0 0 1 4.5 3h9A1.5 1.5 0 0 1 15 4.5V5')],
}
