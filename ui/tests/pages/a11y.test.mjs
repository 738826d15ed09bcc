// Accessibility of the three pages in the states a user meets: axe-core finds no serious or
// critical violation, changing texts sit in live regions, and keyboard focus always shows.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { afterEach, test } from 'node:test';
import { closedPort, setupSuite, until } from './harness.mjs';

const require = createRequire(import.meta.url);
const AXE = require.resolve('axe-core/axe.min.js');

const env = setupSuite();
afterEach(() => env.done());

const SETTINGS = {
  server_url: 'https://fleet.example/',
  fallback_local: true,
  notifications: true,
  badge: true,
  toggle_shortcut: 'CmdOrCtrl+Shift+E',
  quick_shortcut: 'CmdOrCtrl+Shift+Space',
  screenshot_shortcut: 'CmdOrCtrl+Shift+S',
  auto_update: true,
  close_to_tray: true,
};

async function seriousViolations(page) {
  await page.addScriptTag({ path: AXE });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// Walks the page with Tab and reports every element whose keyboard focus shows nothing.
async function focusWithoutMark(page) {
  const count = await page.evaluate(
    () => document.querySelectorAll('button:not([hidden]), input, textarea, [tabindex]').length,
  );
  const unmarked = [];
  for (let i = 0; i < count + 1; i++) {
    await page.keyboard.press('Tab');
    const seen = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const own = getComputedStyle(el);
      const bar = el.closest('.qbar');
      const marked =
        (own.outlineStyle !== 'none' && parseFloat(own.outlineWidth) > 0) ||
        (bar !== null && getComputedStyle(bar).boxShadow !== 'none');
      return { id: el.id || el.textContent, marked };
    });
    if (seen && !seen.marked) unmarked.push(seen.id);
  }
  return [...new Set(unmarked)];
}

const liveness = (page, ids) =>
  page.evaluate(
    (list) =>
      list.map((id) => {
        const el = document.getElementById(id);
        const role = el.getAttribute('role');
        return [id, role === 'status' || role === 'alert' || el.hasAttribute('aria-live')];
      }),
    ids,
  );

test('splash page: connecting and failed', async (t) => {
  const port = await closedPort();
  const states = [
    { name: 'connecting', answers: { get_settings: { pending: true } }, ready: () => true },
    {
      name: 'failed',
      answers: { get_settings: { value: { ...SETTINGS, server_url: `http://127.0.0.1:${port}/`, fallback_local: false } } },
      ready: () => !document.getElementById('fail').hidden,
    },
  ];
  for (const s of states) {
    await t.test(s.name, async () => {
      const page = await env.open('index.html', { answers: s.answers });
      await until(page, s.ready);
      assert.deepEqual(await seriousViolations(page), []);
      assert.deepEqual(await liveness(page, ['status', 'failMsg']), [['status', true], ['failMsg', true]]);
      assert.equal(await page.getAttribute('#gear', 'aria-label'), 'Ayarlar');
      assert.deepEqual(await focusWithoutMark(page), []);
    });
  }
});

test('palette page: question field, answer and actions', async () => {
  const page = await env.open('quick.html', { label: 'quick' });
  await until(page, () => window.__test.logs().includes('palet: hazır'));
  await page.fill('#q', 'Bu ne?');
  await page.keyboard.press('Enter');
  await until(page, () => window.__test.invoked('quick_ask').length === 1);
  await page.evaluate(() => window.__test.emit('quick-reply', { id: 1, reply: '**Tamam** `kod`\n- bir', session: 's-1', phase: 'building' }));
  await until(page, () => !document.getElementById('openStudio').hidden);
  assert.deepEqual(await seriousViolations(page), []);
  assert.deepEqual(await liveness(page, ['ans', 'qstate']), [['ans', true], ['qstate', true]]);
  assert.equal(await page.getAttribute('#q', 'aria-label'), "Tivli'ye sor");
  assert.equal(await page.getAttribute('#shot', 'aria-label'), 'Ekran görüntüsünü sohbete ekle');
  assert.deepEqual(await focusWithoutMark(page), []);
});

test('settings page: loaded, saved with a shortcut note, update offered', async () => {
  const page = await env.open('settings.html', {
    label: 'settings',
    answers: {
      get_settings: { value: SETTINGS },
      app_version: { value: '0.3.0' },
      check_update: { value: { version: '0.4.0', notes: '' } },
      set_settings: { value: { ...SETTINGS, shortcut_errors: { screenshot_shortcut: 'Kısayol çözümlenemedi: bilinmeyen tuş "X"' } } },
    },
  });
  await until(page, () => document.getElementById('ver').textContent === 'v0.3.0');
  await page.click('#save');
  await until(page, () => !document.getElementById('screenshot_shortcut_err').hidden);
  await page.click('#checkUpd');
  await until(page, () => document.querySelector('#updMsg button'));
  assert.deepEqual(await seriousViolations(page), []);
  assert.deepEqual(await liveness(page, ['saved', 'updMsg', 'screenshot_shortcut_err']), [
    ['saved', true],
    ['updMsg', true],
    ['screenshot_shortcut_err', true],
  ]);
  await page.focus('#server_url');
  assert.deepEqual(await focusWithoutMark(page), []);
});
