// Events reach a window's page: a fleet page opens the palette and relays a reply with
// `quick_reply`; the core emits "quick-reply" to the palette, whose page shows the answer and
// resizes its own window through the bridge (window.setSize).
import {
  assert, assertEqual, desktop, launch, main, fleetPageServer, screenshot, sleep, waitFor, windowGeometry, windowTitled,
  writeSettings,
} from './lib/harness.mjs';

const QUICK = 'Tivli — Hızlı Sor';

const page = `<!doctype html><meta charset="utf-8"><title>Filo</title><script>
window.addEventListener('load', async () => {
  await __SHELL__.core.invoke('open_quick');
  await fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'opened' }) });
  // The test lets the reply go once the palette has settled at its first size.
  while ((await (await fetch('/go')).text()) !== 'go') await new Promise((r) => setTimeout(r, 100));
  const reply = Array.from({ length: 12 }, (_, i) => 'Satır ' + (i + 1) + ': filo yanıtı **kalın**').join('\\n\\n');
  await __SHELL__.core.invoke('quick_reply', { payload: { id: 0, reply } });
  await fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'replied' }) });
});
</script>`;

main('palette-events', async () => {
  const t = await desktop();
  let released = false;
  const server = await fleetPageServer(() => ({ '/': page, '/go': () => (released ? 'go' : 'wait') }));
  const PORT = server.port;
  writeSettings(t.env, { server_url: `http://127.0.0.1:${PORT}/`, fallback_local: false, auto_update: false });
  const app = launch(t, [], { TIVLI_CONSOLE: '1', TIVLI_TRACE_BRIDGE: '1' });
  await waitFor('palette opened by the fleet page', () => windowTitled(t.env, QUICK)?.mapped, 30000);
  const quick = windowTitled(t.env, QUICK);
  // The palette page fits its window to its card (window.setSize on a fixed-size window).
  const fitted = await waitFor('palette fitted by its page', () => {
    const g = windowGeometry(t.env, quick.id);
    return g.height < 300 ? g : null;
  }, 10000);
  assertEqual(fitted.width, 720, 'palette width');
  const resizes = () => (app.out.match(/bridge quick \S+ \{[^\n]*"op":"window\.setSize"/g) || []).length;
  const before = resizes();
  released = true;
  await waitFor('reply relayed', () => server.find((r) => r.kind === 'replied'), 15000);
  // The page reacts to the "quick-reply" event by fitting its window again.
  await waitFor('the palette page received the event', () => resizes() > before, 10000);
  await sleep(500);
  screenshot(t.env, `${t.root}/answer.png`);
  app.child.kill('SIGTERM');
  await server.close();
});
