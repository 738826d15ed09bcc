// A fleet page's capture_screen while the capture tool waits for the user (a stand-in that waits
// until it is told to end): a tivli://settings link still opens the settings window at once, a
// second capture is refused at once, and the first answers when the tool ends.
import { chmodSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { assert, assertEqual, desktop, fleetPageServer, launch, main, readLog, sleep, waitFor, windowTitled, writeSettings } from './lib/harness.mjs';

const page = `<!doctype html><meta charset="utf-8"><title>Filo</title><body><script>
const report = (r) => fetch('/report', { method: 'POST', body: JSON.stringify(r) });
const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
(async () => {
  const S = window.__SHELL__;
  const first = settle(S.core.invoke('capture_screen'));
  await report({ kind: 'asked' });
  await new Promise((r) => setTimeout(r, 1500));
  const t0 = performance.now();
  const second = await settle(S.core.invoke('capture_screen'));
  const version = await settle(S.core.invoke('app_version'));
  await report({ kind: 'meanwhile', second, version, ms: Math.round(performance.now() - t0) });
  await report({ kind: 'first', first: await first });
})();
</script>`;

main('capture-waiting', async () => {
  const fleet = await fleetPageServer(() => ({ '/': page }));
  const t = await desktop();
  // The stand-in tool: "screencapture" first on the search path, waiting until `release` exists.
  const dir = join(t.root, 'capture');
  mkdirSync(join(dir, 'bin'), { recursive: true });
  writeFileSync(join(dir, 'bin', 'screencapture'), `#!/bin/sh
echo started > '${dir}/started'
while [ ! -e '${dir}/release' ]; do sleep 0.1; done
exit 1
`);
  chmodSync(join(dir, 'bin', 'screencapture'), 0o755);
  // No screenshot portal on this bus: the tool is used.
  writeSettings(t.env, { server_url: `http://127.0.0.1:${fleet.port}/`, fallback_local: false, auto_update: false });
  const env = { PATH: `${join(dir, 'bin')}:${process.env.PATH}` };
  const app = launch(t, [], env);

  await waitFor('the capture tool waiting for the user', () => existsSync(join(dir, 'started')), 60000);
  const t0 = Date.now();
  const second = launch(t, ['tivli://settings'], env);
  await waitFor('the settings window while the capture waits', () => windowTitled(t.env, 'Tivli Ayarları')?.mapped, 10000);
  const opened = Date.now() - t0;
  assert(opened < 8000, `the settings window took ${opened} ms`);
  await waitFor('the second launch ended', () => second.exited, 20000);

  const meanwhile = await waitFor('the page heard back meanwhile', () => fleet.find((r) => r.kind === 'meanwhile'), 20000);
  assertEqual(meanwhile.second, { ok: false, error: 'ekran görüntüsü zaten alınıyor' }, 'a second capture is refused');
  assertEqual(meanwhile.version.ok, true, 'other commands are answered');
  assert(!fleet.find((r) => r.kind === 'first'), 'the first capture still waits');

  writeFileSync(join(dir, 'release'), '');
  const first = await waitFor('the first capture answered', () => fleet.find((r) => r.kind === 'first'), 20000);
  assertEqual(first.first, { ok: false, error: 'iptal' }, 'the ended tool counts as cancelled');
  await sleep(200);
  assert(!app.exited, 'the application is still running: ' + app.out.slice(-2000));
  assert(readLog(t.env).includes('derin bağlantı: tivli://settings'), 'the link was handled');
  await fleet.close();
  app.child.kill('SIGTERM');
});
