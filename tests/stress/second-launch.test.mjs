// 200 launches of a second instance in a row (20 in the short run): each ends at once with
// status 0, one application process remains, and the main window comes forward whenever it was
// hidden. Run with the session bus and a tray host, and without a bus (the lock file and socket
// path), where main can only be minimized and must stay mapped throughout.
import { APP, assert, assertEqual, desktop, launch, readLog, windowTitled, writeSettings, xdotool } from '../e2e/lib/harness.mjs';
import { appOutput, LONG, processesOf, run, sleep, waitFor } from './lib.mjs';

const LAUNCHES = LONG ? 200 : 20;
const mapped = (t) => windowTitled(t.env, 'Tivli')?.mapped === true;
const hidden = (t) => windowTitled(t.env, 'Tivli')?.mapped === false;

// Hides main with the toggle shortcut, which needs main focused; only a tray host lets it hide.
async function hideMain(t) {
  xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, 'Tivli').id);
  await sleep(200);
  xdotool(t.env, 'key', '--clearmodifiers', 'ctrl+shift+e');
}

async function burst(bus) {
  const t = await desktop({ bus, notifications: false, tray: bus });
  writeSettings(t.env, { server_url: 'http://127.0.0.1:9/', fallback_local: false, auto_update: false });
  const app = launch(t);
  try {
    await waitFor('main window mapped', () => mapped(t), 90000, 200);
    await waitFor('shortcuts registered', () => readLog(t.env).includes('kısayol kayıtlı: CmdOrCtrl+Shift+E'), 20000);
    const times = [];
    for (let i = 1; i <= LAUNCHES; i++) {
      const hideFirst = bus && i % 10 === 1;
      if (hideFirst) {
        await hideMain(t);
        await waitFor('main hidden', () => hidden(t), 20000);
      }
      const started = Date.now();
      const second = launch(t);
      const { code, signal } = await second.done;
      times.push(Date.now() - started);
      assertEqual({ code, signal }, { code: 0, signal: null }, `launch ${i}: exit (${second.out.slice(-500)})`);
      if (hideFirst) await waitFor(`main brought forward by launch ${i}`, () => mapped(t), 20000);
      assert(!app.exited, `the first instance still runs after launch ${i}`);
      if (!bus) assert(mapped(t), `main still mapped after launch ${i}`);
    }
    await waitFor('one process left', () => processesOf(APP, t.root).length === 1, 20000);
    assertEqual(processesOf(APP, t.root), [app.child.pid], 'the remaining process is the first one');
    assert(mapped(t), 'main shown');
    times.sort((a, b) => a - b);
    console.log(JSON.stringify({ bus, launches: LAUNCHES, medianMs: times[times.length >> 1], maxMs: times.at(-1) }));
    app.child.kill('SIGTERM');
    assertEqual((await app.done).code, 0, 'exit status of the first instance');
  } catch (e) {
    e.output = appOutput(app, t);
    throw e;
  }
}

run('second-launch', LONG ? 3000000 : 500000, async () => {
  await burst(true);
  await burst(false);
  await sleep(100);
});
