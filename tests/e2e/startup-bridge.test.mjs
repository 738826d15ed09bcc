// Start-up shows the splash in `main`, which probes the configured https address and the local
// server (no-cors) and moves to the fleet page; there the page bridge answers allowed commands,
// refuses the others with the ACL text, and a cross-origin child frame never reaches native code.
import { createServer as tcpServer } from 'node:net';
import {
  assert, assertEqual, desktop, launch, main, fleetPageServer, readLog, screenshot, waitFor,
  windowTitled, writeSettings,
} from './lib/harness.mjs';


const topPage = (PORT) => `<!doctype html><meta charset="utf-8"><title>Filo</title>
<body><h1>Filo test sayfası</h1>
<iframe id="f" src="http://localhost:${PORT}/frame"></iframe>
<script>
async function settle(p) { try { return { ok: true, value: await p }; } catch (e) { return { ok: false, error: String(e) }; } }
(async () => {
  const S = window.__SHELL__;
  const r = {
    kind: 'top',
    hasShell: typeof S === 'object',
    label: S && S.window.label,
    handlerInPageWorld: !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tivli),
    fleetBridge: typeof window.__tivliDesktop === 'object',
  };
  r.appVersion = await settle(S.core.invoke('app_version'));
  r.setSettings = await settle(S.core.invoke('set_settings', { settings: {} }));
  r.quickAsk = await settle(S.core.invoke('quick_ask', { text: 'x', id: 1 }));
  r.clipboard = await settle(S.clipboard.writeText('x'));
  r.autostart = await settle(S.autostart.isEnabled());
  r.opener = await settle(S.opener.openUrl('https://example.org/'));
  r.notifyGranted = await settle(S.notification.isPermissionGranted());
  r.notify = await settle(S.notification.sendNotification({ title: 'Tivli testi', body: 'merhaba' }));
  r.listen = await settle(S.event.listen('quick-reply', () => {}));
  r.cookie = await settle(fetch('/whoami', { credentials: 'include' }).then((x) => x.json()));
  // A burst of calls: each answered once, in any order.
  const many = await Promise.all(Array.from({ length: 50 }, () => S.core.invoke('app_version')));
  r.burst = many.every((v) => v === r.appVersion.value);
  await fetch('/report', { method: 'POST', body: JSON.stringify(r) });
})();
</script>`;

// Served from another origin (localhost vs 127.0.0.1) inside the fleet page.
const framePage = `<!doctype html><meta charset="utf-8"><script>
(async () => {
  const r = { kind: 'frame' };
  r.hasShell = typeof window.__SHELL__ !== 'undefined';
  r.handler = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tivli);
  r.fleetBridge = typeof window.__tivliDesktop !== 'undefined';
  try { r.parentShell = typeof parent.__SHELL__; } catch (e) { r.parentShell = 'blocked'; }
  try { parent.document.dispatchEvent(new CustomEvent('x')); r.parentDocument = 'reachable'; } catch (e) { r.parentDocument = 'blocked'; }
  // Forge a bridge call on our own document, as the page world would: nobody relays it.
  let answered = false;
  document.addEventListener('tivli-reply', () => (answered = true));
  for (const type of ['tivli-call', 'tivli-call-0000000000000000']) {
    document.dispatchEvent(new CustomEvent(type, { detail: JSON.stringify({ id: 1, op: 'invoke', cmd: 'set_settings', args: {} }) }));
  }
  await new Promise((res) => setTimeout(res, 500));
  r.forgedAnswered = answered;
  await fetch('/report', { method: 'POST', body: JSON.stringify(r) });
})();
</script>`;

