// quickAsk: the request, every way it can end, and the reply record.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startStub, launch, openPage, ready, sleep, waitFor, TEXT } from './harness.mjs';

let stub;
let browser;
let shared;
before(async () => {
  stub = await startStub();
  browser = await launch();
  shared = await openPage(browser, { stub });
});
after(async () => {
  await browser?.close();
  stub?.stop();
});

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

// The core hands over the manifest's time-out with each question.
const MANIFEST = JSON.parse(readFileSync(new URL('../../../config/manifest.json', import.meta.url), 'utf8'));
const TIMEOUT_MS = MANIFEST.quickAskTimeoutMs;
const ask = (h, text, id) =>
  h.page.evaluate(([t, i, ms]) => window.__tivliDesktop.quickAsk(t, i, ms), [text, id, TIMEOUT_MS]);
const replies = (h) => h.called('quick_reply').map((c) => c.args.payload);
const parseError = (h, body) =>
  h.page.evaluate((b) => {
    try {
      JSON.parse(b);
      return null;
    } catch (e) {
      return e.message;
    }
  }, body);

test('quickAsk answers', async (t) => {
  const cases = [
    {
      name: 'a chat answer',
      text: 'merhaba',
      want: (s) => ({ phase: 'chat', project: null, task: null, session: s, replyMatch: /Mesajın alındı/ }),
    },
    {
      name: 'a build answer',
      text: 'bir not uygulaması yap',
      want: (s) => ({ phase: 'building', project: 'bir-not-uygulamasi', task: 'T-1', session: s, replyMatch: /\*\*Filo/ }),
    },
    {
      name: 'status 500 with a JSON body is a success',
      fault: { mode: 'status', status: 500, body: { reply: 'r', phase: 'incelemede', project: 'p', task_id: 't-9' } },
      want: (s) => ({ reply: 'r', phase: 'incelemede', project: 'p', task: 't-9', session: s }),
    },
    {
      name: 'missing fields take their defaults',
      fault: { mode: 'status', status: 500, body: {} },
      want: (s) => ({ reply: '', phase: 'chat', project: null, task: null, session: s }),
    },
    {
      name: 'a JSON value that is no object counts as empty',
      fault: { mode: 'json', body: ['liste'] },
      want: (s) => ({ reply: '', phase: 'chat', project: null, task: null, session: s }),
    },
    {
      name: 'markup and odd types reach the palette as strings, unchanged',
      fault: { mode: 'json', body: { reply: '<img src=x onerror=alert(1)><script>x()</script>', phase: null, project: 7, task_id: { a: 1 } } },
      want: (s) => ({
        reply: '<img src=x onerror=alert(1)><script>x()</script>',
        phase: 'chat',
        project: '7',
        task: '{"a":1}',
        session: s,
      }),
    },
    {
      name: '401 asks for a login and shows the main window',
      config: { loginRequired: true },
      want: () => ({ error: TEXT.login, login: true }),
      showMain: true,
    },
    {
      name: 'a body that is not JSON',
      fault: { mode: 'malformed' },
      want: async (s, h) => ({ error: `Bağlantı hatası: ${await parseError(h, '{"reply": "yarım kalmış')}` }),
    },
    { name: 'connection dropped', fault: { mode: 'drop' }, want: () => ({ error: 'Bağlantı hatası: Failed to fetch' }) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const h = await shared.fresh();
      if (c.config) await stub.config(c.config);
      if (c.fault) await stub.fault({ route: '/api/chat', ...c.fault });
      await h.page.goto(stub.url('/cockpit'));
      await ready(h);
      await ask(h, c.text || 'soru', 42);
      const [reply] = replies(h);
      const session = await h.page.evaluate(() => localStorage.getItem('tivli_quick_session'));
      const want = { id: 42, ...(await c.want(session, h)) };
      if (want.replyMatch) {
        assert.match(reply.reply, want.replyMatch);
        delete want.replyMatch;
        want.reply = reply.reply;
      }
      assert.deepEqual(reply, want);
      assert.equal(h.called('show_main').length, c.showMain ? 1 : 0);
      const [req] = await stub.requests('/api/chat');
      assert.equal(req.headers['content-type'], 'application/json');
      assert.deepEqual(req.body, { session_id: session, message: c.text || 'soru', ui: '1' });
      assert.match(session, UUID);
      assert.deepEqual(h.errors, []);
    });
  }
});

