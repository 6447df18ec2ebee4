// A loopback HTTP proxy that stands in for the update server: the program reaches it through
// HTTP_PROXY, so its update host stays the real one and the request arrives in absolute form.
import http from 'node:http';

// Answers every request with `body` as JSON and remembers each request's line and headers.
// Resolves to { url, requests, close }; `url` is the value for HTTP_PROXY.
export async function startUpdateProxy(body) {
  const requests = [];
  const server = http.createServer((request, response) => {
    requests.push({
      line: `${request.method} ${request.url} HTTP/${request.httpVersion}`,
      headers: request.headers,
    });
    response.writeHead(200, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify(body));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
