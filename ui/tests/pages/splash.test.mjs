import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { closedPort, fleetStub, setupSuite, silentServer, statusServer, until } from './harness.mjs';

const env = setupSuite();
afterEach(() => env.done());

const LOCAL = 'http://127.0.0.1:48160/';
const LOCAL_ANY = /^http:\/\/(127\.0\.0\.1|localhost):48160\//;
const tick = () => new Promise((r) => setTimeout(r, 10));

const failMsg = (page) =>
  until(page, () => !document.getElementById('fail').hidden && document.getElementById('failMsg').textContent);

// Records requests to the local fleet address and answers them as `mode` says.
function localRoute(mode, seen) {
  return async (route) => {
    seen.push(route.request().url());
    if (mode === 'ok') await route.fulfill({ status: 200, contentType: 'text/html', body: '<title>yerel</title>' });
    else if (mode === 'fail') await route.abort();
    // 'hang': never answered
  };
}

test('connect: probe, fallback, failure panel', async (t) => {
  const fleet = await statusServer(404);
  const dead = await closedPort();
  t.after(() => fleet.close());
  const cases = [
    {
      name: 'address without slash is probed as is; a 404 counts as reachable',
      settings: { server_url: `${fleet.origin}/desktop`, fallback_local: true },
      navigates: `${fleet.origin}/desktop`,
      fleet: ['/desktop', '/desktop'],
      local: [],
    },
    {
      name: 'address with slash is probed at api/health',
      settings: { server_url: `${fleet.origin}/`, fallback_local: true },
      navigates: `${fleet.origin}/`,
      fleet: ['/api/health', '/'],
      local: [],
    },
    {
      name: 'unreachable server falls back to the local server',
      settings: { server_url: `http://127.0.0.1:${dead}/desktop`, fallback_local: true },
      localMode: 'ok',
      navigates: LOCAL,
      local: [LOCAL + 'api/health', LOCAL],
    },
    {
      name: 'fallback off: failure after the first probe',
      settings: { server_url: `http://127.0.0.1:${dead}/desktop`, fallback_local: false },
      localMode: 'ok',
      fails: `Sunucuya ulaşılamadı: 127.0.0.1:${dead}`,
      local: [],
    },
    {
      name: 'failure names the configured host although local was tried',
      settings: { server_url: `http://127.0.0.1:${dead}/x/`, fallback_local: true },
      fails: `Sunucuya ulaşılamadı: 127.0.0.1:${dead}`,
      local: [LOCAL + 'api/health'],
    },
    {
      name: 'the local address itself is probed once',
      settings: { server_url: LOCAL, fallback_local: true },
      fails: 'Sunucuya ulaşılamadı: 127.0.0.1:48160',
      local: [LOCAL + 'api/health'],
    },
    {
      name: 'localhost spelling is another address, so local is probed again',
      settings: { server_url: 'http://localhost:48160/', fallback_local: true },
      fails: 'Sunucuya ulaşılamadı: localhost:48160',
      local: ['http://localhost:48160/api/health', LOCAL + 'api/health'],
    },
    {
      name: 'settings unreadable: default address, fallback on',
      settingsError: 'okunamadı',
      fails: 'Sunucuya ulaşılamadı: app.tivli.example',
      local: [LOCAL + 'api/health'],
    },
    {
      name: 'empty address means the default address',
      settings: { server_url: '', fallback_local: false },
      fails: 'Sunucuya ulaşılamadı: app.tivli.example',
      local: [],
    },
    {
      name: 'not an absolute URL: shown as is, only local probed',
      settings: { server_url: 'bozuk adres', fallback_local: true },
      status: 'Bağlanıyor… (bozuk adres)',
      fails: 'Sunucuya ulaşılamadı: bozuk adres',
      local: [LOCAL + 'api/health'],
    },
    {
      name: 'a script address is never probed or opened',
      settings: { server_url: 'javascript:alert(1)//', fallback_local: false },
      fails: 'Sunucuya ulaşılamadı: javascript:alert(1)//',
      local: [],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      fleet.requests.length = 0;
      const seen = [];
      const probes = [];
      const page = await env.open('index.html', {
        answers: { get_settings: c.settingsError ? { error: c.settingsError } : { value: c.settings } },
        // Hold the local page's own navigation so its request list stays short.
        routes: [
          [LOCAL_ANY, localRoute(c.localMode || 'fail', seen)],
          [/^https:\/\/app\.tivli\.example\//, (r) => (probes.push(r.request().url()), r.abort())],
        ],
      });
      if (c.navigates) {
        await page.waitForURL(c.navigates);
      } else {
        assert.equal(await failMsg(page), c.fails);
        assert.equal(await page.textContent('#status'), '');
        if (c.status) assert.deepEqual(await page.evaluate(() => window.__test.statuses), ['Bağlanıyor…', c.status, '']);
        assert.equal(await page.isVisible('#spinner'), false);
      }
      if (c.fleet) assert.deepEqual(fleet.requests, c.fleet);
      assert.deepEqual(seen, c.local);
      const usesDefault = c.settingsError || c.settings.server_url === '';
      assert.deepEqual(probes, usesDefault ? ['https://app.tivli.example/desktop'] : []);
      assert.deepEqual(page.dialogs, []);
    });
  }
});

