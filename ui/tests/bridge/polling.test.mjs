// Notification polling: priming, counting, native notifications, the badge
// and its reset, and hostile or broken answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStub, launch, openPage, ready, sleep, waitFor } from './harness.mjs';

let stub;
let browser;
let shared;
before(async () => {
  stub = await startStub();
  browser = await launch();
  shared = await openPage(browser, { stub, clock: true });
});
after(async () => {
  await browser?.close();
  stub?.stop();
});

const polls = async () => (await stub.requests('/api/notifications')).length;
const logs = (h) => h.called('log_event').map((c) => c.args.msg).filter((m) => m.startsWith('bildirim'));
const badges = (h) => h.called('set_badge').map((c) => c.args.count);
const sent = (h) => h.called('notification.send').map((c) => c.args);
const env = (h, e) => h.page.evaluate((v) => Object.assign(window.__env, v), e);

// Loads a page and waits for its first poll to be handled.
async function load(h, path = '/cockpit') {
  const done = h.requestDone('/api/notifications');
  await h.page.goto(stub.url(path));
  await ready(h);
  await done;
}

// Moves the page clock to the next poll and lets its answer be handled.
async function nextPoll(h) {
  const done = h.requestDone('/api/notifications');
  await h.page.clock.fastForward(10000);
  await done;
}

test('the first answered poll primes', async (t) => {
  const cases = [
    {
      name: 'items found at load are neither announced nor counted',
      log: ['bildirim yoklama ok: 2 öğe'],
      badges: [null],
      afterNext: { sent: 0, badges: [null] },
    },
    {
      name: 'a failed first poll still primes, with no ids: the next one announces all',
      config: { loginRequired: true },
      log: ['bildirim yoklama HTTP 401'],
      badges: [],
      unlock: true,
      afterNext: { sent: 2, badges: [2] },
    },
    {
      name: 'a first body that is not JSON does not prime',
      fault: { route: '/api/notifications', mode: 'malformed' },
      log: [],
      badges: [],
      afterNext: { sent: 0, badges: [null], log: ['bildirim yoklama ok: 2 öğe'] },
    },
    {
      name: 'a dropped first poll does not prime',
      // The browser retries a request dropped on a reused connection, so the
      // fault stays until the first poll is over.
      fault: { route: '/api/notifications', mode: 'drop' },
      log: [],
      badges: [],
      afterNext: { sent: 0, badges: [null], log: ['bildirim yoklama ok: 2 öğe'] },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const h = await shared.fresh();
      await stub.notify({ id: 'a1', text: 'eski bir', project: 'p' });
      await stub.notify({ id: 'a2', text: 'eski iki', project: 'p' });
      if (c.config) await stub.config(c.config);
      if (c.fault) await stub.fault(c.fault);
      await load(h);
      await env(h, { focus: false });
      assert.deepEqual(logs(h), c.log);
      assert.deepEqual(badges(h), c.badges);
      assert.equal(sent(h).length, 0);
      if (c.unlock) await stub.config({ loginRequired: false });
      if (c.fault) await stub.control('POST', '/faults/clear');
      await nextPoll(h);
      assert.equal(sent(h).length, c.afterNext.sent);
      if (c.afterNext.sent) {
        assert.deepEqual(sent(h).map((n) => n.body), ['eski bir', 'eski iki'], 'oldest first');
      }
      assert.deepEqual(badges(h), c.afterNext.badges);
      assert.deepEqual(logs(h), c.afterNext.log || c.log, 'only the first answered poll is logged');
      assert.deepEqual(h.errors, []);
    });
  }
});

test('counting only while the page is not both focused and visible', async (t) => {
  const cases = [
    { focus: true, visible: true, counted: false },
    { focus: false, visible: true, counted: true },
    { focus: true, visible: false, counted: true },
    { focus: false, visible: false, counted: true },
  ];
  for (const c of cases) {
    await t.test(`focus ${c.focus}, visible ${c.visible}`, async () => {
      const h = await shared.fresh();
      await load(h);
      await env(h, { focus: c.focus, visible: c.visible });
      await stub.notify({ id: 'y1', text: 'yeni', project: 'proje' });
      await nextPoll(h);
      assert.deepEqual(sent(h), [{ title: 'Tivli · proje', body: 'yeni' }], 'announced either way');
      assert.deepEqual(badges(h), c.counted ? [null, 1] : [null]);
    });
  }
});

test('badge pushes only on change, and focus or visibility resets the count', async () => {
  const h = await shared.fresh();
  await load(h);
  await env(h, { focus: false, visible: false });
  await stub.notify({ id: 'b1' });
  await nextPoll(h);
  await stub.notify({ id: 'b2' });
  await stub.notify({ id: 'b3' });
  await nextPoll(h);
  await nextPoll(h); // nothing new: no call
  assert.deepEqual(badges(h), [null, 1, 3]);

  await h.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await h.page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await stub.notify({ id: 'b4' });
  await nextPoll(h);
  await env(h, { visible: true });
  await h.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await env(h, { visible: false });
  await h.page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await sleep(100);
  assert.deepEqual(badges(h), [null, 1, 3, null, 1, null]);
  assert.equal(sent(h).length, 4, 'seen ids are not announced again');
});

