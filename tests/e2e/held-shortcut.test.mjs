// X11: a global shortcut held down for two seconds (the keyboard repeats it) acts once.
import {
  MAIN, QUICK, assert, desktop, hidden, launchApp, logMark, logSince, main, mapped, sleep, startStub, waitFor,
  readLog, waitForHome, writeSettings, xdotool,
} from './quick/lib.mjs';

main('held-shortcut', async () => {
  const t = await desktop();
  const stub = await startStub();
  writeSettings(t.env, { server_url: stub.url, fallback_local: false, auto_update: false });
  t.app = launchApp(t);
  await waitFor('main window mapped', () => mapped(t, MAIN), 60000);
  await waitForHome(t);
  await waitFor('shortcuts registered', () => readLog(t.env).includes('kısayol kayıtlı: CmdOrCtrl+Shift+Space'), 30000);

  // The action logs "hızlı sor paleti" each time it runs.
  const actions = (mark) => logSince(t, mark).split('\n').filter((l) => l.endsWith('hızlı sor paleti')).length;
  const mark = logMark(t);
  xdotool(t.env, 'keydown', 'ctrl+shift+space');
  await sleep(2000);
  xdotool(t.env, 'keyup', 'ctrl+shift+space');
  await waitFor('the palette opened', () => mapped(t, QUICK));
  await sleep(1000);
  assert(mapped(t, QUICK), 'the palette stays open: the hold acted once');
  assert(actions(mark) === 1, `the action ran ${actions(mark)} times`);

  // Released, the next press acts again.
  xdotool(t.env, 'key', '--clearmodifiers', 'ctrl+shift+space');
  await waitFor('the next press hid the palette', () => hidden(t, QUICK));
});
