import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { setupSuite, until } from './harness.mjs';

const env = setupSuite();
afterEach(() => env.done());

const DEFAULT = 'https://app.tivli.example/desktop';
const STORED = {
  server_url: 'https://fleet.example/',
  fallback_local: true,
  notifications: false,
  badge: true,
  toggle_shortcut: 'CmdOrCtrl+Shift+E',
  quick_shortcut: 'CmdOrCtrl+Shift+Space',
  screenshot_shortcut: 'CmdOrCtrl+Shift+S',
  auto_update: false,
  close_to_tray: true,
};
const KEYS = Object.keys(STORED);

const open = (opts = {}) =>
  env.open('settings.html', {
    label: 'settings',
    ...opts,
    answers: { get_settings: { value: STORED }, app_version: { value: '0.3.0' }, ...opts.answers },
  });
const invoked = (page, cmd) => page.evaluate((c) => window.__test.invoked(c), cmd);
const ops = (page, name) => page.evaluate((n) => window.__test.ops(n), name);
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const loaded = (page) => until(page, () => document.getElementById('ver').textContent !== '…' || document.getElementById('saved').textContent);

test('load fills the form', async () => {
  const page = await open({ answers: { 'autostart.isEnabled': { value: true } } });
  await loaded(page);
  assert.equal(await text(page, 'ver'), 'v0.3.0');
  assert.equal(await page.inputValue('#server_url'), STORED.server_url);
  for (const k of ['fallback_local', 'notifications', 'badge', 'auto_update', 'close_to_tray']) {
    assert.equal(await page.isChecked('#' + k), STORED[k], k);
  }
  for (const k of ['toggle_shortcut', 'quick_shortcut', 'screenshot_shortcut']) {
    assert.equal(await page.inputValue('#' + k), STORED[k], k);
  }
  assert.equal(await page.isChecked('#autostart'), true);
  assert.deepEqual(await page.evaluate(() => window.__test.logs()), ['ayarlar: hazır']);
  assert.equal(await page.getAttribute('#server_url', 'placeholder'), DEFAULT);
  assert.equal(await page.title(), 'Tivli Ayarları');
});

test('load failure stops the load and shows the error', async () => {
  const page = await open({ answers: { get_settings: { error: 'dosya bozuk' } } });
  assert.equal(await until(page, () => document.getElementById('saved').textContent), 'Ayarlar okunamadı: dosya bozuk');
  assert.deepEqual(await invoked(page, 'app_version'), []);
  assert.deepEqual(await ops(page, 'autostart.isEnabled'), []);
  assert.equal(await text(page, 'ver'), '…');
});

test('version, start-at-login query failures and a missing start-at-login show nothing', async (t) => {
  for (const [name, opts] of [
    ['failing', { answers: { app_version: { error: 'x' }, 'autostart.isEnabled': { error: 'y' } } }],
    ['missing', { noAutostart: true }],
  ]) {
    await t.test(name, async () => {
      const page = await open(opts);
      await until(page, () => window.__test.invoked('get_settings').length === 1);
      await page.click('#save');
      assert.equal(await until(page, () => document.getElementById('saved').textContent), 'Kaydedildi ✓');
      assert.deepEqual(page.errors, []);
    });
  }
});

test('the close-to-tray note shows only where nothing shows the tray icon', async (t) => {
  for (const [name, answer, shown] of [
    ['no tray', { value: false }, true],
    ['a tray', { value: true }, false],
    ['query failed', { error: 'x' }, false],
  ]) {
    await t.test(name, async () => {
      const page = await open({ answers: { tray_host: answer } });
      await until(page, () => window.__test.invoked('tray_host').length === 1);
      await loaded(page);
      if (shown) await until(page, () => !document.getElementById('tray_note').hidden);
      assert.equal(await page.isVisible('#tray_note'), shown);
      if (shown) assert.match(await text(page, 'tray_note'), /sistem tepsisi yok/);
    });
  }
});

