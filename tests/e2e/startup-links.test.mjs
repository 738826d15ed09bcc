// Launch links with a server that takes the connection and never answers: tivli://settings shows
// the settings window while the splash page is still probing, and a hand-over to the chat waits
// only until the splash page gives up, not for the half minute the shell allows.
import { createServer } from 'node:net';
import {
  assert, desktop, launch, main, readLog, sleep, waitFor, windowTitled, writeSettings,
} from './lib/harness.mjs';

const SETTINGS = 'Tivli Ayarları';

// Accepts connections and never answers: the splash page's probe hangs until its time-out.
async function blackHole() {
  const state = { opened: 0, closed: 0, sockets: new Set() };
  const server = createServer((socket) => {
    state.opened += 1;
    state.sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => {
      state.closed += 1;
      state.sockets.delete(socket);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  state.port = server.address().port;
  return state;
}

main('startup-links', async () => {
  const hole = await blackHole();
  const settings = { server_url: `http://127.0.0.1:${hole.port}/`, fallback_local: false, auto_update: false };

  // tivli://settings: the window is there while the probe still waits for its answer.
  let t = await desktop();
  writeSettings(t.env, settings);
  let app = launch(t, ['tivli://settings']);
  await waitFor('the splash page probing', () => hole.opened > 0, 30000, 20);
  await waitFor('the settings window', () => windowTitled(t.env, SETTINGS)?.mapped, 30000, 50);
  assert(hole.closed === 0, 'the settings window waited for the splash page to give up');
  assert(readLog(t.env).includes('derin bağlantı: tivli://settings'), 'the link logged');
  app.child.kill('SIGTERM');
  await app.done;
  for (const s of hole.sockets) s.destroy();
  await waitFor("the first run's connections closed", () => hole.sockets.size === 0);
  hole.opened = 0;
  hole.closed = 0;

  // A hand-over waits for the splash page, and only until it shows its failure panel.
  t = await desktop();
  writeSettings(t.env, settings);
  const link = 'tivli://quick?q=Merhaba&send=1';
  app = launch(t, [link]);
  await waitFor('the splash page probing', () => hole.opened > 0, 30000, 20);
  const probing = Date.now();
  await sleep(3000);
  assert(!readLog(t.env).includes('derin bağlantı: ' + link), 'the hand-over went to the splash page');
  await waitFor('the hand-over handled', () => readLog(t.env).includes('derin bağlantı: ' + link), 30000, 50);
  // The probe gives up after 6 s: well before the shell's own limit of 30 s of waiting.
  assert(Date.now() - probing < 20000, 'the hand-over waited past the failure panel');
  assert(!app.exited, 'the application is still running');
});
