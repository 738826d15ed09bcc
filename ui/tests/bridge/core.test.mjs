// Bridge start: double injection, the fixed bridge object, the session
// fragment, the settings shortcut, toasts and the command wrapper.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startStub, launch, openPage, ready, sleep, waitFor, BRIDGE } from './harness.mjs';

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

test('double injection changes nothing and the object cannot be swapped', async () => {
  await stub.reset();
  const h = await openPage(browser, { twice: true });
  try {
    await h.page.goto(stub.url('/'));
    await ready(h);
    await h.waitCall('set_badge');
    // A third run after load, as a second evaluation of the script would be.
    await h.page.evaluate(BRIDGE);
    const tamper = await h.page.evaluate(() => {
      const before = window.__tivliDesktop;
      const out = {};
      try {
        window.__tivliDesktop = { prefill: () => 'evil' };
      } catch (e) {
        out.assign = e.name;
      }
      out.deleted = delete window.__tivliDesktop;
      try {
        Object.defineProperty(window, '__tivliDesktop', { value: {} });
      } catch (e) {
        out.redefine = e.name;
      }
      try {
        window.__tivliDesktop.quickAsk = () => 'evil';
      } catch (e) {
        out.method = e.name;
      }
      out.same = window.__tivliDesktop === before;
      out.methodKept = window.__tivliDesktop.quickAsk.toString().indexOf('evil') < 0;
      return out;
    });
    assert.deepEqual(tamper, { deleted: false, redefine: 'TypeError', same: true, methodKept: true });

    await h.page.keyboard.press('Control+Comma');
    await h.waitCall('open_settings');
    await sleep(200);
    assert.equal(h.called('open_settings').length, 1, 'one key listener');
    assert.equal(h.called('log_event').filter((c) => c.args.msg.startsWith('köprü hazır')).length, 1);
    assert.equal((await stub.requests('/api/notifications')).length, 1, 'one poller');
    assert.deepEqual(h.errors, []);
  } finally {
    await h.close();
  }
});

test('session fragment', async (t) => {
  const long = 'a'.repeat(100) + 'B'.repeat(29);
  const cases = [
    { name: 'three characters are ignored', hash: '#session=abc', stored: null, url: '/#session=abc' },
    { name: '129 characters keep the first 128', hash: `#session=${long}`, stored: long.slice(0, 128), url: '/' },
    { name: 'after another parameter', hash: '#tab=2&session=s_1.x-Y', stored: 's_1.x-Y', url: '/' },
    { name: 'stops at a character outside the set', hash: '#session=abcd!efg', stored: 'abcd', url: '/' },
    { name: 'query is kept', path: '/studio?ci2=1', hash: '#session=q123', stored: 'q123', url: '/studio?ci2=1' },
    { name: 'a session outside the fragment is ignored', path: '/?session=abcdef', hash: '', stored: null, url: '/?session=abcdef' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const h = await shared.fresh();
      const path = c.path || '/';
      const historyBefore = await h.page.evaluate(() => history.length);
      await h.page.goto(stub.url(path + c.hash));
      await ready(h);
      await h.page.evaluate(() => {
        window.__marker = 1;
      });
      await sleep(150);
      const got = await h.page.evaluate(() => ({
        stored: localStorage.getItem('spec_session'),
        url: location.pathname + location.search + location.hash,
        marker: window.__marker,
        history: history.length,
        label: document.getElementById('sessionLabel') && document.getElementById('sessionLabel').textContent,
      }));
      if (c.stored === null) {
        // The home page made its own session; the bridge wrote nothing.
        assert.notEqual(got.stored, 'abc');
      } else {
        assert.equal(got.stored, c.stored);
        if (path === '/') assert.equal(got.label, `oturum ${c.stored}`, 'the page saw the id at its start');
      }
      assert.equal(got.url, c.url);
      assert.equal(got.marker, 1, 'no reload');
      assert.equal(got.history, historyBefore + 1, 'no history entry besides the load');
      assert.equal((await stub.requests(path.split('?')[0], 'GET')).length, 1, 'loaded once');
    });
  }
});

