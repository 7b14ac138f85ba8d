// Serves ui/dist with the stand-in bridge injected before the page's script,
// so the page can run in a plain browser. Prints the port.
import { createServer } from 'node:http'
import { readFileSync, existsSync } from 'node:fs'
import { join, normalize } from 'node:path'

const dist = new URL('../dist/', import.meta.url).pathname
const bench = new URL('./', import.meta.url).pathname
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' }

export function serve(port = 0) {
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://x')
    let file
    if (url.pathname === '/' || url.pathname === '/index.html') {
      const cfg = url.searchParams.get('fake') || '{}'
      const html = readFileSync(join(dist, 'index.html'), 'utf8').replace(
        '<head>',
        `<head><script>window.__fake = ${cfg.replace(/</g, '\\u003c')};</script><script src="/__fake_bridge.js"></script>`,
      )
      res.writeHead(200, { 'content-type': types['.html'] })
      return res.end(html)
    }
    if (url.pathname === '/__fake_bridge.js') file = join(bench, 'fake_bridge.js')
    else file = normalize(join(dist, url.pathname))
    if (!file.startsWith(dist) && !file.startsWith(bench)) return res.writeHead(403).end()
    if (!existsSync(file)) return res.writeHead(404).end()
    res.writeHead(200, { 'content-type': types[file.slice(file.lastIndexOf('.'))] || 'application/octet-stream' })
    res.end(readFileSync(file))
  })
  return new Promise((resolve) => server.listen(port, '127.0.0.1', () => resolve(server)))
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const server = await serve(Number(process.argv[2] || 0))
  console.log(server.address().port)
}