main('startup-bridge', async () => {
  const server = await fleetPageServer((port) => ({ '/': topPage(port), '/frame': framePage }));
  const PORT = server.port;
  const t = await desktop();

  // An https address that only records that the probe reached it (no TLS: the probe then fails
  // and the splash falls back to the local server).
  let httpsProbed = false;
  const tls = tcpServer((sock) => {
    sock.once('data', (d) => {
      if (d[0] === 0x16) httpsProbed = true; // a TLS handshake record
      sock.destroy();
    });
  });
  await new Promise((r) => tls.listen(0, '127.0.0.1', r));
  const httpsUrl = `https://127.0.0.1:${tls.address().port}/`;

  // First start: the configured server is the https address; the splash must reach it.
  writeSettings(t.env, { server_url: httpsUrl, fallback_local: false, auto_update: false });
  let app = launch(t, [], { TIVLI_TRACE_LOAD: '1' });
  await waitFor('the start line', () => readLog(t.env).includes('başlatıldı v0.3.0 sunucu=' + httpsUrl));
  await waitFor('the splash page loaded in main', () => app.out.includes('load-finished main tivli-app://localhost/index.html'));
  const first = readLog(t.env).split('\n')[0];
  assert(/^\d+ başlatıldı v0\.3\.0 sunucu=/.test(first), 'the start line comes first: ' + first);
  await waitFor('main window mapped', () => windowTitled(t.env, 'Tivli')?.mapped);
  screenshot(t.env, `${t.root}/splash.png`);
  await waitFor('the splash probed the https address', () => httpsProbed, 15000);
  app.child.kill('SIGTERM');
  await app.done;

  // Second start: a fleet server on loopback http, probed in no-cors mode, then opened.
  writeSettings(t.env, { server_url: `http://127.0.0.1:${PORT}/`, fallback_local: false, auto_update: false });
  app = launch(t, [], { TIVLI_TRACE_LOAD: '1' });
  const top = await waitFor('the fleet page report', () => server.find((r) => r.kind === 'top'), 30000);
  const frame = await waitFor('the frame report', () => server.find((r) => r.kind === 'frame'), 10000);
  screenshot(t.env, `${t.root}/fleet.png`);
  assert(server.reports.length >= 2, 'reports arrived');

  assertEqual(top.hasShell, true, '__SHELL__ in the fleet page');
  assertEqual(top.label, 'main', 'window label');
  assertEqual(top.handlerInPageWorld, false, 'native handler hidden from the page world');
  assertEqual(top.fleetBridge, true, 'fleet bridge injected');
  assertEqual(top.appVersion, { ok: true, value: '0.3.0' }, 'allowed command answered');
  assertEqual(top.setSettings, { ok: false, error: 'Command set_settings not allowed by ACL' }, 'set_settings refused');
  assertEqual(top.quickAsk, { ok: false, error: 'Command quick_ask not allowed by ACL' }, 'quick_ask refused');
  assertEqual(top.clipboard.ok, false, 'clipboard refused for fleet pages');
  assert(top.clipboard.error.includes('izin verilmedi'), 'clipboard refusal text: ' + top.clipboard.error);
  assertEqual(top.autostart.ok, false, 'autostart refused for fleet pages');
  assertEqual(top.opener.ok, false, 'opener refused for fleet pages');
  assertEqual(top.listen.ok, false, 'event listening refused for fleet pages');
  assertEqual(top.notifyGranted, { ok: true, value: true }, 'notification permission');
  assertEqual(top.notify, { ok: true }, 'notification sent through the daemon');
  assert(top.cookie.ok && top.cookie.value.cookie.includes('fleet=oturum'), 'own-origin fetch carries cookies: ' + JSON.stringify(top.cookie));
  assertEqual(top.burst, true, 'fifty concurrent calls answered');

  assertEqual(frame.hasShell, false, 'no __SHELL__ in a child frame');
  assertEqual(frame.handler, false, 'no native handler in a child frame');
  assertEqual(frame.fleetBridge, false, 'no fleet bridge in a child frame');
  assertEqual(frame.parentDocument, 'blocked', 'cross-origin frame cannot reach the top document');
  assertEqual(frame.forgedAnswered, false, 'forged calls in the frame reach nothing');

  const log = readLog(t.env);
  assert(!log.includes('ayarlar kaydedildi'), 'the refused set_settings changed nothing');
  tls.close();
  await server.close();
  app.child.kill('SIGTERM');
});