// Where the desktop gives no global shortcuts: one short reason on the page (the portal's own
// error text goes to the log only), and whether the GNOME entries are installed.
test('no global shortcuts: a short reason, the GNOME offer and its state', async (t) => {
  const detail = 'bu Wayland masaüstü uygulamalara genel kısayol sunmuyor (masaüstü portalında GlobalShortcuts yok: ' +
    'GDBus.Error:org.freedesktop.DBus.Error.UnknownMethod: No such interface)';
  for (const [installed, shown] of [
    ['current', 'GNOME kısayolları kurulu ✓'],
    ['stale', 'GNOME kısayolları eski; yeniden ekleyin'],
    ['none', 'GNOME kısayolları kurulu değil'],
  ]) {
    await t.test(installed, async () => {
      const support = {
        backend: 'none', reason: 'masaüstü portalında genel kısayollar yok', detail,
        gnome_available: true, gnome_reason: '', gnome_installed: installed,
      };
      const page = await open({ answers: { shortcut_support: { value: support } } });
      await until(page, () => !document.getElementById('shortcut_note').hidden);
      assert.equal(await text(page, 'shortcut_none'),
        'Bu masaüstü uygulamalara genel kısayol sunmuyor (masaüstü portalında genel kısayollar yok).');
      assert.equal(await page.isVisible('#gnome_add'), true);
      assert.equal(await text(page, 'gnome_msg'), shown);
      const logged = (await invoked(page, 'log_event')).map((a) => a.msg);
      assert.ok(logged.includes('ayarlar: genel kısayol yok: ' + detail), JSON.stringify(logged));
    });
  }
});

test('save sends the full record and shows the normalised address', async (t) => {
  const cases = [
    { name: 'address normalised by the store', typed: '  fleet.example/x ', sent: 'fleet.example/x', back: 'https://fleet.example/x' },
    { name: 'blank address is the default', typed: '   ', sent: DEFAULT, back: DEFAULT },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await open({ answers: { set_settings: { value: { ...STORED, server_url: c.back } } } });
      await loaded(page);
      await page.fill('#server_url', c.typed);
      await page.uncheck('#fallback_local');
      await page.check('#notifications');
      await page.check('#autostart');
      await page.click('#save');
      assert.equal(await until(page, () => document.getElementById('saved').textContent), 'Kaydedildi ✓');
      const [args] = await invoked(page, 'set_settings');
      assert.deepEqual(Object.keys(args.settings), KEYS);
      assert.deepEqual(args.settings, { ...STORED, server_url: c.sent, fallback_local: false, notifications: true });
      assert.equal(await page.inputValue('#server_url'), c.back);
      assert.deepEqual(await ops(page, 'autostart.enable'), [[]]);
      assert.deepEqual(await ops(page, 'autostart.disable'), []);
    });
  }
});

test('saved notice clears after 2.5 s', async () => {
  const page = await open({ clock: true, answers: { set_settings: { value: STORED } } });
  await loaded(page);
  await page.uncheck('#autostart');
  await page.click('#save');
  await until(page, () => document.getElementById('saved').textContent === 'Kaydedildi ✓');
  assert.deepEqual(await ops(page, 'autostart.disable'), [[]]);
  await page.clock.runFor(2499);
  assert.equal(await text(page, 'saved'), 'Kaydedildi ✓');
  await page.clock.runFor(1);
  assert.equal(await text(page, 'saved'), '');
});

test('save failures: the button reports, the keyboard does not', async () => {
  const page = await open({ answers: { set_settings: { error: 'salt okunur' } } });
  await loaded(page);
  await page.keyboard.press('Control+s');
  await until(page, () => window.__test.invoked('set_settings').length === 1);
  assert.equal(await text(page, 'saved'), '');
  await page.click('#save');
  assert.equal(await until(page, () => document.getElementById('saved').textContent), 'Kaydedilemedi: salt okunur');
  assert.deepEqual(await ops(page, 'autostart.enable'), []);
  assert.deepEqual(await ops(page, 'autostart.disable'), []);
});

