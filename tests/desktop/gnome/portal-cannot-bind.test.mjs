// GNOME with another desktop's portal backend installed: the portal offers GlobalShortcuts
// through it ("Falling back to kde.portal"), yet no shortcut session opens (response 2). For the
// user that is no portal at all: --doctor, the log and the settings page say so in the same words
// as on a stock GNOME, with the same offer of GNOME's own shortcuts.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import {
  APP, MAIN, SETTINGS, assert, focusedTitle, gnomeSession, installDesktopEntry, launchApp, launchFromShell, log, main,
  startStub, waitFor,
  isolateNetwork,
} from './lib/session.mjs';

await isolateNetwork();

if (!existsSync('/usr/share/xdg-desktop-portal/portals/kde.portal')) {
  console.log('the KDE portal backend is not installed: skipped');
  process.exit(77);
}

main('gnome-portal-cannot-bind', async () => {
  const t = await gnomeSession({ portals: ['gnome', 'gtk', 'kde'], mediaKeys: false });
  await startStub();
  installDesktopEntry(t);

  const doctor = execFileSync(APP, ['--doctor'], { env: t.env, encoding: 'utf8' });
  const line = doctor.split('\n').find((l) => l.startsWith('genel kısayollar: ')) ?? '';
  assert(line.startsWith('genel kısayollar: yok: Wayland oturumu, portal GlobalShortcuts sunuyor ama kısayol bağlayamıyor'),
    '--doctor: ' + line);
  assert(line.includes('--quick-ask | --screenshot | --toggle'), '--doctor names the actions to bind: ' + line);

  t.app = launchApp(t);
  await waitFor('the main window in front', async () => (await focusedTitle(t)) === MAIN, 90000, 250);
  const refused = 'kısayol KAYIT HATASI CmdOrCtrl+Shift+Space: bu Wayland masaüstü uygulamalara genel kısayol ' +
    'sunmuyor (masaüstü portalı kısayolları bağlayamadı';
  await waitFor('the shortcuts refused as by a desktop without them', () => log(t).includes(refused), 60000, 250);

  await launchFromShell(t, 'settings');
  await waitFor('the settings window', async () => (await focusedTitle(t)) === SETTINGS, 60000, 250);
  await waitFor('the settings page offers GNOME\'s shortcuts', () =>
    log(t).includes('ayarlar: genel kısayol yok: bu Wayland masaüstü uygulamalara genel kısayol sunmuyor (masaüstü portalı'),
  30000, 250);
});
