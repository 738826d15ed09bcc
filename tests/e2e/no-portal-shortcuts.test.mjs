// A Wayland session whose desktop portal has no GlobalShortcuts interface (GNOME before 48): no
// shortcut is said to work; each one's registration error names why, and the settings page
// explains that this desktop offers none (and how to bind the actions instead).
import { join } from 'node:path';
import {
  MAIN, SETTINGS, assert, desktop, launchApp, main, mapped, readLog, startDetached, startStub, waitFor,
  writeSettings,
} from './quick/lib.mjs';

const PORTAL = process.env.TIVLI_TEST_PORTAL;
const WAYLAND = { XDG_SESSION_TYPE: 'wayland' };

main('no-portal-shortcuts', async () => {
  const t = await desktop();
  const stub = await startStub();
  const portal = startDetached(PORTAL, ['--no-global-shortcuts', '--log', join(t.root, 'portal.log')], t.env,
    'test-portal');
  await waitFor('the test portal', () => portal.out.includes('ready'), 10000);
  writeSettings(t.env, { server_url: stub.url, fallback_local: false, auto_update: false });
  t.app = launchApp(t, [], WAYLAND);
  await waitFor('main window mapped', () => mapped(t, MAIN), 60000);

  const failed = (text) => readLog(t.env).includes(`kısayol KAYIT HATASI ${text}: bu Wayland masaüstü uygulamalara genel kısayol sunmuyor`);
  await waitFor('each shortcut failed with the reason', () =>
    ['CmdOrCtrl+Shift+E', 'CmdOrCtrl+Shift+Space', 'CmdOrCtrl+Shift+S'].every(failed), 30000);
  assert(!readLog(t.env).includes('kısayol kayıtlı'), 'no shortcut said to work');
  assert(!portal.out.includes('"bind"'), 'nothing bound');

  const handed = launchApp(t, ['--settings'], WAYLAND);
  await waitFor('the second launch handed over', () => handed.exited, 30000);
  await waitFor('the settings window opened', () => mapped(t, SETTINGS), 30000);
  await waitFor('the settings page explains', () => readLog(t.env).includes('genel kısayol yok: bu Wayland masaüstü'), 30000);
});
