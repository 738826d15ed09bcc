// Without any session bus the application still holds a single instance: a second launch hands
// its links to the running one over the runtime-directory socket, brings `main` back and ends.
// The first launch's own link is handled after start-up.
import { existsSync, readdirSync } from 'node:fs';
import {
  appWindows, assert, pageServer, assertEqual, desktop, launch, main, readLog, sleep, waitFor, windowTitled,
  writeSettings, xdotool,
} from './lib/harness.mjs';

const mapped = (t) => windowTitled(t.env, 'Tivli')?.mapped === true;

main('single-instance-nobus', async () => {
  const t = await desktop({ bus: false });
  // Launch links wait until the splash has moved on to a server page: give it one.
  const server = await pageServer(0, { '/': '<!doctype html><meta charset="utf-8"><title>Sunucu</title>' });
  writeSettings(t.env, { server_url: `http://127.0.0.1:${server.port}/`, fallback_local: false, auto_update: false });

  const app = launch(t, ['tivli://open?path=/ilk']);
  await waitFor('main window mapped', () => mapped(t));
  await waitFor('the start-up link handled', () => readLog(t.env).includes('derin bağlantı: tivli://open?path=/ilk'));
  assert(readdirSync(t.env.XDG_RUNTIME_DIR).some((f) => f.endsWith('.sock')), 'instance socket in the runtime dir');

  // Without a bus no tray can show the icon: the toggle shortcut minimizes main (a window
  // manager's job; there is none here) and never unmaps it, or nothing could bring it back.
  await waitFor('shortcuts registered', () => readLog(t.env).includes('kısayol kayıtlı: CmdOrCtrl+Shift+E'));
  xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, 'Tivli').id);
  await sleep(200);
  xdotool(t.env, 'key', '--clearmodifiers', 'ctrl+shift+e');
  await sleep(1000);
  assert(windowTitled(t.env, 'Tivli')?.mapped === true, 'main stays reachable after the toggle');

  for (const link of ['tivli://open?path=/ikinci', 'tivli://open?path=/ucuncu']) {
    const again = launch(t, [link]);
    const started = Date.now();
    const { code } = await again.done;
    assertEqual(code, 0, 'second launch exit status');
    assert(Date.now() - started < 5000, 'second launch ended quickly');
    await waitFor('the link handed over', () => readLog(t.env).includes('derin bağlantı: ' + link));
  }
  await waitFor('main shown again', () => mapped(t));
  assertEqual(appWindows(t.env).filter((w) => w.title === 'Tivli').length, 1, 'one main window');
  assert(!app.exited, 'the first instance still runs');

  app.child.kill('SIGTERM');
  assertEqual((await app.done).code, 0, 'exit status');
  await sleep(100);
  assert(!readdirSync(t.env.XDG_RUNTIME_DIR).some((f) => f.endsWith('.sock')), 'socket removed at exit');
  assert(existsSync(t.env.XDG_CONFIG_HOME + '/dev.tivli.desktop/.window-state.json'), 'window state saved');
  await server.close();
});