test('quickAsk session, cookies and concurrency', async (t) => {
  await t.test('one Quick Ask session per origin, apart from the chat session', async () => {
    const h = await shared.fresh();
    await h.page.goto(stub.url('/'));
    await ready(h);
    await ask(h, 'bir', 1);
    await ask(h, 'iki', 2);
    const [a, b] = await stub.requests('/api/chat');
    assert.equal(a.body.session_id, b.body.session_id);
    const stored = await h.page.evaluate(() => [localStorage.getItem('tivli_quick_session'), localStorage.getItem('spec_session')]);
    assert.equal(stored[0], a.body.session_id);
    assert.notEqual(stored[1], a.body.session_id);
    assert.deepEqual(replies(h).map((r) => [r.id, r.session]), [[1, stored[0]], [2, stored[0]]]);
  });

  await t.test('the page cookies go with the request', async () => {
    const h = await shared.fresh();
    await stub.config({ loginRequired: true });
    await h.context.addCookies([{ name: 'tivli_stub_login', value: '1', url: stub.url('/') }]);
    await h.page.goto(stub.url('/'));
    await ready(h);
    await ask(h, 'soru', 3);
    assert.equal(replies(h)[0].error, undefined);
    assert.match((await stub.requests('/api/chat'))[0].headers.cookie, /tivli_stub_login=1/);
  });

  await t.test('overlapping questions each answer with their own id', async () => {
    const h = await shared.fresh();
    await stub.fault({ route: '/api/chat', mode: 'pass', delayMs: 600, times: 1 });
    await h.page.goto(stub.url('/cockpit'));
    await ready(h);
    await h.page.evaluate(() =>
      Promise.all([window.__tivliDesktop.quickAsk('yavaş', 10), window.__tivliDesktop.quickAsk('hızlı', 11)]),
    );
    assert.deepEqual(replies(h).map((r) => r.id), [11, 10]);
  });

  await t.test('a failing quick_reply is ignored', async () => {
    const h = await shared.fresh((cmd) => (cmd === 'quick_reply' ? { __reject: 'palet yok' } : undefined));
    await h.page.goto(stub.url('/cockpit'));
    await ready(h);
    await ask(h, 'soru', 5);
    await sleep(100);
    assert.equal(h.called('quick_reply').length, 1);
    assert.deepEqual(h.errors, []);
  });

  await t.test('a page that is not http answers at once and sends nothing', async () => {
    const h = await shared.fresh();
    await h.page.goto('data:text/html,<title>splash</title><p>bağlanıyor');
    await ready(h);
    await ask(h, 'soru', 9);
    // The core puts its "not connected" text in place of the flag.
    assert.deepEqual(replies(h), [{ not_connected: true, id: 9 }]);
    await sleep(200);
    assert.equal((await stub.requests()).length, 0);
    assert.deepEqual(h.errors, []);
  });
});

test('quickAsk gives up after the time the core hands over and aborts the request', async () => {
  await stub.reset();
  const h = await openPage(browser, { stub, clock: true });
  try {
    await stub.fault({ route: '/api/chat', mode: 'hang' });
    await h.page.goto(stub.url('/cockpit'));
    await ready(h);
    await h.page.clock.pauseAt(Date.now() + 60000);
    await h.page.evaluate((ms) => {
      window.__tivliDesktop.quickAsk('sonsuz', 77, ms);
    }, TIMEOUT_MS);
    await waitFor(async () => (await stub.control('GET', '/state')).hung === 1, { what: 'request held' });
    await h.page.clock.runFor(TIMEOUT_MS - 1000);
    await sleep(200);
    assert.equal(h.called('quick_reply').length, 0, 'still waiting a second before the time-out');
    await h.page.clock.runFor(1000);
    await h.waitCall('quick_reply');
    assert.deepEqual(replies(h), [{ id: 77, error: 'Bağlantı hatası: zaman aşımı' }]);
    await waitFor(async () => (await stub.control('GET', '/state')).hung === 0, { what: 'connection closed' });
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});
