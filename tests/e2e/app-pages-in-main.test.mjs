// A fleet page in `main` tries to take the main window to the built-in settings page and palette
// (which would have the app's rights there: saving settings, installing updates, start at login).
// The main window does not load them: the fleet page stays, and so does its document.
import { assert, assertEqual, desktop, fleetPageServer, launch, main, waitFor, writeSettings } from './lib/harness.mjs';

const TARGETS = [
  'tivli-app://localhost/settings.html',
  'tivli-app://localhost/settings',
  'tivli-app://localhost/quick.html',
];

// Page /n tries target n; when it is still there a moment later it reports and goes on to /n+1.
const attempt = (n) => `<!doctype html><meta charset="utf-8"><title>Filo ${n}</title><body><script>
(async () => {
  if (${n} === 0) await new Promise((r) => setTimeout(r, 500));
  const marker = Math.random();
  window.__marker = marker;
  try { location.href = ${JSON.stringify(TARGETS[n])}; } catch (e) {}
  await new Promise((r) => setTimeout(r, 2500));
  await fetch('/report', { method: 'POST', body: JSON.stringify({ n: ${n}, href: location.href, same: window.__marker === marker }) });
  location.href = '/${n + 1}';
})();
</script>`;

main('app-pages-in-main', async () => {
  const pages = { '/': attempt(0) };
  for (let n = 1; n < TARGETS.length; n++) pages[`/${n}`] = attempt(n);
  pages[`/${TARGETS.length}`] = '<!doctype html><title>Son</title><script>fetch("/report", { method: "POST", body: "{\\"done\\":true}" })</script>';
  const fleet = await fleetPageServer(() => pages);
  const t = await desktop();
  writeSettings(t.env, { server_url: `http://127.0.0.1:${fleet.port}/`, fallback_local: false, auto_update: false });
  const app = launch(t);
  await waitFor('every attempt reported', () => fleet.find((r) => r.done), 90000);
  for (let n = 0; n < TARGETS.length; n++) {
    const r = fleet.find((x) => x.n === n);
    assert(r, `attempt ${n} (${TARGETS[n]}) reported`);
    assertEqual([r.href, r.same], [`http://127.0.0.1:${fleet.port}/${n === 0 ? '' : n}`, true], `the fleet page stayed: ${TARGETS[n]}`);
  }
  assert(!app.exited, 'the application is still running');
  await fleet.close();
  app.child.kill('SIGTERM');
});
