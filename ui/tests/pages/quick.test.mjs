import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { setupSuite, until } from './harness.mjs';

const env = setupSuite();
afterEach(() => env.done());

const open = (opts = {}) => env.open('quick.html', { label: 'quick', ...opts });
const invoked = (page, cmd) => page.evaluate((c) => window.__test.invoked(c), cmd);
const commands = (page) => page.evaluate(() => window.__test.commands().filter((c) => c !== 'log_event' && c !== 'get_settings' && c !== 'quick_pending' && c !== 'shortcut_support'));
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__test.emit(e, p), [event, payload]);
const ansHtml = (page) => page.evaluate(() => document.getElementById('ans').innerHTML);
const lastSize = (page) =>
  until(page, (n) => {
    const s = window.__test.ops('setSize');
    return s.length > n && s[s.length - 1];
  }, 0);

async function ask(page, text) {
  await page.fill('#q', text);
  await page.press('#q', 'Enter');
}

test('ask, answer and the newest-answer rule', async () => {
  const page = await open({ answers: { quick_ask: { value: null } } });
  await ask(page, '  nasıl gidiyor? ');
  assert.deepEqual(await invoked(page, 'quick_ask'), [{ text: '  nasıl gidiyor? ', id: 1 }]);
  await page.waitForSelector('#ans .think'); // after 100 ms without an answer
  assert.equal(await page.isVisible('#out'), true);
  assert.equal(await page.innerHTML('#ans'), '<span class="think">Filo düşünüyor…</span>');

  // busy: a second Enter sends nothing
  await page.press('#q', 'Enter');
  assert.equal((await invoked(page, 'quick_ask')).length, 1);

  await emit(page, 'quick-reply', { id: 1, reply: '**tamam**', session: 's-1', phase: 'chat' });
  assert.equal(await ansHtml(page), '<b>tamam</b>');
  assert.equal(await page.inputValue('#q'), '  nasıl gidiyor? ', 'the field keeps the question');

  // idle again: the next question gets id 2; answers to id 1 are dropped, errors too
  await page.press('#q', 'Enter');
  assert.deepEqual((await invoked(page, 'quick_ask')).map((a) => a.id), [1, 2]);
  await emit(page, 'quick-reply', { id: 1, reply: 'eski' });
  await emit(page, 'quick-reply', { id: 1, error: 'eski hata' });
  await emit(page, 'quick-reply', { id: 3, reply: 'gelecek' });
  await page.waitForSelector('#ans .think');
  assert.equal(await ansHtml(page), '<span class="think">Filo düşünüyor…</span>');
  await emit(page, 'quick-reply', { id: 2, reply: '' });
  assert.equal(await ansHtml(page), '…');

  // "Sohbette devam et" now opens the answer's session
  await page.click('#openChat');
  assert.deepEqual(await invoked(page, 'open_quick_session'), [{ session: 's-1' }]);
  assert.deepEqual(page.errors, []);
});

// The palette's window is see-through around its rounded card: neither the page's root nor its
// body may paint the page colour there.
test('nothing but the card is painted', async () => {
  const page = await open();
  const backgrounds = await page.evaluate(() =>
    [document.documentElement, document.body].map((e) => getComputedStyle(e).backgroundColor));
  assert.deepEqual(backgrounds, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.getElementById('quick')).backgroundColor),
    'rgba(0, 0, 0, 0)');
});

test('blank questions are not sent', async () => {
  const page = await open();
  for (const text of ['', '   ', '\n\t ']) await ask(page, text);
  assert.deepEqual(await invoked(page, 'quick_ask'), []);
  assert.equal(await page.isVisible('#out'), false);
});

