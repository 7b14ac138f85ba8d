// Figures for paths that name a device or a pipe (prints them; asserts
// nothing): the program's own memory (private KiB) before and after rounds of
// a .txt linked to /dev/zero imported, /dev/zero staged as a draft and used
// for training, a FIFO named .png scanned and recognised; and how long each
// round's answers took (min/median/max), with the machine's load.
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts scripts/with-test-env.sh node bench/bad_paths_bench.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { findProgramPid, makeProgramFolder, memoryKiB, openProgram } from '../tests/e2e/harness.mjs';
import { INVOKE_SCRIPT } from '../tests/e2e/webdriver.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 20);

const folder = makeProgramFolder();
const program = await openProgram(folder);
try {
  const invoke = (cmd, args) => program.driver.executeAsync(INVOKE_SCRIPT, [cmd, args]);
  const pid = findProgramPid(folder.program);
  const bad = path.join(folder.root, 'bad');
  fs.mkdirSync(bad);
  fs.symlinkSync('/dev/zero', path.join(bad, 'zero.txt'));
  execFileSync('mkfifo', [path.join(bad, 'pipe.png')]);
  fs.writeFileSync(path.join(bad, 'a.png'), 'x');
  await sleep(3000);  // start-up settles
  const before = memoryKiB(pid);
  const times = [];
  for (let round = 0; round < ROUNDS; ++round) {
    const start = performance.now();
    await invoke('import_text_file', { path: path.join(bad, 'zero.txt') });
    await invoke('persist_design_draft_audio', { audioPath: '/dev/zero', localId: 'd1' });
    await invoke('train_voice', { voiceId: 'v', promptText: 't', audioPath: '/dev/zero', endpoint: 'http://127.0.0.1:9/voices' });
    const scan = await invoke('scan_ocr_folders', { folders: [bad], overwrite: false, exportMd: true, exportWord: false });
    const row = { ...scan.value[0], path: path.join(bad, 'pipe.png'), fileName: 'pipe.png', mdPath: path.join(bad, 'pipe.md') };
    await invoke('start_ocr_batch', { files: [row], endpoint: 'http://127.0.0.1:9/ocr', filterImgtags: true,
      maxNewTokens: 256, overwrite: false, exportMd: true, exportWord: false, exportMergeWord: false });
    times.push(performance.now() - start);
  }
  const after = memoryKiB(pid);
  times.sort((a, b) => a - b);
  const ms = (v) => `${v.toFixed(1)} ms`;
  console.log(`rounds ${ROUNDS}: min ${ms(times[0])}, median ${ms(times[Math.floor(times.length / 2)])}, max ${ms(times.at(-1))}`);
  console.log(`private memory: ${before.private} KiB before, ${after.private} KiB after`);
  console.log(`load: ${fs.readFileSync('/proc/loadavg', 'utf8').trim()}`);
} finally {
  await program.close();
  folder.remove();
}
