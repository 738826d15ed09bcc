#!/usr/bin/env node
// Local fleet server for development and tests. Loopback only.
//   node tools/fleet-stub/server.mjs [--port N] [--no-login] [--auto-notify SECONDS] [--verbose]
// --port 0 picks a free port; the ready line on stdout names the one chosen.
import { createServer } from 'node:http';
import { createStub } from './lib/stub.mjs';

function usage(code) {
  const text =
    'kullanım: server.mjs [--port N] [--no-login] [--auto-notify SANİYE] [--verbose]\n' +
    '  --port N           dinlenecek port (varsayılan 48160, 0 = boş bir port)\n' +
    '  --no-login         /api/* giriş çerezi istemez\n' +
    '  --auto-notify S    üretim başlatan her sohbetten S saniye sonra bir bildirim ekler\n' +
    '  --verbose          her isteği stderr\'e yazar\n';
  (code ? process.stderr : process.stdout).write(text);
  process.exit(code);
}

function parseArgs(argv) {
  const opts = { port: 48160, loginRequired: true, autoNotifySeconds: 0, verbose: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      const v = argv[++i];
      if (v === undefined) usage(2);
      return v;
    };
    if (a === '--port') {
      const p = Number(value());
      if (!Number.isInteger(p) || p < 0 || p > 65535) usage(2);
      opts.port = p;
    } else if (a.startsWith('--port=')) {
      opts.port = Number(a.slice(7));
      if (!Number.isInteger(opts.port) || opts.port < 0 || opts.port > 65535) usage(2);
    } else if (a === '--no-login') opts.loginRequired = false;
    else if (a === '--auto-notify') opts.autoNotifySeconds = Math.max(0, Number(value()) || 0);
    else if (a === '--verbose') opts.verbose = true;
    else if (a === '--help' || a === '-h') usage(0);
    else usage(2);
  }
  return opts;
}

const opts = parseArgs(process.argv.slice(2));
const stub = createStub({
  loginRequired: opts.loginRequired,
  autoNotifySeconds: opts.autoNotifySeconds,
  log: opts.verbose ? (line) => process.stderr.write(`fleet-stub: ${line}\n`) : undefined,
});

const server = createServer({ keepAliveTimeout: 5000, headersTimeout: 20000 }, stub.handler);
server.maxHeadersCount = 200;
server.on('clientError', (err, socket) => {
  if (socket.writable && !socket.destroyed) socket.end('HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n');
  else socket.destroy();
});
server.on('error', (err) => {
  process.stderr.write(`fleet-stub: ${err.code === 'EADDRINUSE' ? `port ${opts.port} kullanımda` : err.message}\n`);
  process.exit(1);
});
server.listen(opts.port, '127.0.0.1', () => {
  const { port } = server.address();
  process.stdout.write(`fleet-stub listening on http://127.0.0.1:${port}/\n`);
});

// A bug in one handler must not take the server down under a long test run.
process.on('uncaughtException', (err) => process.stderr.write(`fleet-stub: yakalanmamış hata: ${err.stack || err}\n`));

function stop() {
  stub.close();
  server.close(() => process.exit(0));
  server.closeAllConnections();
  setTimeout(() => process.exit(0), 1000).unref();
}
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
