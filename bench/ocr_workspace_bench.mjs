// Figures for the image recognition workspace inside the real program
// (prints them; asserts nothing; see recognition_workspace.mjs for the
// phases): tiny PNG images, recognised by a service that answers every
// image at once, so the upload and writing the Markdown set the pace. In the
// rerun every image has its Markdown, so each row is skipped.
//
// Run inside the test environment, for example:
//   TAVRO_APP_BINARY=build/src/entry/tavro_tts TAVRO_STANDIN_BINARY=build/src/standin/tavro_standin \
//     scripts/with-test-env.sh node bench/ocr_workspace_bench.mjs [files] [run seconds]
// BENCH_GAPS=1 also prints every frame gap above 100 ms.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import { makeProgramFolder, openProgram, startStandin } from '../tests/e2e/harness.mjs';
import { serveOnLoopback } from '../tests/e2e/loopback_server.mjs';
import { pageOf, useService } from '../tests/e2e/page.mjs';
import { measureWorkspace } from './recognition_workspace.mjs';

const FILES = Number(process.argv[2] || 5000);
const RUN_SECONDS = Number(process.argv[3] || 30);

// The page finds image recognition at its service's address: this service
// answers /ocr at once and passes every other request to the stand-in.
async function instantRecognition(standinBase) {
  const answer = JSON.stringify({ markdown: '你好', model: 'bench', elapsed_sec: 0, new_tokens: 2 });
  const target = new URL(standinBase);
  return serveOnLoopback((req, res) => {
    if (req.url === '/ocr') {
      req.resume();
      req.on('end', () => {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(answer);
      });
      return;
    }
    const forward = http.request({ host: target.hostname, port: target.port, path: req.url, method: req.method, headers: req.headers },
      (reply) => {
        res.writeHead(reply.statusCode, reply.headers);
        reply.pipe(res);
      });
    forward.on('error', () => { res.writeHead(502); res.end(); });
    req.pipe(forward);
  });
}

// An 8×8 white PNG.
function tinyPng() {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(8, 0);
  header.writeUInt32BE(8, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // RGB
  const rows = Buffer.alloc(8 * (1 + 8 * 3), 0xff);
  for (let y = 0; y < 8; y++) rows[y * 25] = 0; // no filter
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// FILES images, 50 per sub-folder.
function makeImages(root) {
  const png = tinyPng();
  for (let i = 0; i < FILES; i++) {
    const dir = path.join(root, `d${String(Math.floor(i / 50)).padStart(3, '0')}`);
    if (i % 50 === 0) fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, `page${String(i).padStart(5, '0')}.png`), png);
  }
}

function markdownBesideEveryImage(root) {
  for (const dir of fs.readdirSync(root)) {
    for (const name of fs.readdirSync(path.join(root, dir))) {
      if (name.endsWith('.png')) fs.writeFileSync(path.join(root, dir, name.replace(/\.png$/, '.md')), '');
    }
  }
}

const folder = makeProgramFolder();
const images = path.join(folder.root, 'images');
makeImages(images);
const standin = await startStandin(folder);
const service = await instantRecognition(standin.base);
const program = await openProgram(folder);
const page = pageOf(program);

try {
  await useService(page, service.base);
  console.log(`files: ${FILES} PNG images of 8×8 pixels in ${Math.ceil(FILES / 50)} folders`);
  await measureWorkspace(page, {
    tab: 'OCR',
    event: 'ocr-progress',
    scanCommand: 'scan_ocr_folders',
    summary: '.ocr-status',
    table: '.ocr-table',
    rows: '.ocr-table tr.ocr-row',
    scanned: (n) => `扫描完成，找到 ${n} 张图片`,
    ended: /^全部完成：|^已停止：/,
    rescan: '扫描图片',
    files: FILES,
    runSeconds: RUN_SECONDS,
  }, { media: images, writeOutputs: () => markdownBesideEveryImage(images) });
} finally {
  await program.close();
  await service.stop();
  await standin.stop();
  folder.remove();
}