test('a session fragment that arrives while a page is open takes effect as at start', async (t) => {
  // [page shown, address assigned, session stored afterwards, page reloaded]
  const cases = [
    { name: 'home page, same document', from: '/', to: '/#session=yeni-oturum', stored: 'yeni-oturum', reload: true },
    { name: 'after another parameter', from: '/', to: '/#tab=2&session=s_2.b', stored: 's_2.b', reload: true },
    { name: 'from the Studio page', from: '/studio', to: '/#session=studio-den', stored: 'studio-den', reload: true },
    { name: 'a fragment without a session changes nothing', from: '/', to: '/#tab=2', stored: null, reload: false },
    { name: 'a three-character id changes nothing', from: '/', to: '/#session=abc', stored: null, reload: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const h = await shared.fresh();
      await h.page.goto(stub.url(c.from));
      await ready(h);
      const before = await h.page.evaluate(() => localStorage.getItem('spec_session'));
      await h.page.evaluate(() => {
        window.__marker = 1;
      });
      await h.page.evaluate((to) => location.assign(to), c.to);
      if (c.reload) {
        await waitFor(() => h.evalSafe(() => !!window.__tivliDesktop && window.__marker === undefined), { what: 'a new page' });
        await ready(h);
      } else {
        await sleep(300);
      }
      const got = await h.page.evaluate(() => ({
        stored: localStorage.getItem('spec_session'),
        url: location.pathname + location.search + location.hash,
        marker: window.__marker,
        label: document.getElementById('sessionLabel') && document.getElementById('sessionLabel').textContent,
      }));
      if (c.reload) {
        assert.equal(got.stored, c.stored);
        assert.equal(got.url, '/', 'the fragment is gone');
        assert.equal(got.label, `oturum ${c.stored}`, 'the home page started with the new session');
        assert.equal((await stub.requests('/', 'GET')).length, c.from === '/' ? 2 : 1, 'the home page loaded again');
      } else {
        assert.equal(got.stored, before, 'stored session unchanged');
        assert.equal(got.marker, 1, 'no reload');
        assert.equal(got.url, c.to);
      }
      assert.deepEqual(h.errors, []);
    });
  }
});

test('settings shortcut runs before page handlers on every page', async (t) => {
  const cases = [
    { key: 'Control+Comma', opens: true },
    { key: 'Meta+Comma', opens: true },
    { key: 'Comma', opens: false },
    { key: 'Control+Period', opens: false },
  ];
  const h = await shared.fresh();
  await h.page.goto(stub.url('/studio'));
  await ready(h);
  await h.page.evaluate(() => {
    window.__seen = [];
    window.addEventListener('keydown', (e) => {
      if (e.key !== 'Control' && e.key !== 'Meta') window.__seen.push(e.defaultPrevented);
    }, true);
  });
  for (const c of cases) {
    await t.test(c.key, async () => {
      const n = h.called('open_settings').length;
      await h.page.evaluate(() => (window.__seen.length = 0));
      await h.page.keyboard.press(c.key);
      if (c.opens) await waitFor(() => h.called('open_settings').length > n, { what: 'open_settings' });
      await sleep(150);
      assert.equal(h.called('open_settings').length - n, c.opens ? 1 : 0);
      assert.deepEqual(await h.page.evaluate(() => window.__seen), [c.opens]);
    });
  }
});