test('settings and notification operations', async (t) => {
  const cases = [
    { name: 'notifications off: no native notification, counting goes on', settings: { notifications: false }, sent: 0 },
    { name: 'settings that are not a record keep the defaults', settings: 'bozuk', sent: 1 },
    { name: 'a failed get_settings keeps the defaults', settings: { __reject: 'izin yok' }, sent: 1, log: 'get_settings hata izin yok' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const h = await shared.fresh((cmd) => (cmd === 'get_settings' ? c.settings : undefined));
      await load(h);
      await env(h, { focus: false });
      await stub.notify({ id: 's1', text: 'bir' });
      await nextPoll(h);
      assert.equal(sent(h).length, c.sent);
      assert.deepEqual(badges(h), [null, 1]);
      if (c.log) assert.ok(h.called('log_event').some((x) => x.args.msg === c.log));
    });
  }

  await t.test('without notification operations counting goes on', async () => {
    const h = await openPage(browser, { stub, notification: false, clock: true });
    try {
      await h.fresh();
      await load(h);
      await env(h, { focus: false });
      await stub.notify({ id: 'n1' });
      await nextPoll(h);
      assert.deepEqual(badges(h), [null, 1]);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });

  await t.test('permission is asked for when not granted', async () => {
    const h = await shared.fresh((cmd) => (cmd === 'notification.isPermissionGranted' ? false : undefined));
    await load(h);
    await h.waitCall('notification.requestPermission');
  });
});

test('broken and hostile answers', async (t) => {
  const hostileText = `<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>${'ğ'.repeat(100 * 1024)}`;
  const cases = [
    { name: 'items null', body: { items: null }, sent: [] },
    { name: 'items a string', body: { items: 'metin' }, sent: [] },
    { name: 'items an object', body: { items: { id: 'x', text: 'nesne' } }, sent: [] },
    { name: 'body null', body: null, sent: [] },
    { name: 'body an array', body: [{ id: 'x' }], sent: [] },
    {
      name: 'junk entries are skipped, good ones kept, oldest first',
      body: {
        items: [
          { id: 'ok3', text: 'üç', project: 'proje' },
          { id: 'ok2', text: 'iki', project: '' },
          { id: 'ok1' },
          null,
          5,
          'metin',
          { id: 0, text: 'sıfır' },
          { id: '', text: 'boş' },
          { text: 'kimliksiz' },
        ],
      },
      sent: [
        { title: 'Tivli', body: '' },
        { title: 'Tivli', body: 'iki' },
        { title: 'Tivli · proje', body: 'üç' },
      ],
    },
    {
      name: 'a 100 KB markup body is cut and never reaches the page',
      body: { items: [{ id: 'h1', text: hostileText, project: '<b>p</b>' }] },
      sent: [{ title: 'Tivli · <b>p</b>', body: `${hostileText.slice(0, 1000)}…` }],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const h = await shared.fresh();
      await load(h);
      const html = await h.page.evaluate(() => document.documentElement.outerHTML);
      await env(h, { focus: false });
      await stub.fault({ route: '/api/notifications', mode: 'json', body: c.body, times: 1 });
      await nextPoll(h);
      assert.deepEqual(sent(h), c.sent);
      // Polling survives: a later good item is announced.
      await stub.notify({ id: 'later', text: 'sonra' });
      await nextPoll(h);
      assert.deepEqual(sent(h).at(-1), { title: 'Tivli', body: 'sonra' });
      assert.equal(await h.page.evaluate(() => document.documentElement.outerHTML), html);
      assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual(h.errors, []);
    });
  }
});

test('poll requests and schedule', async (t) => {
  await t.test('every 10 s, uncached, with the page cookies', async () => {
    const h = await shared.fresh();
    await h.context.addCookies([{ name: 'tivli_stub_login', value: '1', url: stub.url('/') }]);
    await load(h);
    await h.page.clock.pauseAt((await h.page.evaluate(() => Date.now())) + 10);
    const n = await polls();
    let finished = 0;
    h.page.on('requestfinished', (r) => { if (new URL(r.url()).pathname === '/api/notifications') finished++; });
    // One interval at a time, each poll answered before the next tick: the fetches run on the
    // real clock, and a slow machine must not see the 9 s abort overtake a poll in flight.
    for (let i = 1; i <= 3; i++) {
      await h.page.clock.runFor(10000);
      await waitFor(async () => (await polls()) >= n + i && finished >= i, { what: `poll ${i}` });
      await sleep(200);
      assert.equal(await polls(), n + i, `one poll per 10 s (interval ${i})`);
    }
    const last = (await stub.requests('/api/notifications')).at(-1);
    assert.equal(last.method, 'GET');
    assert.equal(last.headers['cache-control'], 'no-cache');
    assert.match(last.headers.cookie, /tivli_stub_login=1/);
    await h.page.clock.resume();
  });

  await t.test('a page that is not http never polls, yet resets the badge on focus', async () => {
    const h = await shared.fresh();
    await h.page.goto('data:text/html,<p>splash');
    await ready(h);
    await h.page.clock.fastForward(20000);
    await h.page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await h.waitCall('set_badge');
    await sleep(200);
    assert.equal((await stub.requests()).length, 0);
    assert.deepEqual(badges(h), [null]);
    assert.equal(h.called('log_event').length, 0);
    assert.equal(h.called('get_settings').length, 0);
  });
});
