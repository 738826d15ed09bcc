// Chat box detection, the fill rules, submit routes and parked hand-overs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStub, launch, openPage, ready, sleep, waitFor, PNG_URL } from './harness.mjs';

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

async function withPage(answer, fn) {
  const h = await shared.fresh(answer);
  await fn(h);
  assert.deepEqual(h.errors, [], 'no page errors');
}

// The home page has taken over once its chat box holds `value`.
const homeHolds = (h, value) =>
  waitFor(
    () => h.evalSafe((v) => location.pathname === '/' && document.getElementById('input')?.value === v, value),
    { what: `home page holding ${value}` },
  );

const readyLine = (h) => h.called('log_event').map((c) => c.args.msg).find((m) => m.startsWith('köprü hazır'));

test('chat box detection', async (t) => {
  const cases = [
    { name: 'home page', path: '/', field: 'input', kind: 'main' },
    { name: 'Studio with hidden ci2 uses ci', path: '/studio', field: 'ci', kind: 'studio' },
    { name: 'Studio with shown ci2 uses ci2', path: '/studio?ci2=1', field: 'ci2', kind: 'studio' },
    {
      name: 'input without form falls to the Studio rule',
      path: '/cockpit',
      dom: '<input id="input"><textarea id="ci"></textarea>',
      field: 'ci',
    },
    {
      name: 'both hidden: ci2 wins',
      path: '/cockpit',
      dom: '<textarea id="ci" style="display:none"></textarea><input id="ci2" style="display:none">',
      field: 'ci2',
    },
    { name: 'only a hidden ci', path: '/cockpit', dom: '<textarea id="ci" hidden></textarea>', field: 'ci' },
    { name: 'no chat box: parked for the home page', path: '/cockpit', field: null, kind: 'yok' },
  ];
  for (const c of cases) {
    await t.test(c.name, () =>
      withPage(null, async (h) => {
        await h.page.goto(stub.url(c.path));
        await ready(h);
        await h.waitCall('get_settings');
        if (c.kind) assert.equal(readyLine(h), `köprü hazır ${c.path.split('?')[0]} composer=${c.kind}`);
        if (c.dom) await h.page.evaluate((html) => document.body.insertAdjacentHTML('beforeend', html), c.dom);
        const res = await h.page.evaluate(() => window.__tivliDesktop.prefill('yeni metin'));
        if (c.field) {
          assert.equal(res, true);
          assert.equal(await h.page.evaluate((id) => document.getElementById(id).value, c.field), 'yeni metin');
        } else {
          assert.equal(res, false);
          await homeHolds(h, 'yeni metin');
        }
      }),
    );
  }
});

test('fill rules on the home page', async (t) => {
  const cases = [
    { name: 'empty box', cur: '', send: false, want: 'merhaba' },
    { name: 'a word gets one space', cur: 'kelime', send: false, want: 'kelime merhaba' },
    { name: 'no second space', cur: 'kelime ', send: false, want: 'kelime merhaba' },
    { name: 'whitespace counts as content', cur: '  ', send: false, want: '  merhaba' },
    { name: 'send replaces and submits', cur: 'kelime', send: true, sent: 'merhaba' },
    { name: 'send on an empty box', cur: '', send: true, sent: 'merhaba' },
    { name: 'send is taken as a boolean', cur: 'kelime', send: 1, sent: 'merhaba' },
  ];
  for (const c of cases) {
    await t.test(c.name, () =>
      withPage(null, async (h) => {
        await h.page.goto(stub.url('/'));
        await ready(h);
        const got = await h.page.evaluate(
          ({ cur, send }) => {
            const input = document.getElementById('input');
            let events = 0;
            let valueAtEvent = null;
            input.addEventListener('input', () => {
              events += 1;
              valueAtEvent = input.value;
            });
            document.getElementById('sendBtn').focus();
            input.value = cur;
            const res = window.__tivliDesktop.prefill('merhaba', send);
            return { res, events, valueAtEvent, focused: document.activeElement === input };
          },
          { cur: c.cur, send: c.send },
        );
        assert.deepEqual(got, {
          res: true,
          events: 1,
          valueAtEvent: c.want ?? 'merhaba',
          focused: true,
        });
        if (c.sent) {
          await waitFor(async () => (await stub.requests('/api/chat')).length === 1, { what: 'chat request' });
          const [chat] = await stub.requests('/api/chat');
          assert.equal(chat.body.message, c.sent);
        } else {
          await sleep(200);
          assert.equal(await h.page.evaluate(() => document.getElementById('input').value), c.want);
          assert.equal((await stub.requests('/api/chat')).length, 0, 'not sent');
        }
      }),
    );
  }
});