test('toast', async (t) => {
  await stub.reset();
  const h = await openPage(browser, { clock: true });
  try {
    await h.page.goto(stub.url('/cockpit'));
    await ready(h);
    // Stop the page clock from flowing, so only runFor moves it.
    await h.page.clock.pauseAt(Date.now() + 60000);
    const state = () =>
      h.page.evaluate(() => {
        const all = document.querySelectorAll('#__tivliToast');
        const el = all[0];
        return el && {
          count: all.length,
          text: el.textContent,
          children: el.children.length,
          opacity: el.style.opacity,
          position: el.style.position,
          zIndex: el.style.zIndex,
          pointer: el.style.pointerEvents,
        };
      });

    await t.test('markup is shown as text', async () => {
      await h.page.evaluate(() => window.__tivliDesktop.toast('<img src=x onerror="window.__pwned=1"><b>kalın</b>'));
      const s = await state();
      assert.equal(s.text, '<img src=x onerror="window.__pwned=1"><b>kalın</b>');
      assert.equal(s.children, 0);
      assert.equal(await h.page.evaluate(() => window.__pwned), undefined);
      assert.deepEqual([s.opacity, s.position, s.zIndex, s.pointer], ['1', 'fixed', '2147483647', 'none']);
    });

    await t.test('duration 0 means 3500 ms', async () => {
      await h.page.evaluate(() => window.__tivliDesktop.toast('bir', 0));
      await h.page.clock.runFor(3400);
      assert.equal((await state()).opacity, '1');
      await h.page.clock.runFor(200);
      assert.equal((await state()).opacity, '0');
    });

    await t.test('a new toast reuses the element and restarts the timer', async () => {
      await h.page.evaluate(() => window.__tivliDesktop.toast('ilk', 1000));
      await h.page.clock.runFor(800);
      await h.page.evaluate(() => window.__tivliDesktop.toast('ikinci', 1000));
      await h.page.clock.runFor(800);
      let s = await state();
      assert.deepEqual([s.count, s.text, s.opacity], [1, 'ikinci', '1']);
      await h.page.clock.runFor(300);
      s = await state();
      assert.equal(s.opacity, '0');
      assert.equal(s.count, 1, 'kept in the page');
    });
  } finally {
    await h.close();
  }
});

test('command wrapper without a page bridge', async (t) => {
  const cases = [
    { name: 'no __SHELL__', shell: 'none' },
    { name: '__SHELL__ without core', shell: 'no-core' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await stub.reset();
      const h = await openPage(browser, { shell: c.shell });
      try {
        await h.page.goto(stub.url('/'));
        await ready(h);
        await waitFor(async () => (await stub.requests('/api/notifications')).length === 1, {
          what: 'first poll',
          timeout: 15000,
        });
        const out = await h.page.evaluate(async () => {
          const d = window.__tivliDesktop;
          const res = {};
          for (const m of ['openSettings', 'screenshot', 'quick']) {
            let p;
            try {
              p = d[m]();
            } catch (e) {
              res[m] = `threw ${e}`;
              continue;
            }
            res[m] = await p.then(() => 'resolved', (e) => (e instanceof Error && e.message ? 'rejected' : 'bad'));
          }
          return res;
        });
        assert.deepEqual(out, { openSettings: 'rejected', screenshot: 'rejected', quick: 'rejected' });
        await h.page.keyboard.press('Control+Comma');
        await sleep(100);
        assert.deepEqual(h.errors, []);
      } finally {
        await h.close();
      }
    });
  }

  await t.test('pass-through methods return the command answer or its rejection', async () => {
    await stub.reset();
    const h = await openPage(browser, {
      answer: (cmd) => (cmd === 'open_quick' ? { __reject: 'Command open_quick not allowed by ACL' } : undefined),
    });
    try {
      await h.page.goto(stub.url('/cockpit'));
      await ready(h);
      const out = await h.page.evaluate(async () => {
        const d = window.__tivliDesktop;
        const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', e]);
        return [await settle(d.openSettings()), await settle(d.screenshot()), await settle(d.quick())];
      });
      assert.deepEqual(out, [['ok', null], ['ok', null], ['err', 'Command open_quick not allowed by ACL']]);
      assert.deepEqual(
        h.calls.map((c) => c.cmd).filter((c) => ['open_settings', 'screenshot_to_chat', 'open_quick'].includes(c)),
        ['open_settings', 'screenshot_to_chat', 'open_quick'],
      );
    } finally {
      await h.close();
    }
  });
});