test('shortcut recorder', async (t) => {
  // [keys pressed in the field, resulting value]; every key's default is prevented.
  // A string is pressed through the keyboard; objects are keydown events (type 'keyup'
  // for a release), as WebKitGTK sends them: Super held is not in metaKey there.
  const superDown = { key: 'Super', code: 'MetaLeft' };
  const superUp = { type: 'keyup', key: 'Super', code: 'MetaLeft' };
  const cases = [
    ['Shift', 'CmdOrCtrl+Shift+Space'],
    ['Meta', 'CmdOrCtrl+Shift+Space'],
    ['Control', 'CmdOrCtrl+Shift+Space'],
    ['a', 'CmdOrCtrl+Shift+Space'],
    ['Escape', 'CmdOrCtrl+Shift+Space'],
    ['Control+Shift+k', 'CmdOrCtrl+Shift+K'],
    ['Meta+Alt+k', 'Super+Alt+K'],
    ['Meta+Shift+k', 'Super+Shift+K'],
    ['Alt+ArrowUp', 'Alt+Up'],
    ['Control+Space', 'CmdOrCtrl+Space'],
    ['Shift+F5', 'Shift+F5'],
    ['Control+Enter', 'CmdOrCtrl+Enter'],
    ['Control+Digit1', 'CmdOrCtrl+1'],
    // Super is a modifier, never the key, whichever order the keys come in
    [[{ ...superDown, shiftKey: true }], 'CmdOrCtrl+Shift+Space'],
    [[superDown, { key: 'Shift', code: 'ShiftLeft', shiftKey: true }, { key: 'K', code: 'KeyK', shiftKey: true }, superUp], 'Super+Shift+K'],
    [[superDown, superUp, { key: 'K', code: 'KeyK', shiftKey: true }], 'Shift+K'],
    // The physical key is recorded, not the character a Turkish layout types there
    [[{ key: 'ş', code: 'Semicolon', ctrlKey: true }], 'CmdOrCtrl+;'],
    [[{ key: 'ı', code: 'KeyI', ctrlKey: true }], 'CmdOrCtrl+I'],
    [[{ key: 'i', code: 'Quote', ctrlKey: true, shiftKey: true }], "CmdOrCtrl+Shift+'"],
    [[{ key: 'ğ', code: 'BracketLeft', altKey: true }], 'Alt+['],
    [[{ key: 'ü', code: 'BracketRight', altKey: true }], 'Alt+]'],
    [[{ key: 'ö', code: 'Comma', ctrlKey: true }], 'CmdOrCtrl+,'],
    [[{ key: 'ç', code: 'Period', ctrlKey: true }], 'CmdOrCtrl+.'],
    [[{ key: '"', code: 'Backquote', ctrlKey: true }], 'CmdOrCtrl+`'],
    [[{ key: ',', code: 'Backslash', ctrlKey: true }], 'CmdOrCtrl+\\'],
    [[{ key: '<', code: 'IntlBackslash', ctrlKey: true }], 'CmdOrCtrl+IntlBackslash'],
    [[{ key: '1', code: 'Numpad1', ctrlKey: true }], 'CmdOrCtrl+Numpad1'],
    [[{ key: 'F24', code: 'F24', altKey: true }], 'Alt+F24'],
    // Option on a Mac types a character: the key it sits on is recorded
    [[{ key: 'é', code: 'KeyE', altKey: true }], 'Alt+E'],
    // Keys a shortcut cannot use leave the field as it was
    [[{ key: 'AudioVolumeUp', code: 'AudioVolumeUp', ctrlKey: true }], 'CmdOrCtrl+Shift+Space'],
    [[{ key: 'CapsLock', code: 'CapsLock', ctrlKey: true }], 'CmdOrCtrl+Shift+Space'],
    // A synthetic event without a physical key falls back to an ASCII key value
    [[{ key: 'k', code: '', ctrlKey: true }], 'CmdOrCtrl+K'],
    [[{ key: 'ş', code: '', ctrlKey: true }], 'CmdOrCtrl+Shift+Space'],
    ['Backspace', ''],
    ['Delete', ''],
  ];
  const page = await open({ answers: { set_settings: { value: STORED } } });
  await loaded(page);
  await page.evaluate(() => {
    window.__prevented = [];
    document.addEventListener('keydown', (e) => window.__prevented.push(e.defaultPrevented), true);
    window.addEventListener('keydown', (e) => window.__prevented.push(e.defaultPrevented));
  });
  for (const [keys, value] of cases) {
    await t.test(JSON.stringify(keys), async () => {
      await page.evaluate(() => {
        document.getElementById('quick_shortcut').value = 'CmdOrCtrl+Shift+Space';
        window.__prevented = [];
      });
      await page.focus('#quick_shortcut');
      if (typeof keys === 'string') await page.keyboard.press(keys);
      else {
        for (const { type = 'keydown', ...init } of keys) {
          await page.dispatchEvent('#quick_shortcut', type, { ...init, bubbles: true, cancelable: true });
        }
      }
      assert.equal(await page.inputValue('#quick_shortcut'), value);
      // capture listener runs before the field (not yet prevented); the bubble one after it
      const prevented = await page.evaluate(() => window.__prevented.filter((_, i) => i % 2 === 1));
      assert.ok(prevented.every(Boolean), `default not prevented for ${JSON.stringify(keys)}`);
    });
  }
  await t.test('on a Mac, Command is CmdOrCtrl', async () => {
    const mac = await open({ platform: 'MacIntel', fresh: true });
    await loaded(mac);
    await mac.focus('#quick_shortcut');
    await mac.keyboard.press('Meta+Alt+k');
    assert.equal(await mac.inputValue('#quick_shortcut'), 'CmdOrCtrl+Alt+K');
  });
  await t.test('an emptied shortcut is saved as an empty string', async () => {
    await page.focus('#toggle_shortcut');
    await page.keyboard.press('Backspace');
    await page.click('#save');
    const sent = (await invoked(page, 'set_settings')).at(-1).settings;
    assert.equal(sent.toggle_shortcut, '');
  });
  await t.test('plain Tab leaves the field', async () => {
    await page.focus('#quick_shortcut');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'screenshot_shortcut');
  });
});