test('answers: error style, phases and the studio button', async (t) => {
  const cases = [
    { rec: { error: 'Giriş gerekli: <b>oturum</b>' }, html: '<span class="err">Giriş gerekli: &lt;b&gt;oturum&lt;/b&gt;</span>', studio: false, state: '' },
    { rec: { reply: 'x' }, html: 'x', studio: false, state: '' },
    { rec: { reply: 'x', phase: 'chat' }, html: 'x', studio: false, state: '' },
    { rec: { reply: 'x', phase: 'building' }, html: 'x', studio: true, state: 'Filo üretime başladı — QA ile teslim edecek.' },
    { rec: { reply: 'x', phase: 'qa' }, html: 'x', studio: true, state: 'Durum: qa' },
  ];
  const page = await open();
  let id = 0;
  for (const c of cases) {
    await t.test(JSON.stringify(c.rec), async () => {
      await ask(page, 'soru');
      await emit(page, 'quick-reply', { id: ++id, ...c.rec });
      assert.equal(await ansHtml(page), c.html);
      assert.equal(await page.isVisible('#openStudio'), c.studio);
      assert.equal(await page.textContent('#qstate'), c.state);
    });
  }
  await page.click('#openStudio');
  assert.deepEqual((await commands(page)).slice(-2), ['close_quick', 'navigate_main']);
  assert.deepEqual(await invoked(page, 'navigate_main'), [{ path: '/studio' }]);
});

test('renderer', async (t) => {
  const cases = [
    ['hostile image', '<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
    ['hostile script', '<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['ampersand and quotes', 'a & "b" \'c\'', 'a &amp; "b" \'c\''],
    ['less-than is text', '1 < 2 > 0', '1 &lt; 2 &gt; 0'],
    ['fence with language word', '```js\nlet a = 1;\n```', '<pre>let a = 1;<br></pre>'],
    ['inline code inside a fence', '```\nrun `make` now\n```', '<pre>run <code>make</code> now<br></pre>'],
    ['fence without closing stays text', '```sh\nls', '```sh<br>ls'],
    ['inline code', 'use `npm ci`', 'use <code>npm ci</code>'],
    ['escaped markup in code', '`<b>`', '<code>&lt;b&gt;</code>'],
    ['bold', 'a **kalın** b', 'a <b>kalın</b> b'],
    ['asterisk inside stays as typed', '**a*b**', '**a*b**'],
    ['list item with indent', '  - madde', '<li role="none">madde</li>'],
    ['bullet item', '• madde', '<li role="none">madde</li>'],
    ['empty lines before an item vanish', 'a\n\n\n- b\n- c', 'a<br><li role="none">b</li><br><li role="none">c</li>'],
    ['hyphen without space is no item', '-x', '-x'],
    ['line breaks', 'x\ny\n', 'x<br>y<br>'],
  ];
  const page = await open();
  let id = 0;
  for (const [name, reply, html] of cases) {
    await t.test(name, async () => {
      await ask(page, 'soru');
      await emit(page, 'quick-reply', { id: ++id, reply });
      assert.equal(await ansHtml(page), html);
    });
  }
  assert.equal(await page.evaluate(() => document.querySelectorAll('#ans img, #ans script').length), 0);
  assert.deepEqual(page.dialogs, []);
  assert.deepEqual(page.errors, []);
});

test('window fitting: 720 wide, card + 24, clamped to 96..640', async (t) => {
  const page = await open();
  await t.test('at load', async () => {
    const [w, h] = await lastSize(page);
    const card = await page.evaluate(() => Math.ceil(document.getElementById('quick').getBoundingClientRect().height));
    assert.equal(w, 720);
    assert.equal(h, Math.min(640, Math.max(96, card + 24)));
  });
  for (const [cardHeight, expected] of [
    [40, 96],
    [72, 96],
    [300, 324],
    [616, 640],
    [900, 640],
  ]) {
    await t.test(`card ${cardHeight}px`, async () => {
      const before = (await page.evaluate(() => window.__test.ops('setSize').length));
      await page.evaluate((h) => {
        const card = document.getElementById('quick');
        card.style.height = h + 'px';
        card.style.overflow = 'hidden';
      }, cardHeight);
      await page.fill('#q', 'x' + cardHeight); // every input fits the window
      assert.deepEqual(await until(page, (n) => {
        const s = window.__test.ops('setSize');
        return s.length > n && s[s.length - 1];
      }, before), [720, expected]);
    });
  }
});

test('the question field grows up to 160 px, then scrolls', async () => {
  const page = await open();
  const height = () => page.evaluate(() => document.getElementById('q').getBoundingClientRect().height);
  const one = await height();
  await page.fill('#q', 'a\nb\nc');
  const three = await height();
  assert.ok(three > one * 2, `three lines ${three} vs one ${one}`);
  await page.fill('#q', Array(30).fill('satır').join('\n'));
  assert.equal(await height(), 160);
  assert.ok(await page.evaluate(() => document.getElementById('q').scrollHeight > 160));
});

test('keys in the question field', async (t) => {
  // Option+Enter keeps the default action (a new line where the engine makes one).
  const cases = [
    ['Enter', 'quick_ask', { text: 'soru', id: 1 }, true],
    ['Shift+Enter', 'quick_submit', { text: 'soru', send: true }, true],
    ['Control+Enter', 'quick_submit', { text: 'soru', send: true }, true],
    ['Meta+Enter', 'quick_submit', { text: 'soru', send: true }, true],
    ['Alt+Enter', null, null, false],
    ['Alt+Shift+Enter', null, null, false],
    ['Escape', 'close_quick', {}, true],
  ];
  const page = await open();
  await page.evaluate(() => {
    window.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === 'Escape') window.__prevented = e.defaultPrevented;
    });
  });
  for (const [key, cmd, args, prevented] of cases) {
    await t.test(key, async () => {
      await page.evaluate(() => window.__test.calls.splice(0));
      await page.fill('#q', 'soru');
      await page.press('#q', key);
      const sent = await commands(page);
      if (cmd) {
        assert.deepEqual(sent, [cmd]);
        assert.deepEqual(await invoked(page, cmd), [args]);
      } else {
        assert.deepEqual(sent, []);
      }
      assert.equal(await page.evaluate(() => window.__prevented), prevented);
      // leave the waiting state for the next case
      await emit(page, 'quick-reply', { id: await page.evaluate(() => window.__test.invoked('quick_ask').at(-1)?.id ?? 0), reply: '' });
    });
  }
  await t.test('hand-over of a blank field sends nothing', async () => {
    const page = await open();
    await page.fill('#q', '  ');
    await page.press('#q', 'Shift+Enter');
    assert.deepEqual(await invoked(page, 'quick_submit'), []);
  });
});

