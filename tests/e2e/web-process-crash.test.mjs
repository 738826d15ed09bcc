// The page process dying under the main window (a crash, the kernel's OOM killer): the window
// reloads by itself with a working page bridge; a page that keeps taking the process down is
// left alone after the third end within a minute, and the application itself never goes down.
import { readFileSync, readdirSync } from 'node:fs';
import {
  assert, assertEqual, desktop, launch, main, fleetPageServer, readLog, sleep, waitFor, writeSettings,
} from './lib/harness.mjs';

const page = `<!doctype html><meta charset="utf-8"><title>Filo</title><h1>Filo</h1>
<script>
(async () => {
  let version = null;
  try { version = await window.__SHELL__.core.invoke('app_version'); } catch (e) { version = 'error: ' + e; }
  await fetch('/report', { method: 'POST', body: JSON.stringify({ version }) });
})();
</script>`;

function webProcessesOf(pid) {
  const out = [];
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid && readFileSync(`/proc/${d}/comm`, 'utf8').startsWith('WebKitWebProces')) out.push(Number(d));
    } catch {}
  }
  return out;
}

async function killWebProcess(app) {
  const [pid] = await waitFor('the page process', () => {
    const list = webProcessesOf(app.child.pid);
    return list.length ? list : null;
  });
  process.kill(pid, 'SIGKILL');
  await waitFor('the page process gone', () => !webProcessesOf(app.child.pid).includes(pid));
}

main('web-process-crash', async () => {
  const server = await fleetPageServer(() => ({ '/': page }));
  const t = await desktop();
  writeSettings(t.env, { server_url: `http://127.0.0.1:${server.port}/`, fallback_local: false, auto_update: false });
  const app = launch(t);
  await waitFor('the fleet page report', () => server.reports.length === 1, 30000);
  assertEqual(server.reports[0], { version: '0.3.0' }, 'the bridge answers before the crash');

  // Three ends within a minute: each time the page comes back, bridge and all.
  for (let n = 1; n <= 3; n++) {
    await killWebProcess(app);
    await waitFor(`the page back after end ${n}`, () => server.reports.length === n + 1, 30000);
    assertEqual(server.reports[n], { version: '0.3.0' }, `the bridge answers after end ${n}`);
  }
  const reloads = readLog(t.env).split('\n').filter((l) => l.endsWith('sayfa süreci çöktü (main); yeniden yükleniyor'));
  assertEqual(reloads.length, 3, 'one log line per reload');

  // The fourth within the minute: no more reloading, and the application stays up.
  await killWebProcess(app);
  await waitFor('the give-up line', () => readLog(t.env).includes('sayfa süreci çöktü (main); yeniden yüklenmiyor'));
  await sleep(2000);
  assertEqual(server.reports.length, 4, 'no reload after the fourth end');
  assert(!app.exited, 'the application keeps running');
  app.child.kill('SIGTERM');
  await app.done;
  await server.close();
});