test('switching text shows while the local page loads', async () => {
  const dead = await closedPort();
  const page = await env.open('index.html', {
    answers: { get_settings: { value: { server_url: `http://127.0.0.1:${dead}/`, fallback_local: true } } },
    routes: [
      // the health probe answers 500 (reachable); the page itself never loads
      [LOCAL_ANY, (r) => (r.request().url().endsWith('/api/health') ? r.fulfill({ status: 500, body: '' }) : undefined)],
    ],
  });
  while (!page.statusLog.includes('Bulut erişilemedi — yerel sunucuya geçiliyor…')) await tick();
  assert.deepEqual(page.statusLog.slice(-2), ['Bağlanıyor… (127.0.0.1:' + dead + ')', 'Bulut erişilemedi — yerel sunucuya geçiliyor…']);
});

test('retry: a new attempt shows the connecting state again', async () => {
  const page = await env.open('index.html', {
    answers: { get_settings: { value: { server_url: 'http://127.0.0.1:1/', fallback_local: false } } },
    routes: [['http://127.0.0.1:9/**', () => {}]], // never answered
  });
  assert.equal(await failMsg(page), 'Sunucuya ulaşılamadı: 127.0.0.1:1');
  await page.evaluate(() => {
    window.__test.answers.get_settings = { value: { server_url: 'http://127.0.0.1:9/', fallback_local: false } };
  });
  await page.click('#retry');
  await until(page, () => document.getElementById('status').textContent === 'Bağlanıyor… (127.0.0.1:9)');
  assert.equal(await page.isVisible('#fail'), false);
  assert.equal(await page.isVisible('#spinner'), true);
});

test('retry: clicks are not blocked, each starts an attempt', async () => {
  let localUp = false;
  const page = await env.open('index.html', {
    answers: { get_settings: { value: { server_url: 'http://127.0.0.1:1/', fallback_local: true } } },
    routes: [[LOCAL_ANY, (r) => (localUp ? r.fulfill({ status: 200, contentType: 'text/html', body: 'yerel' }) : r.abort())]],
  });
  await failMsg(page);
  localUp = true;
  const count = await page.evaluate(() => {
    const retry = document.getElementById('retry');
    retry.click();
    retry.click();
    return window.__test.invoked('get_settings').length;
  });
  assert.equal(count, 3);
  // Both attempts navigate; the second replaces the first navigation.
  for (let i = 0; i < 500 && page.url() !== LOCAL; i++) await tick();
  assert.equal(page.url(), LOCAL);
});

