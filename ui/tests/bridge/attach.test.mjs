// attachImage: the home page's own upload, the direct upload and parking.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { startStub, launch, openPage, ready, sleep, waitFor, PNG_URL, PNG_B64, TEXT } from './harness.mjs';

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

const PNG_SHA = createHash('sha256').update(Buffer.from(PNG_B64, 'base64')).digest('hex');
const FAIL = 'Ekran görüntüsü yüklenemedi: ';

async function open(path, setup) {
  const h = await shared.fresh();
  if (setup) {
    await h.page.goto(stub.url('/cockpit'));
    await h.page.evaluate(setup);
    await stub.reset();
  }
  await h.page.goto(stub.url(path));
  await ready(h);
  return h;
}

// The time part of the file name, as the page sees its local time.
const clockName = (h) =>
  h.page.evaluate(() => {
    const d = new Date();
    const two = (n) => String(n).padStart(2, '0');
    return `ekran_${two(d.getHours())}${two(d.getMinutes())}${two(d.getSeconds())}.png`;
  });

const attach = (h, url = PNG_URL) => h.page.evaluate((u) => window.__tivliDesktop.attachImage(u), url);
const box = (h, id) => h.page.evaluate((i) => document.getElementById(i).value, id);

test('home page: the page uploads the file itself', async (t) => {
  const cases = [
    { name: 'empty box gets the hint', cur: '', want: TEXT.hint },
    { name: 'whitespace-only box gets the hint', cur: '  ', want: `  ${TEXT.hint}` },
    { name: 'text in the box: no hint', cur: 'metin', want: 'metin' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const h = await open('/');
      await h.page.evaluate((v) => (document.getElementById('input').value = v), c.cur);
      const before = await clockName(h);
      assert.equal(await attach(h), true);
      const after = await clockName(h);
      assert.equal(await box(h, 'input'), c.want);
      assert.equal(await h.toastText(), 'Ekran görüntüsü sohbete eklendi.');
      await waitFor(async () => (await stub.uploads()).length === 1, { what: 'upload' });
      const [up] = await stub.uploads();
      const session = await h.page.evaluate(() => localStorage.getItem('spec_session'));
      assert.ok([before, after].includes(up.name), up.name);
      assert.deepEqual([up.session, up.sha256, up.type], [session, PNG_SHA, 'image/png']);
      // The page's chip shows the result of its own upload.
      await h.page.waitForFunction(() => document.querySelector('#chips .chip.ok'));
      assert.deepEqual(h.errors, []);
    });
  }
});

test('Studio page: direct upload', async (t) => {
  const cases = [
    { name: 'the page sessionId', path: '/studio', session: 'studio-demo', box: '' },
    {
      name: 'empty sessionId falls back to spec_session',
      path: '/studio?session=',
      setup: () => localStorage.setItem('spec_session', 'kayitli-oturum'),
      session: 'kayitli-oturum',
      box: '',
    },
    { name: 'text in the box: no hint', path: '/studio', session: 'studio-demo', box: 'metin' },
    {
      name: 'the server may rename the file',
      path: '/studio',
      session: 'studio-demo',
      box: '',
      fault: { route: '/api/upload', mode: 'json', body: { ok: true, name: 'yeni.png', error: '' } },
      name2: 'yeni.png',
    },
    {
      name: 'MIME type from the data URL',
      path: '/studio',
      session: 'studio-demo',
      box: '',
      url: `data:image/jpeg;base64,${PNG_B64}`,
      contentType: 'image/jpeg',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const h = await open(c.path, c.setup);
      if (c.fault) await stub.fault(c.fault);
      await h.page.evaluate((v) => (document.getElementById('ci').value = v), c.box);
      const before = await clockName(h);
      assert.equal(await attach(h, c.url), true);
      const after = await clockName(h);
      const [req] = await stub.requests('/api/upload');
      assert.equal(req.query.session, c.session);
      assert.ok([before, after].includes(req.query.name), req.query.name);
      assert.equal(req.bodySha256, PNG_SHA);
      assert.equal(req.headers['content-type'], c.contentType || 'image/png');
      const name = c.name2 || req.query.name;
      const filled = `${c.box ? `${c.box} ` : TEXT.hint}(${name} eklendi) `;
      assert.equal(await box(h, 'ci'), filled);
      assert.equal(await h.toastText(), `Ekran görüntüsü yüklendi: ${name}`);
      assert.deepEqual(h.errors, []);
    });
  }
});

