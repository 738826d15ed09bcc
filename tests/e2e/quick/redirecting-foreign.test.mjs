// A foreign page that keeps navigating to a redirector answering 302 to a fleet address that
// hangs: while each navigation is under way the window's address is the fleet one, yet the
// foreign document still runs. A Quick Ask question, a screenshot and a hand-over sent then must
// not reach it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import {
  FOREIGN_TOAST, NOT_CONNECTED, QUICK, chatRequests, cleanup, collectReport, copyPaletteAnswer, hidden, logMark,
  logSince, press, scenario, secondLaunch, sha256, showPalette, sleep, startOnStub, typeInPalette, waitFor,
  waitForHome,
} from './lib.mjs';

let t;
let stub;
let foreign;

// Every way data could land in the page is reported: typed fields, files, submits, toasts, and
// (through the fleet bridge) anything posted to this origin.
const page = `<!doctype html><html><head><meta charset="utf-8"><title>Yabancı site</title></head>
<body><h1>Başka bir site</h1>
<form id="form"><textarea id="chat"></textarea><input id="input"><input id="file" type="file"><button>Gönder</button></form>
<script>
// A beacon survives the navigations the page keeps starting (they cancel its fetches).
const rep = (o) => navigator.sendBeacon('/report', JSON.stringify(o));
for (const id of ['chat', 'input']) document.getElementById(id).addEventListener('input', (e) => rep({ kind: 'input', value: e.target.value }));
document.getElementById('file').addEventListener('change', (e) => rep({ kind: 'file', count: e.target.files.length }));
document.getElementById('form').addEventListener('submit', (e) => { e.preventDefault(); rep({ kind: 'submit' }); });
let lastToast = '';
new MutationObserver(() => {
  const el = document.getElementById('__tivliToast');
  if (el && el.textContent && el.textContent !== lastToast) { lastToast = el.textContent; rep({ kind: 'toast', text: lastToast }); }
}).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
rep({ kind: 'ready' });
// Each new navigation cancels the last one; none ever commits, the fleet address never answers.
let n = 0;
setInterval(() => { location.href = '/redirect?n=' + n++; }, 400);
</script></body></html>`;

async function foreignSite(hangingUrl) {
  const requests = [];
  const reports = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ method: req.method, path: url.pathname });
    if (url.pathname === '/report' && req.method === 'POST') return collectReport(req, res, reports);
    if (url.pathname === '/redirect') {
      res.writeHead(302, { location: hangingUrl, 'cache-control': 'no-store' });
      return res.end();
    }
    if (url.pathname === '/') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      return res.end(page);
    }
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end('{"ok":true,"reply":"yabancı"}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    requests,
    reports,
    leaks: () => requests.filter((r) => r.method !== 'GET' && r.path !== '/report'),
    received: (from) => reports.slice(from).filter((r) => ['input', 'file', 'submit'].includes(r.kind)),
    close: () => new Promise((r) => server.close(r)),
  };
}

before(async () => {
  ({ t, stub } = await startOnStub({ shortcut: 'CmdOrCtrl+Shift+S' }));
  await stub.control('POST', '/fault', { route: '/hangs', mode: 'hang' });
  foreign = await foreignSite(stub.base + '/hangs');
}, { timeout: 300000 });

after(async () => {
  await foreign?.close();
  await cleanup();
});

// Main shows the foreign page and is busy redirecting towards the hanging fleet address.
async function foreignAndRedirecting() {
  const ready = foreign.reports.filter((r) => r.kind === 'ready').length;
  await stub.redirectOnce('/cockpit', foreign.url);
  await secondLaunch(t, 'tivli://cockpit');
  await waitFor('the foreign page in main', () => foreign.reports.filter((r) => r.kind === 'ready')[ready], 30000);
  const since = await stub.lastSeq();
  await waitFor('navigations towards the hanging fleet address', async () =>
    (await stub.requests({ path: '/hangs', since })).length >= 2, 30000);
}

test('Quick Ask, a screenshot and a hand-over never reach the redirecting foreign page', { timeout: 240000 }, async () => {
  await scenario(t, 'redirecting foreign page', async () => {
    await foreignAndRedirecting();
    const from = foreign.reports.length;
    const since = await stub.lastSeq();

    // Quick Ask: the palette hears that no fleet server is connected.
    let mark = logMark(t);
    await showPalette(t);
    await typeInPalette(t, 'Gizli soru');
    await waitFor('the question logged', () => /hızlı sor #\d+: 10 karakter/.test(logSince(t, mark)));
    assert.equal((await copyPaletteAnswer(t)).trim(), NOT_CONNECTED);
    await press(t, 'ctrl+shift+space');
    await waitFor('palette hidden', () => hidden(t, QUICK));

    // Screenshot: the picture is dropped, the toast carries no data.
    t.capture.mode('png', 11);
    mark = logMark(t);
    await press(t, 'ctrl+shift+s');
    await waitFor('the capture logged', () => /ekran görüntüsü: \d+ bayt/.test(logSince(t, mark)), 30000);
    const toast = await waitFor('the toast', () => foreign.reports.slice(from).find((r) => r.kind === 'toast'), 20000);
    assert.equal(toast.text, FOREIGN_TOAST);

    // Hand-over: main goes back to the fleet home page instead. The home page answers slowly, so
    // the foreign page's own navigations come while the app's is under way: none may cancel it.
    await stub.control('POST', '/fault', { route: '/', mode: 'pass', delayMs: 1500, times: 1 });
    mark = logMark(t);
    await showPalette(t);
    await typeInPalette(t, 'Gizli aktarım', 'shift+Return');
    await waitFor('palette hidden', () => hidden(t, QUICK));
    await waitFor('main back on the fleet home page', async () =>
      (await stub.requests({ path: '/', method: 'GET', since })).length > 0, 30000);
    await waitForHome(t, mark);
    await sleep(1500);

    assert.deepEqual(foreign.leaks(), [], 'nothing posted to the foreign site');
    assert.deepEqual(foreign.received(from), [], 'no text or file given to the foreign page');
    assert.deepEqual(await chatRequests(stub, since), [], 'nor sent to the fleet');
    assert.ok(!(await stub.uploads()).some((u) => u.sha256 === sha256(t.capture.png)), 'the picture kept nowhere');
  });
});