test('time-outs: 6 s for the server, then 2.5 s for the local server', async (t) => {
  const silent = await silentServer();
  t.after(() => silent.close());
  const localSeen = [];
  const page = await env.open('index.html', {
    clock: true,
    answers: { get_settings: { value: { server_url: `${silent.origin}/desktop`, fallback_local: true } } },
    routes: [[LOCAL_ANY, localRoute('hang', localSeen)]],
  });
  await until(page, () => document.getElementById('status').textContent.startsWith('Bağlanıyor… ('));
  while (silent.accepted() === 0) await tick();
  await page.clock.runFor(5999);
  await tick();
  assert.equal(localSeen.length, 0, 'local probed before 6 s');
  await page.clock.runFor(1);
  while (localSeen.length === 0) await tick();
  assert.deepEqual(localSeen, [LOCAL + 'api/health']);
  await page.clock.runFor(2499);
  assert.equal(await page.isVisible('#fail'), false);
  await page.clock.runFor(1);
  assert.equal(await failMsg(page), `Sunucuya ulaşılamadı: 127.0.0.1:${silent.port}`);
});

test('settings opener: both buttons and Cmd/Ctrl+","; failures ignored', async () => {
  const page = await env.open('index.html', {
    answers: {
      get_settings: { value: { server_url: 'http://127.0.0.1:1/', fallback_local: false } },
      open_settings: { error: 'yok' },
    },
  });
  await failMsg(page);
  await page.evaluate(() => {
    window.__prevented = [];
    window.addEventListener('keydown', (e) => e.key === ',' && window.__prevented.push(e.defaultPrevented));
  });
  await page.click('#settings');
  await page.click('#gear');
  await page.keyboard.press('Control+Comma');
  await page.keyboard.press('Meta+Comma');
  await page.keyboard.press('Comma');
  assert.equal((await page.evaluate(() => window.__test.invoked('open_settings'))).length, 4);
  assert.deepEqual(await page.evaluate(() => window.__prevented), [true, true, false]);
  assert.deepEqual(page.errors, []);
});

test('static texts', async () => {
  const page = await env.open('index.html', { answers: { get_settings: { pending: true } } });
  assert.equal(await page.title(), 'Tivli');
  assert.equal(await page.getAttribute('html', 'lang'), 'tr');
  assert.equal(await page.textContent('.tag'), 'Sohbet et, ajan filosu yazılımını yazsın.');
  assert.equal(await page.textContent('#status'), 'Bağlanıyor…');
  assert.equal(await page.textContent('#retry'), 'Yeniden dene');
  assert.equal(await page.textContent('#settings'), 'Ayarlar');
  assert.equal(await page.getAttribute('#gear', 'title'), 'Ayarlar (Ctrl+,)');
  assert.equal(await page.isVisible('#fail'), false);
});

test('a Mac keeps its key symbols', async () => {
  const page = await env.open('index.html', { platform: 'MacIntel', answers: { get_settings: { pending: true } } });
  assert.equal(await until(page, () => document.getElementById('gear').title.includes('⌘') && document.getElementById('gear').title), 'Ayarlar (⌘,)');
});

test('without any page bridge the defaults are used and nothing throws', async () => {
  const page = await env.open('index.html', { noShell: true });
  assert.equal(await failMsg(page), 'Sunucuya ulaşılamadı: app.tivli.example');
  assert.deepEqual(page.errors, []);
});

test('opens the local fleet stub when it answers', async (t) => {
  const stub = await fleetStub();
  if (!stub) return t.skip('fleet stub not in the tree');
  t.after(() => stub.close());
  const page = await env.open('index.html', {
    answers: { get_settings: { value: { server_url: stub.url, fallback_local: false } } },
  });
  await page.waitForURL(stub.url);
  assert.ok(await page.locator('form#form input#input').count(), 'the home chat page is shown');
});
