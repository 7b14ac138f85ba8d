// The HTTP servers the tests script themselves (slow or broken services,
// an update source), each on a free loopback port.
import http from 'node:http';

// Serves `handler` on a free port of 127.0.0.1. stop() cuts every open
// connection (a request left unanswered on purpose too) and closes the server.
export async function serveOnLoopback(handler) {
  const server = http.createServer(handler);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    stop: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