test('buttons', async () => {
  const page = await open({ answers: { close_quick: { error: 'yok' }, screenshot_to_chat: { error: 'iptal' } } });
  await page.click('#shot');
  assert.deepEqual(await commands(page), ['close_quick', 'screenshot_to_chat']);
  // rejected commands end up in the log as unhandled rejections
  await until(page, () => window.__test.logs().includes('palet: reddedildi iptal'));

  // "Sohbette devam et" before any answer hands the field over
  await ask(page, 'devam');
  await page.click('#openChat');
  assert.deepEqual(await invoked(page, 'quick_submit'), [{ text: 'devam', send: true }]);
  assert.deepEqual(await invoked(page, 'open_quick_session'), []);
});

test('copy', async (t) => {
  const cases = [
    { name: 'page bridge', answers: {}, browser: 'fail', state: 'Kopyalandı ✓', bridge: 1, fallback: 0 },
    { name: 'browser clipboard after a bridge failure', answers: { clipboard: { error: 'yasak' } }, browser: 'ok', state: 'Kopyalandı ✓', bridge: 1, fallback: 1 },
    { name: 'both fail', answers: { clipboard: { error: 'yasak' } }, browser: 'fail', state: 'Kopyalanamadı', bridge: 1, fallback: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await open({ answers: c.answers, browserClipboard: c.browser });
      await ask(page, 'soru');
      await emit(page, 'quick-reply', { id: 1, reply: '**Bir**\n- iki' });
      await page.click('#copy');
      assert.equal(await until(page, () => document.getElementById('qstate').textContent), c.state);
      const bridge = await page.evaluate(() => window.__test.ops('clipboard'));
      const fallback = await page.evaluate(() => window.__test.ops('browserClipboard'));
      assert.equal(bridge.length, c.bridge);
      assert.equal(fallback.length, c.fallback);
      assert.equal(bridge[0][0], await page.evaluate(() => document.getElementById('ans').innerText));
      assert.match(bridge[0][0], /^Bir\s+iki$/);
    });
  }
});