test('Studio page: upload failures', async (t) => {
  const hostile = `<img src=x onerror="window.__pwned=1">${'x'.repeat(100000)}`;
  const cases = [
    { name: 'ok false with an error', fault: { mode: 'json', body: { ok: false, error: 'kota doldu' } }, want: `${FAIL}kota doldu` },
    { name: 'ok false without an error', fault: { mode: 'json', body: { ok: false } }, want: `${FAIL}yükleme hatası` },
    { name: 'JSON null', fault: { mode: 'json', body: null }, want: `${FAIL}yükleme hatası` },
    {
      name: 'status 500 with a JSON body is read',
      fault: { mode: 'status', status: 500, body: { ok: false, error: 'iç hata' } },
      want: `${FAIL}iç hata`,
    },
    {
      name: 'a body that is not JSON',
      fault: { mode: 'raw', status: 502, raw: '<html>kötü ağ geçidi</html>' },
      want: async (h) =>
        FAIL +
        (await h.page.evaluate(() => {
          try {
            return JSON.parse('<html>kötü ağ geçidi</html>');
          } catch (e) {
            return e.message;
          }
        })),
    },
    { name: 'connection dropped', fault: { mode: 'drop' }, want: `${FAIL}Failed to fetch` },
    {
      name: 'a hostile 100 KB error is shown as short text',
      fault: { mode: 'json', body: { ok: false, error: hostile } },
      want: `${FAIL}${hostile.slice(0, 300)}…`,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const h = await open('/studio');
      await stub.fault({ route: '/api/upload', ...c.fault });
      assert.equal(await attach(h), false);
      const want = typeof c.want === 'function' ? await c.want(h) : c.want;
      assert.equal(await h.toastText(), want);
      assert.equal(await box(h, 'ci'), '');
      assert.deepEqual(
        await h.page.evaluate(() => [document.querySelectorAll('#__tivliToast *').length, window.__pwned]),
        [0, undefined],
      );
      assert.deepEqual(h.errors, []);
    });
  }
});

test('no chat page: parking', async (t) => {
  await t.test('Studio without any session parks the image for the home page', async () => {
    const h = await open('/studio?session=');
    assert.equal(await attach(h), false);
    await waitFor(async () => (await stub.uploads()).length === 1, { what: 'upload from the home page' });
    assert.equal(h.page.url(), stub.url('/'));
    assert.equal((await stub.requests('/api/upload'))[0].headers.referer, stub.url('/'));
    await waitFor(async () => (await box(h, 'input')) === TEXT.hint, { what: 'hint' });
    assert.deepEqual(h.errors, []);
  });

  await t.test('an image too large for the store is dropped with a toast', async () => {
    const h = await open('/cockpit');
    const res = await h.page.evaluate(() => {
      const big = `data:image/png;base64,${'A'.repeat(12 * 1024 * 1024)}`;
      return window.__tivliDesktop.attachImage(big);
    });
    assert.equal(res, false);
    assert.equal(await h.toastText(), 'Görüntü çok büyük.');
    await sleep(300);
    assert.equal(h.page.url(), stub.url('/cockpit'));
    assert.equal(await h.page.evaluate(() => sessionStorage.getItem('tivli_pending_image')), null);
  });

  const bad = [
    { name: 'no comma', url: 'bozuk', want: `${FAIL}geçersiz veri adresi` },
    { name: 'not Base64', url: 'data:image/png;base64,@@@', want: (t) => t.startsWith(FAIL) && t.length > FAIL.length },
  ];
  for (const c of bad) {
    await t.test(`a data URL with ${c.name} fails with a toast`, async () => {
      const h = await open('/studio');
      assert.equal(await attach(h, c.url), false);
      const text = await h.toastText();
      if (typeof c.want === 'function') assert.ok(c.want(text), text);
      else assert.equal(text, c.want);
      assert.equal((await stub.requests('/api/upload')).length, 0);
    });
  }
});