test('submit routes', async (t) => {
  const cases = [
    {
      name: 'Studio: global send() with the field value',
      path: '/studio',
      check: async () => {
        await waitFor(async () => (await stub.requests('/api/chat')).length === 1, { what: 'chat' });
        const [r] = await stub.requests('/api/chat');
        assert.deepEqual(r.body, { session_id: 'studio-demo', message: 'gönder', ui: '1' });
      },
    },
    {
      name: 'no send(): the send button is clicked',
      path: '/cockpit',
      dom: '<textarea id="ci"></textarea><button id="send" onclick="window.__clicked = document.getElementById(\'ci\').value">Gönder</button>',
      check: async (h) => assert.equal(await h.page.evaluate(() => window.__clicked), 'gönder'),
    },
    {
      name: 'neither: a bubbling Enter keydown on the field',
      path: '/cockpit',
      dom: '<textarea id="ci"></textarea>',
      setup: () =>
        document.addEventListener('keydown', (e) => {
          window.__enter = [e.key, e.target.id, e.bubbles];
        }),
      check: async (h) => assert.deepEqual(await h.page.evaluate(() => window.__enter), ['Enter', 'ci', true]),
    },
    {
      name: 'home form without requestSubmit: a cancelable submit event',
      path: '/',
      setup: () => {
        delete HTMLFormElement.prototype.requestSubmit;
        document.getElementById('form').addEventListener('submit', (e) => {
          window.__submit = e.cancelable;
        });
      },
      check: async (h) => {
        assert.equal(await h.page.evaluate(() => window.__submit), true);
        await waitFor(async () => (await stub.requests('/api/chat')).length === 1, { what: 'chat' });
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () =>
      withPage(null, async (h) => {
        await h.page.goto(stub.url(c.path));
        await ready(h);
        if (c.dom) await h.page.evaluate((html) => document.body.insertAdjacentHTML('beforeend', html), c.dom);
        if (c.setup) await h.page.evaluate(c.setup);
        assert.equal(await h.page.evaluate(() => window.__tivliDesktop.prefill('gönder', true)), true);
        await c.check(h);
      }),
    );
  }
});

test('parked hand-overs', async (t) => {
  await t.test('a prefill with send lands on the home page and is sent', () =>
    withPage(null, async (h) => {
      await h.page.goto(stub.url('/cockpit'));
      await ready(h);
      const before = await h.page.evaluate(() => history.length);
      assert.equal(await h.page.evaluate(() => window.__tivliDesktop.prefill('park edildi', true)), false);
      await waitFor(async () => (await stub.requests('/api/chat')).length === 1, { what: 'chat' });
      assert.equal((await stub.requests('/api/chat'))[0].body.message, 'park edildi');
      assert.equal(h.page.url(), stub.url('/'));
      assert.equal(await h.page.evaluate(() => history.length), before + 1, 'a new history entry');
      assert.equal(await h.page.evaluate(() => sessionStorage.getItem('tivli_prefill')), null);
    }),
  );

  await t.test('a parked prefill lands before a parked image, which then adds no hint', () =>
    withPage(null, async (h) => {
      await h.page.goto(stub.url('/cockpit'));
      await ready(h);
      await h.page.evaluate((url) => {
        window.__tivliDesktop.prefill('önce metin', false);
        return window.__tivliDesktop.attachImage(url);
      }, PNG_URL);
      await waitFor(async () => (await stub.uploads()).length === 1, { what: 'upload' });
      await homeHolds(h, 'önce metin');
    }),
  );

  await t.test('a prefill that is not JSON is dropped and holds the image for one more load', () =>
    withPage(null, async (h) => {
      await h.page.goto(stub.url('/cockpit'));
      await ready(h);
      await h.page.evaluate((url) => {
        sessionStorage.setItem('tivli_prefill', '{kırık');
        sessionStorage.setItem('tivli_pending_image', url);
      }, PNG_URL);
      await h.page.reload();
      await ready(h);
      await sleep(800);
      assert.deepEqual(
        await h.page.evaluate(() => [
          sessionStorage.getItem('tivli_prefill'),
          sessionStorage.getItem('tivli_pending_image') !== null,
        ]),
        [null, true],
      );
      assert.equal(h.page.url(), stub.url('/cockpit'));
      await h.page.reload();
      await waitFor(async () => (await stub.uploads()).length === 1, { what: 'upload' });
      assert.equal(h.page.url(), stub.url('/'));
    }),
  );

  // "/" without a chat box (the login form while logged out) must not loop.
  const bounded = [
    {
      name: 'prefill',
      start: (h) => h.page.evaluate(() => window.__tivliDesktop.prefill('kayıp', true)),
      toast: 'Sohbet kutusu bulunamadı; metin sohbete aktarılamadı.',
    },
    {
      name: 'image',
      start: (h) => h.page.evaluate((url) => window.__tivliDesktop.attachImage(url), PNG_URL),
      toast: 'Sohbet kutusu bulunamadı; ekran görüntüsü eklenemedi.',
    },
  ];
  for (const c of bounded) {
    await t.test(`a parked ${c.name} is tried on at most 3 loads, then dropped with a toast`, () =>
      withPage(null, async (h) => {
        await stub.config({ loginRequired: true });
        await h.page.goto(stub.url('/cockpit'));
        await ready(h);
        assert.equal(await c.start(h), false);
        await h.waitToast(c.toast, 8000);
        await sleep(1200);
        assert.equal((await stub.requests('/', 'GET')).length, 3);
        assert.deepEqual(
          await h.page.evaluate(() => Object.keys(sessionStorage).filter((k) => k.startsWith('tivli_'))),
          [],
        );
        assert.equal((await stub.uploads()).length, 0);
      }),
    );
  }
});