test('quick_ask failure and the 125 s give-up', async (t) => {
  await t.test('failure shows the error and leaves busy', async () => {
    const page = await open({ answers: { quick_ask: { error: 'ana pencere yok' } } });
    await ask(page, 'soru');
    assert.equal(await until(page, () => document.getElementById('ans').textContent.startsWith('Gönderilemedi') && document.getElementById('ans').textContent), 'Gönderilemedi: ana pencere yok');
    assert.equal(await page.isVisible('#out'), true);
    assert.ok((await page.evaluate(() => window.__test.logs())).includes('palet: quick_ask hata ana pencere yok'));
    await page.press('#q', 'Enter');
    assert.equal((await invoked(page, 'quick_ask')).length, 2);
  });
  await t.test('no answer within 125 s', async () => {
    const page = await open({ clock: true, answers: { quick_ask: { pending: true } } });
    await ask(page, 'soru');
    await page.clock.runFor(124_999);
    assert.equal(await ansHtml(page), '<span class="think">Filo düşünüyor…</span>');
    await page.clock.runFor(1);
    assert.equal(await ansHtml(page), '<span class="err">Bağlantı hatası: zaman aşımı</span>');
    await page.press('#q', 'Enter');
    assert.deepEqual((await invoked(page, 'quick_ask')).map((a) => a.id), [1, 2]);
  });
});

test('the waiting state is drawn only for an answer slower than 100 ms', async () => {
  // Drawn at once, its repaint would hold the question up on its way to the main window, and a
  // quick answer would flash it.
  for (const answers of [{ quick_ask: { pending: true } }, {}]) {
    const page = await open({ clock: true, answers });
    await ask(page, 'soru');
    assert.equal((await invoked(page, 'quick_ask')).length, 1);
    await page.clock.runFor(99);
    assert.equal(await page.isVisible('#out'), false);
    await page.clock.runFor(1);
    assert.equal(await ansHtml(page), '<span class="think">Filo düşünüyor…</span>');
    assert.equal(await page.isVisible('#out'), true);
  }
  const page = await open({ clock: true });
  await ask(page, 'soru');
  await page.clock.runFor(50);
  await emit(page, 'quick-reply', { id: 1, reply: 'hızlı' });
  await page.clock.runFor(200);
  assert.equal(await page.locator('#ans').innerText(), 'hızlı');
});

test('prefill event', async (t) => {
  for (const [payload, asks] of [
    [{ text: 'doldur', ask: false }, false],
    [{ text: 'sor bunu', ask: true }, true],
    [{ text: 'sor', ask: 'true' }, false],
  ]) {
    await t.test(JSON.stringify(payload), async () => {
      const page = await open();
      const before = await page.evaluate(() => window.__test.ops('setSize').length);
      await emit(page, 'quick-prefill', payload);
      assert.equal(await page.inputValue('#q'), payload.text);
      assert.deepEqual(await invoked(page, 'quick_ask'), asks ? [{ text: payload.text, id: 1 }] : []);
      // the input event fits the window
      await until(page, (n) => window.__test.ops('setSize').length > n, before);
    });
  }
});

test('pending question at load', async (t) => {
  await t.test('filled, not asked: a link never sends by itself', async () => {
    const page = await open({ answers: { quick_pending: { value: 'bekleyen soru' } } });
    await until(page, () => document.getElementById('q').value === 'bekleyen soru');
    assert.deepEqual(await invoked(page, 'quick_ask'), []);
    await page.press('#q', 'Enter');
    await until(page, () => window.__test.invoked('quick_ask').length === 1);
    assert.deepEqual(await invoked(page, 'quick_ask'), [{ text: 'bekleyen soru', id: 1 }]);
  });
  await t.test('failure is logged', async () => {
    const page = await open({ answers: { quick_pending: { error: 'kilit' } } });
    await until(page, () => window.__test.logs().includes('palet: quick_pending hata kilit'));
    assert.deepEqual(await invoked(page, 'quick_ask'), []);
    const logs = await page.evaluate(() => window.__test.logs());
    assert.ok(logs.includes('palet: hazır'));
  });
});

