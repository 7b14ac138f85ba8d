// Figures for the speech recognition workspace inside the real program
// (prints them; asserts nothing; see recognition_workspace.mjs for the
// phases): tiny WAV files, recognised against a local endpoint that answers
// every upload at once, so FFmpeg per file and writing the SRT set the pace.
// In the rerun every file has its SRT, so each row is skipped without FFmpeg.
//
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts TAVRO_STANDIN_BINARY=build/src/standin/tavro_standin \
//     scripts/with-test-env.sh node bench/asr_workspace_bench.mjs [files] [run seconds]
// BENCH_GAPS=1 also prints every frame gap above 100 ms.
// BENCH_CSS='...' adds a style sheet to the page before measuring.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { freePort, makeProgramFolder, openProgram, startStandin } from '../tests/e2e/harness.mjs';
import { pageOf, useService } from '../tests/e2e/page.mjs';
import { silentWav } from '../tests/e2e/wav.mjs';
import { measureWorkspace } from './recognition_workspace.mjs';

const FILES = Number(process.argv[2] || 5000);
const RUN_SECONDS = Number(process.argv[3] || 30);

// A recognition endpoint answering every upload at once with the same text.
async function instantRecognition() {
  const port = await freePort();
  const answer = JSON.stringify({ text: '你好。', segments: [{ text: '你好。', start_ms: 0, end_ms: 100 }] });
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(answer);
    });
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${port}/asr`, close: () => new Promise((r) => server.close(r)) };
}

// FILES WAV files of 0.1 s silence, 50 per sub-folder.
function makeMedia(root) {
  const wav = silentWav(3200);
  for (let i = 0; i < FILES; i++) {
    const dir = path.join(root, `d${String(Math.floor(i / 50)).padStart(3, '0')}`);
    if (i % 50 === 0) fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `clip${String(i).padStart(5, '0')}.wav`), wav);
  }
}

function srtBesideEveryFile(root) {
  for (const dir of fs.readdirSync(root)) {
    for (const name of fs.readdirSync(path.join(root, dir))) {
      if (name.endsWith('.wav')) fs.writeFileSync(path.join(root, dir, name.replace(/\.wav$/, '.srt')), '');
    }
  }
}

const folder = makeProgramFolder();
const media = path.join(folder.root, 'media');
makeMedia(media);
const service = await startStandin(folder);
const recognition = await instantRecognition();
const program = await openProgram(folder);
const page = pageOf(program);

try {
  await useService(page, service.base);
  await page.run('localStorage.setItem("asr_endpoint", arguments[0]);', [recognition.url]);
  if (process.env.BENCH_CSS) {
    await page.run(`const st = document.createElement('style'); st.textContent = arguments[0]; document.head.appendChild(st)`,
      [process.env.BENCH_CSS]);
  }
  console.log(`files: ${FILES} WAV files of 0.1 s in ${Math.ceil(FILES / 50)} folders`);
  await measureWorkspace(page, {
    tab: 'ASR',
    event: 'subtitle-progress',
    scanCommand: 'scan_asr_folders',
    summary: '.asr-progress-mini .summary-status',
    table: '.asr-file-table',
    rows: '.asr-file-table tr.asr-row',
    scanned: (n) => `扫描完成，找到 ${n} 个文件`,
    ended: /^完成：|^已取消/,
    rescan: '扫描文件',
    files: FILES,
    runSeconds: RUN_SECONDS,
  }, { media, writeOutputs: () => srtBesideEveryFile(media) });
} finally {
  await program.close();
  await recognition.close();
  await service.stop();
  folder.remove();
}
