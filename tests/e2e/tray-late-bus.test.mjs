// The indicator library's own bus connection arriving after the tray watcher's name has been
// seen (a race it loses now and then on a loaded machine, and then never registers the item):
// the application notices that the item is not registered and makes the indicator anew. The
// item then registers, its title, Activate and menu work, and the application quits from it.
import {
  assert, desktop, launch, main, readLog, sleep, trayCall, trayMenuAction, trayProperty, waitFor, windowTitled, writeSettings,
  xdotool,
} from './lib/harness.mjs';

const LATE_BUS = process.env.TIVLI_LATE_BUS;
const MAIN = 'Tivli';

main('tray-late-bus', async () => {
  assert(LATE_BUS, 'TIVLI_LATE_BUS must name the late-bus library');
  const t = await desktop({ tray: true });
  writeSettings(t.env, { server_url: 'http://127.0.0.1:9/', fallback_local: false, auto_update: false });
  const app = launch(t, [], { LD_PRELOAD: LATE_BUS });
  await waitFor('main window mapped', () => windowTitled(t.env, MAIN)?.mapped, 30000);
  // The fault itself: the library's watcher proxy was asked for with no connection.
  await waitFor('the library losing the race', () => app.out.includes("G_IS_DBUS_CONNECTION (connection)"), 10000);
  await waitFor('tray item registered', () => /item \S+ \S+/.test(t.watcher.out), 15000);
  assert(readLog(t.env).includes('tepsi: simge kaydedilemedi, yeniden oluşturuluyor'), 'the rebuild logged');
  console.log('tray item title: ' + trayProperty(t, 'Title'));
  assert(trayProperty(t, 'Title').includes('Tivli'), 'the rebuilt item has its title');
  xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, MAIN).id);
  await sleep(200);
  trayCall(t, 'Activate', '0', '0');
  await waitFor('main hidden by Activate', () => windowTitled(t.env, MAIN)?.mapped === false);
  trayCall(t, 'Activate', '0', '0');
  await waitFor('main shown by Activate', () => windowTitled(t.env, MAIN)?.mapped === true);
  trayMenuAction(t, 'Çıkış')();
  const end = await Promise.race([app.done, new Promise((r) => setTimeout(() => r(null), 10000))]);
  assert(end && end.code === 0, 'quit from the rebuilt tray menu: ' + JSON.stringify(end));
});