test('a saved shortcut that did not take effect is named beside its field', async () => {
  const problem = 'Kısayol kaydedilemedi: kısayol başka bir uygulamada kayıtlı';
  const page = await open({ answers: { set_settings: { value: { ...STORED, shortcut_errors: { quick_shortcut: problem, other: 1 } } } } });
  await loaded(page);
  const notes = () =>
    page.evaluate(() =>
      ['toggle_shortcut', 'quick_shortcut', 'screenshot_shortcut'].map((id) => {
        const el = document.getElementById(id + '_err');
        return el.hidden ? null : el.textContent;
      }),
    );
  assert.deepEqual(await notes(), [null, null, null]);
  await page.click('#save');
  assert.equal(await until(page, () => document.getElementById('saved').textContent), 'Kaydedildi ✓');
  assert.deepEqual(await notes(), [null, problem, null]);
  assert.equal(await page.getAttribute('#quick_shortcut', 'aria-describedby'), 'quick_shortcut_err');
  // Recording another combination clears the note; a clean save clears them all.
  await page.focus('#quick_shortcut');
  await page.keyboard.press('Control+Alt+k');
  assert.deepEqual(await notes(), [null, null, null]);
  await page.click('#save');
  await until(page, () => window.__test.invoked('set_settings').length === 2);
  await page.evaluate(() => {
    window.__test.answers.set_settings = { value: { server_url: 'https://fleet.example/' } };
  });
  await page.click('#save');
  await until(page, () => window.__test.invoked('set_settings').length === 3);
  await page.waitForTimeout(50);
  assert.deepEqual(await notes(), [null, null, null]);
  assert.deepEqual(page.errors, []);
});

// The registration at start already failed: the page says so when it opens, without a save.
test('a shortcut that did not take effect is named when the page opens', async () => {
  const problem = 'Kısayol kaydedilemedi: masaüstü bu kısayolu bağlamadı';
  const page = await open({
    answers: { shortcut_support: { value: { backend: 'portal', registered: ['toggle_shortcut'], errors: { quick_shortcut: problem, screenshot_shortcut: 7 } } } },
  });
  await loaded(page);
  const note = (id) => page.evaluate((i) => {
    const el = document.getElementById(i + '_err');
    return el.hidden ? null : el.textContent;
  }, id);
  assert.equal(await until(page, () => !document.getElementById('quick_shortcut_err').hidden), true);
  assert.equal(await note('quick_shortcut'), problem);
  assert.equal(await note('toggle_shortcut'), null);
  assert.equal(await note('screenshot_shortcut'), null);
  assert.deepEqual(await invoked(page, 'set_settings'), []);
  assert.deepEqual(page.errors, []);
});

test('Ctrl+S in a shortcut field records, then saves that value', async () => {
  const page = await open({ answers: { set_settings: { value: STORED } } });
  await loaded(page);
  await page.focus('#screenshot_shortcut');
  await page.keyboard.press('Control+s');
  assert.equal(await page.inputValue('#screenshot_shortcut'), 'CmdOrCtrl+S');
  await until(page, () => window.__test.invoked('set_settings').length === 1);
  assert.equal((await invoked(page, 'set_settings'))[0].settings.screenshot_shortcut, 'CmdOrCtrl+S');
});

