// Quick Ask in the real application against the fleet stub: the shortcut opens the palette, a
// typed question reaches /api/chat through the main window's bridge and the rendered answer comes
// back; Shift+Enter hands a question to the home page's chat; a second launch with a quick link
// fills the palette of the running app and Enter asks; tivli://settings opens the settings window; a notification that
// arrives while main has no focus sets the badge.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAIN, QUICK, SETTINGS, chatRequest, chatRequests, cleanup, copyPaletteAnswer, hidden, logMark, logSince, mapped, readLog,
  readClipboard, scenario, screenshot, secondLaunch, showPalette, startOnStub, typeInPalette, waitFor, waitForHome,
  windowGeometry, windowTitled, xdotool,
} from './lib.mjs';

let t;
let stub;
let quickSession = null;

before(async () => {
  ({ t, stub } = await startOnStub({ shortcut: 'CmdOrCtrl+Shift+Space' }));
  await waitFor('notifications primed', () => readLog(t.env).includes('web: bildirim yoklama ok'), 30000);
}, { timeout: 300000 });

after(async () => {
  await cleanup();
});

test('shortcut, question, Enter: the stub answers and the palette renders it', { timeout: 120000 }, async () => {
  await scenario(t, 'quick ask', async () => {
    const since = await stub.lastSeq();
    const mark = logMark(t);
    await showPalette(t);
    // Quote and backslash travel unchanged through the snippet (xdotool cannot type letters
    // outside the keymap here; deep links carry those).
    const question = 'Filo "durum" nedir \\ sorusu?';
    await typeInPalette(t, question);

    const req = await chatRequest(stub, since, question, 'the question at /api/chat');
    assert.equal(req.body.ui, '1');
    assert.equal(typeof req.body.session_id, 'string');
    assert.ok(req.body.session_id.length > 0);
    quickSession = req.body.session_id;

    const logged = await waitFor('the relayed answer in the log', () =>
      logSince(t, mark).split('\n').find((l) => l.includes('hızlı sor cevap: ')), 30000);
    assert.match(logSince(t, mark), new RegExp(`hızlı sor #\\d+: ${[...question].length} karakter`));
    assert.match(logged, /hızlı sor cevap: \{"id":\d+,"phase":"chat","project":null,"reply":"Mesajın alındı: \*\*Filo/);

    // The answer as the page shows it: markdown rendered, so no asterisks or backticks are left.
    const shown = await copyPaletteAnswer(t);
    assert.ok(shown.includes('Mesajın alındı: ' + question), 'answer shown: ' + shown);
    assert.ok(!shown.includes('**') && !shown.includes('`'), 'rendered, not raw: ' + shown);
    screenshot(t.env, `${t.root}/palette-answer.png`);
    // The page sizes its window to the card: 720 wide, as high as the answer needs.
    const size = windowGeometry(t.env, windowTitled(t.env, QUICK).id);
    assert.equal(size.width, 720);
    assert.ok(size.height >= 96 && size.height < 420, 'palette fitted to its answer: ' + JSON.stringify(size));
    assert.ok(mapped(t, QUICK), 'the palette stays open with its answer');
  });
});

test('Shift+Enter hands the question to the home page chat', { timeout: 120000 }, async () => {
  await scenario(t, 'hand-over', async () => {
    const since = await stub.lastSeq();
    await showPalette(t);
    const text = 'Sohbete aktarilan soru';
    await typeInPalette(t, text, 'shift+Return');
    await waitFor('palette hidden', () => hidden(t, QUICK));
    const req = await chatRequest(stub, since, text, 'the home form posted');
    // The home page's own session, not the palette's.
    assert.notEqual(req.body.session_id, quickSession);
    assert.equal(req.headers.referer, stub.url);
    assert.ok(mapped(t, MAIN), 'main in front');
  });
});

test('a second launch with tivli://quick?q=Merhaba&ask=1 fills the palette; Enter asks in the running app', { timeout: 120000 }, async () => {
  await scenario(t, 'deep link, second launch', async () => {
    const since = await stub.lastSeq();
    const mark = logMark(t);
    await secondLaunch(t, 'tivli://quick?q=Merhaba&ask=1');
    await waitFor('the link logged', () => logSince(t, mark).includes('derin bağlantı: tivli://quick?q=Merhaba&ask=1'));
    await waitFor('palette shown', () => mapped(t, QUICK));
    // The link only fills the field: the user asks with Enter.
    await waitFor('Merhaba in the palette field', () => {
      xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, QUICK).id);
      xdotool(t.env, 'key', '--clearmodifiers', 'ctrl+a', 'ctrl+c');
      return readClipboard(t) === 'Merhaba';
    }, 30000, 500);
    assert.deepEqual(await chatRequests(stub, since), [], 'the link did not ask by itself');
    xdotool(t.env, 'key', '--clearmodifiers', 'Return');
    const req = await chatRequest(stub, since, 'Merhaba', 'Merhaba at /api/chat');
    assert.equal(req.body.ui, '1');
    if (quickSession) assert.equal(req.body.session_id, quickSession, 'the palette keeps its session');
    await waitFor('the answer relayed', () => logSince(t, mark).includes('"reply":"Mesajın alındı: **Merhaba**'), 30000);
  });
});