test('shortcut hint', async (t) => {
  const cases = [
    // A Mac shows its key symbols; elsewhere the names joined with "+".
    ['MacIntel', 'CmdOrCtrl+Shift+Space', '⌘⇧Space'],
    ['Linux x86_64', 'CmdOrCtrl+Shift+Space', 'Ctrl+Shift+Space'],
    ['MacIntel', 'CmdOrCtrl+Alt+K', '⌘AltK'],
    ['Win32', 'Alt+Shift+Q', 'Alt+Shift+Q'],
    ['Linux x86_64', 'Super+Shift+;', 'Super+Shift+;'],
  ];
  const registered = { shortcut_support: { value: { registered: ['toggle_shortcut', 'quick_shortcut'] } } };
  for (const [platform, accel, shown] of cases) {
    await t.test(`${platform} ${accel}`, async () => {
      const page = await open({ platform, answers: { get_settings: { value: { quick_shortcut: accel } }, ...registered } });
      assert.equal(await until(page, (s) => document.getElementById('kbd').textContent === s && s, shown), shown);
      assert.equal(await until(page, () => !document.getElementById('hint_keys').hidden), true);
    });
  }
  // A shortcut the desktop did not register (or has not yet) is not offered as a hint; once it
  // registered, the next showing of the palette names it.
  await t.test('named only once registered', async () => {
    const page = await open({
      answers: {
        get_settings: { value: { quick_shortcut: 'CmdOrCtrl+Shift+Space' } },
        shortcut_support: { value: { pending: false, registered: ['toggle_shortcut'], errors: { quick_shortcut: 'x' } } },
      },
    });
    await until(page, () => window.__test.invoked('shortcut_support').length === 1);
    await page.waitForTimeout(50);
    assert.equal(await page.isVisible('#hint_keys'), false);
    assert.equal(await page.isVisible('#hint'), true);
    await page.evaluate(() => {
      window.__test.answers.shortcut_support = { value: { registered: ['quick_shortcut'] } };
      window.__quickFocus();
    });
    assert.equal(await until(page, () => !document.getElementById('hint_keys').hidden), true);
    assert.equal(await page.isVisible('#hint_keys'), true);
    assert.equal(await page.textContent('#hint'), "Her yerden: Ctrl+Shift+Space · filo QA'lı yazılım üretir, sadece cevap vermez.");
  });
  for (const [platform, kbd, shiftEnter] of [
    ['Linux x86_64', 'Ctrl+Shift+Space', 'Shift+Enter'],
    ['MacIntel', '⌘⇧Space', '⇧Enter'],
  ]) {
    await t.test(`settings unreadable: static texts on ${platform}`, async () => {
      const page = await open({ platform, answers: { get_settings: { error: 'x' } } });
      await until(page, () => window.__test.logs().includes('palet: hazır'));
      assert.equal(await page.textContent('#hint'), `Her yerden: ${kbd} · filo QA'lı yazılım üretir, sadece cevap vermez.`);
      assert.equal(await page.isVisible('#hint_keys'), false);
      assert.equal(await page.getAttribute('#q', 'placeholder'), `Tivli'ye sor… (Enter: sor · ${shiftEnter}: sohbette gönder · Esc: kapat)`);
    });
  }
});

test('focus helper and static texts', async () => {
  const page = await open();
  assert.equal(await page.title(), 'Tivli — Hızlı Sor');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
  assert.equal(await page.getAttribute('#q', 'placeholder'), "Tivli'ye sor… (Enter: sor · Shift+Enter: sohbette gönder · Esc: kapat)");
  assert.equal(await page.getAttribute('#shot', 'title'), 'Ekran görüntüsünü sohbete ekle');
  await page.fill('#q', 'seçili metin');
  await page.evaluate(() => {
    document.body.focus();
    document.getElementById('q').blur();
    window.__quickFocus();
  });
  assert.deepEqual(await page.evaluate(() => {
    const q = document.getElementById('q');
    return [document.activeElement.id, q.selectionStart, q.selectionEnd];
  }), ['q', 0, 'seçili metin'.length]);
});

test('without a page bridge nothing throws', async () => {
  const page = await open({ noShell: true });
  await ask(page, 'soru');
  await until(page, () => document.getElementById('ans').textContent.startsWith('Gönderilemedi'));
  assert.deepEqual(page.errors, []);
});
