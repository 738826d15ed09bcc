// The indicator library's own bus connection arriving after the tray watcher's name has been
// seen (a race it loses now and then on a loaded machine, and then never registers the item):
// the application notices that the item is not registered and makes the indicator anew. The
// item then registers, its title, Activate and menu work, and the application quits from it.
// With the default settings (updates on, the cloud server), in a network of the test's own with
// loopback only, where the cloud server's name resolves nowhere and the local fleet answers.
import {
  assert, desktop, fleetPageServer, isolateNetwork, launch, main, offlineNames, readLog, sleep, trayCall, trayMenuAction,
  trayProperty, waitFor, windowTitled, xdotool,
} from './lib/harness.mjs';

await isolateNetwork();

const LATE_BUS = process.env.TIVLI_LATE_BUS;
const MAIN = 'Tivli';

main('tray-late-bus', async () => {
  assert(LATE_BUS, 'TIVLI_LATE_BUS must name the late-bus library');
  offlineNames();
  const pages = await fleetPageServer(() => ({ '/': '<!doctype html><title>Filo</title><h1>Filo</h1>' }));
  const t = await desktop({ tray: true });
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
  await pages.close();
});