test('keys anywhere: Ctrl/Cmd+S in either case saves, Escape hides', async (t) => {
  for (const [key, saves, hides] of [
    ['Control+s', 1, 0],
    ['Control+Shift+S', 1, 0],
    ['Meta+s', 1, 0],
    ['s', 0, 0],
    ['Escape', 0, 1],
  ]) {
    await t.test(key, async () => {
      const page = await open({ answers: { set_settings: { value: STORED } } });
      await loaded(page);
      await page.focus('#server_url');
      await page.keyboard.press(key);
      await page.waitForTimeout(50);
      assert.equal((await invoked(page, 'set_settings')).length, saves);
      assert.equal((await ops(page, 'hide')).length, hides);
    });
  }
  await t.test('Escape in a shortcut field hides without recording', async () => {
    const page = await open();
    await loaded(page);
    await page.focus('#quick_shortcut');
    await page.keyboard.press('Escape');
    assert.equal(await page.inputValue('#quick_shortcut'), STORED.quick_shortcut);
    assert.equal((await ops(page, 'hide')).length, 1);
  });
});

test('presets fill the address and do not save', async (t) => {
  const page = await open();
  await loaded(page);
  for (const [label, url] of [
    ['Tivli Desktop', DEFAULT],
    ['Tivli AI', 'https://ai.tivli.example/'],
    ['Yerel (48160)', 'http://127.0.0.1:48160/'],
  ]) {
    await t.test(label, async () => {
      await page.click(`button.mini:text-is("${label}")`);
      assert.equal(await page.inputValue('#server_url'), url);
    });
  }
  assert.deepEqual(await invoked(page, 'set_settings'), []);
});

test('update check and install', async (t) => {
  const cases = [
    { name: 'no update', check: { value: null }, msg: 'Güncel.' },
    { name: 'check fails', check: { error: 'ağ yok' }, msg: 'Denetlenemedi: ağ yok' },
    { name: 'update, install starts', check: { value: { version: '0.4.0', notes: 'n' } }, install: { pending: true }, msg: 'Yeni sürüm 0.4.0 hazır. Kuruluyor…' },
    { name: 'update, install fails', check: { value: { version: '0.4.0', notes: 'n' } }, install: { error: 'imza geçersiz' }, msg: 'Kurulamadı: imza geçersiz' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const answers = { check_update: c.check };
      if (c.install) answers.install_update = c.install;
      const page = await open({ answers });
      await loaded(page);
      await page.click('#checkUpd');
      if (c.install) {
        const button = page.locator('#updMsg button');
        assert.equal(await until(page, () => document.getElementById('updMsg').textContent), 'Yeni sürüm 0.4.0 hazır. Kur ve yeniden başlat');
        await button.click();
        // a second press does nothing (disabled, and the handler runs once)
        await page.evaluate(() => document.querySelector('#updMsg button')?.click());
        assert.equal((await invoked(page, 'install_update')).length, 1);
        if (c.install.pending) assert.equal(await button.isDisabled(), true);
      }
      assert.equal(await until(page, (m) => document.getElementById('updMsg').textContent === m && m, c.msg), c.msg);
    });
  }
});

test('static texts', async () => {
  const page = await open();
  await loaded(page);
  const texts = await page.evaluate(() => document.querySelector('main').innerText);
  for (const s of [
    'Ayarlar',
    'Tivli Desktop v0.3.0',
    'Adres',
    'Bulut erişilemezse yerel sunucuya otomatik geç',
    'Filo bildirimleri (build hazır, QA sonucu, onay gerekiyor)',
    'Dock / menübar rozeti (okunmamış sayısı)',
    '(alana tıkla, tuşlara bas)',
    'Pencereyi getir/gizle',
    'Hızlı Sor',
    'Ekran görüntüsü → sohbet',
    'Girişte otomatik başlat',
    'Pencere kapatılınca menübarda çalışmaya devam et',
    'Güncellemeleri otomatik denetle (kurmadan önce sorar)',
    'Güncellemeleri denetle',
    'Kaydet',
  ]) {
    assert.ok(texts.includes(s), s);
  }
  assert.deepEqual(
    await page.evaluate(() => [...document.querySelectorAll('section h3')].map((h) => h.textContent)),
    ['Sunucu', 'Bildirimler', 'Kısayollar', 'Sistem'],
  );
});

test('without a page bridge the page reports and nothing throws', async () => {
  const page = await open({ noShell: true });
  assert.match(await until(page, () => document.getElementById('saved').textContent), /^Ayarlar okunamadı: /);
  await page.keyboard.press('Escape');
  await page.click('#save');
  assert.match(await until(page, () => document.getElementById('saved').textContent.startsWith('Kaydedilemedi') && document.getElementById('saved').textContent), /^Kaydedilemedi: /);
  assert.deepEqual(page.errors, []);
});
