// Main's size on a screen smaller than the one it was made for (this one: 1400x1000, no window
// manager). A size saved on a larger monitor, or written by hand, shrinks to the screen with room
// for a frame; a saved size that fits stays as the user made it. With the default settings (the
// cloud server, updates on) in network and mount namespaces of its own with loopback only, where
// no name resolves: the splash stays, which is all these checks need.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  assertEqual, configDir, desktop, isolateNetwork, launch, main, offlineNames, waitFor, windowGeometry, windowTitled,
} from './lib/harness.mjs';

await isolateNetwork();

const MAIN = 'Tivli';
const FITTED = { width: 1400 - 32, height: 1000 - 64 };

const cases = [
  ['saved on a larger monitor', { width: 2560, height: 1440, x: 0, y: 0 }, FITTED],
  ['written by hand, no position', { width: 30000, height: 30000 }, FITTED],
  ['wider than the screen only', { width: 1900, height: 700, x: 10, y: 10 }, { width: FITTED.width, height: 700 }],
  ['fits: kept', { width: 1000, height: 700, x: 50, y: 40 }, { width: 1000, height: 700 }],
  ['fits the screen, if not with a frame: kept', { width: 1400, height: 1000, x: 0, y: 0 },
    { width: 1400, height: 1000 }],
];

main('window-size', async () => {
  offlineNames();
  const t = await desktop();
  for (const [what, saved, expected] of cases) {
    mkdirSync(configDir(t.env), { recursive: true });
    writeFileSync(join(configDir(t.env), '.window-state.json'),
      JSON.stringify({ main: { ...saved, maximized: false, visible: true, decorations: true, fullscreen: false } }));
    const app = launch(t);
    await waitFor(`${what}: main mapped`, () => windowTitled(t.env, MAIN)?.mapped === true, 30000);
    const got = windowGeometry(t.env, windowTitled(t.env, MAIN).id);
    app.child.kill('SIGTERM');
    await app.done;
    assertEqual(JSON.stringify(got), JSON.stringify(expected), what);
  }
});
