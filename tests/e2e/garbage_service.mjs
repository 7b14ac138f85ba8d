// A speech service that answers direct synthesis with garbage, picked by a
// word in the text: "随机字节" 4 KiB of noise as audio (the same bytes every run), "截断" a 500 whose JSON
// body is cut off, "超大" a 2 GiB body streamed until the client gives up,
// "挂起" a request accepted and never answered.
import crypto from 'node:crypto';
import { serveOnLoopback } from './loopback_server.mjs';

const TWO_GIB = 2 * 1024 * 1024 * 1024;

// `hanging()` counts the requests left unanswered so far.
// Bytes that look random but are the same every run, so what the program
// makes of them never changes between runs.
function noise(length) {
  const blocks = [];
  for (let i = 0; blocks.length * 32 < length; i += 1) blocks.push(crypto.createHash('sha256').update(`noise ${i}`).digest());
  return Buffer.concat(blocks).subarray(0, length);
}

export async function startGarbageService() {
  let hanging = 0;
  const server = await serveOnLoopback((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      if (body.includes('挂起')) { hanging += 1; return; } // never answered
      if (body.includes('随机字节')) {
        res.writeHead(200, { 'Content-Type': 'audio/wav' });
        return res.end(noise(4096));
      }
      if (body.includes('截断')) {
        res.writeHead(500, { 'Content-Type': 'application/json' });
        return res.end('{"detail": "服务内部错误，答复在这里被截');
      }
      if (body.includes('超大')) {
        res.writeHead(200, { 'Content-Type': 'audio/wav', 'Content-Length': String(TWO_GIB) });
        const block = Buffer.alloc(1 << 20);
        let sent = 0;
        const pump = () => {
          while (sent < TWO_GIB && !res.destroyed) {
            sent += block.length;
            if (!res.write(block)) return res.once('drain', pump);
          }
          if (!res.destroyed) res.end();
        };
        res.on('close', () => { sent = TWO_GIB; });
        return pump();
      }
      res.writeHead(404, { 'Content-Type': 'application/json' });
      res.end('{"detail": "not here"}');
    });
  });
  return { ...server, hanging: () => hanging };
}