test('tivli://settings opens the settings window; a notification while main is unfocused sets the badge', { timeout: 120000 }, async () => {
  await scenario(t, 'settings and badge', async () => {
    const mark = logMark(t);
    await secondLaunch(t, 'tivli://settings');
    await waitFor('settings window shown', () => mapped(t, SETTINGS), 30000);
    assert.ok(logSince(t, mark).includes('derin bağlantı: tivli://settings'));

    // The settings window takes the focus from main; the next poll counts the new item.
    xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, SETTINGS).id);
    const badge = logMark(t);
    await stub.control('POST', '/notify', { text: 'Proje teslim edildi', project: 'yapilacaklar' });
    await waitFor('rozet: Some(1)', () => logSince(t, badge).includes('rozet: Some(1)'), 40000);
    // Focus back on main clears it.
    xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, MAIN).id);
    await waitFor('rozet: None', () => logSince(t, badge).includes('rozet: None'), 20000);
  });
});

test('a fleet page sends a 5 MB and a deeply nested quick_reply: logged short, the app stays up', { timeout: 120000 }, async (ctx) => {
  await scenario(t, 'big replies', async () => {
    const page = `<!doctype html><meta charset="utf-8"><script>
(async () => {
  const S = window.__SHELL__;
  const settle = (p) => p.then(() => 'ok', (e) => 'hata: ' + String(e).slice(0, 200));
  const big = await settle(S.core.invoke('quick_reply', { payload: { id: 987654, reply: 'x'.repeat(5 * 1024 * 1024) } }));
  let deep = 0;
  for (let i = 0; i < 20000; i++) deep = [deep];
  const nested = await settle(S.core.invoke('quick_reply', { payload: deep }));
  await fetch('/api/health?big=' + encodeURIComponent(big) + '&nested=' + encodeURIComponent(nested));
})();
</script>`;
    await stub.control('POST', '/fault', { route: '/cockpit', mode: 'raw', raw: page, contentType: 'text/html; charset=utf-8', times: 1 });
    const since = await stub.lastSeq();
    const mark = logMark(t);
    await secondLaunch(t, 'tivli://cockpit');
    const done = await waitFor('the page done', async () =>
      (await stub.requests({ path: '/api/health', since })).find((r) => r.query.big), 60000);
    assert.equal(done.query.big, 'ok');
    ctx.diagnostic(`20,000-deep quick_reply: ${done.query.nested}`);
    const line = logSince(t, mark).split('\n').find((l) => l.includes('"id":987654'));
    assert.ok(line, 'the big reply logged');
    assert.equal([...line.slice(line.indexOf('hızlı sor cevap: ') + 'hızlı sor cevap: '.length)].length, 200);
    // Whatever became of the nested one, the application answers the next link.
    const home = logMark(t);
    await secondLaunch(t, 'tivli://open?path=/');
    await waitForHome(t, home);
    assert.ok(!t.app.exited, 'still running');
  });
});
