// Saving the settings (Ctrl+S in the settings window) when it cannot succeed, and when the
// application dies in the middle:
// - the configuration directory read-only (the application runs without the capabilities that
//   let root ignore permission bits): no save, the file unchanged, no stray files; saving works
//   again once the directory is writable;
// - the file system full (a 64 KiB tmpfs over the configuration directory, in a mount namespace
//   of the application's own): the same;
// - SIGKILL while saves run back to back: settings.json is always whole (the old or the new
//   record) and the next start loads it.
import { execFileSync } from 'node:child_process';
import { chmodSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP, assert, assertEqual, configDir, desktop, launch, readLog, startDetached, windowTitled, writeSettings, xdotool,
} from '../e2e/lib/harness.mjs';
import { appOutput, LONG, run, skip, sleep, waitFor } from './lib.mjs';

const SETTINGS_TITLE = 'Tivli Ayarları';
const KILL_ROUNDS = LONG ? 25 : 3;
const INITIAL = { server_url: 'http://127.0.0.1:9/', fallback_local: false, auto_update: false };
const saves = (t) => (readLog(t.env).match(/ ayarlar kaydedildi: /g) || []).length;

async function openSettings(t) {
  const link = launch(t, ['tivli://settings']);
  assertEqual((await link.done).code, 0, 'deep-link launch');
  await waitFor('settings window mapped', () => windowTitled(t.env, SETTINGS_TITLE)?.mapped, 60000, 200);
  await waitFor('settings page ready', () => readLog(t.env).includes('web: ayarlar: hazır'), 60000, 200);
  // The page logs "hazır" before its get_settings call returns, and a save before that would
  // send the empty form: give the form time to fill.
  await sleep(3000);
}

async function pressSave(t, times = 1) {
  const id = windowTitled(t.env, SETTINGS_TITLE).id;
  xdotool(t.env, 'windowfocus', '--sync', id);
  for (let i = 0; i < times; i++) {
    xdotool(t.env, 'key', '--clearmodifiers', 'ctrl+s');
    await sleep(150);
  }
}

// The save must fail without any trace, then succeed once `restore` has run.
async function refusedThenSaved(t, name, read, list, restore) {
  const original = read();
  const before = saves(t);
  await pressSave(t, 3);
  await sleep(3000);
  assertEqual(saves(t), before, `${name}: nothing logged as saved`);
  assertEqual(read(), original, `${name}: settings.json unchanged`);
  assertEqual(list().filter((f) => f.startsWith('settings.json.')), [], `${name}: no temporary file left`);
  restore();
  await pressSave(t);
  await waitFor(`${name}: saved once possible again`, () => saves(t) > before, 20000, 200);
  const saved = JSON.parse(read());
  assertEqual(saved.server_url, INITIAL.server_url, `${name}: the record kept`);
  assertEqual(Object.keys(saved).length, 9, `${name}: the whole record written`);
}

async function readOnlyDirectory() {
  const t = await desktop({ notifications: false });
  writeSettings(t.env, INITIAL);
  const drop = '-dac_override,-dac_read_search,-fowner';
  const app = startDetached('setpriv', ['--inh-caps=' + drop, '--bounding-set=' + drop, '--', APP], t.env, 'tivli-desktop');
  try {
    await waitFor('main window mapped', () => windowTitled(t.env, 'Tivli')?.mapped, 90000, 200);
    const caps = readFileSync(`/proc/${app.child.pid}/status`, 'utf8').match(/CapEff:\s+(\w+)/)[1];
    assert((BigInt('0x' + caps) & 0b110n) === 0n, 'the application runs without DAC override: ' + caps);
    await openSettings(t);
    const dir = configDir(t.env);
    chmodSync(dir, 0o555);
    await refusedThenSaved(t, 'read-only directory', () => readFileSync(join(dir, 'settings.json'), 'utf8'),
      () => readdirSync(dir), () => chmodSync(dir, 0o755));
    assert(!app.exited, 'still running');
    process.kill(-app.child.pid, 'SIGTERM');
    await app.done;
  } catch (e) {
    e.output = appOutput(app, t);
    throw e;
  } finally {
    chmodSync(configDir(t.env), 0o755);
  }
}

async function fullDisk() {
  try {
    execFileSync('unshare', ['-m', 'sh', '-c', 'mount -t tmpfs -o size=4k probe /mnt'], { stdio: 'ignore' });
  } catch {
    console.log('full disk: skipped, no mount namespace with tmpfs here');
    return;
  }
  const t = await desktop({ notifications: false });
  const dir = configDir(t.env);
  writeSettings(t.env, INITIAL);
  const seed = join(t.root, 'seed.json');
  writeFileSync(seed, readFileSync(join(dir, 'settings.json')));
  const script = `mount -t tmpfs -o size=64k,mode=0755 tivli-full "$1" && cp "$2" "$1/settings.json" &&
    (dd if=/dev/zero of="$1/.filler" bs=1k 2>/dev/null || true) && exec "$3"`;
  const app = startDetached('unshare', ['-m', 'sh', '-c', script, 'sh', dir, seed, APP], t.env, 'tivli-desktop');
  const inside = (...cmd) => execFileSync('nsenter', ['-t', String(app.child.pid), '-m', '--', ...cmd], { encoding: 'utf8' });
  try {
    await waitFor('main window mapped', () => windowTitled(t.env, 'Tivli')?.mapped, 90000, 200);
    assert(inside('df', '--output=avail', dir).trim().endsWith('0'), 'the file system is full: ' + inside('df', dir));
    await openSettings(t);
    await refusedThenSaved(t, 'full disk', () => inside('cat', join(dir, 'settings.json')),
      () => inside('ls', '-A', dir).split('\n').filter(Boolean), () => inside('rm', join(dir, '.filler')));
    assert(!app.exited, 'still running');
    process.kill(-app.child.pid, 'SIGTERM');
    await app.done;
  } catch (e) {
    e.output = appOutput(app, t);
    throw e;
  }
}

async function killedWhileSaving() {
  const t = await desktop({ notifications: false });
  writeSettings(t.env, INITIAL);
  const file = join(configDir(t.env), 'settings.json');
  const stray = new Set();
  for (let round = 1; round <= KILL_ROUNDS; round++) {
    const app = launch(t);
    try {
      await waitFor('main window mapped', () => windowTitled(t.env, 'Tivli')?.mapped, 90000, 200);
      await openSettings(t);
      const id = windowTitled(t.env, SETTINGS_TITLE).id;
      xdotool(t.env, 'windowfocus', '--sync', id);
      const keys = startDetached('xdotool', ['key', '--clearmodifiers', '--delay', '2', '--repeat', '5000', 'ctrl+s'], t.env, 'xdotool');
      const before = saves(t);
      await waitFor('saves running', () => saves(t) >= before + 5, 30000, 20);
      await sleep(Math.floor(Math.random() * 400));
      process.kill(-app.child.pid, 'SIGKILL');
      await app.done;
      try {
        process.kill(-keys.child.pid, 'SIGKILL');
      } catch {}
      await keys.done;
    } catch (e) {
      e.output = appOutput(app, t);
      throw e;
    }
    const text = readFileSync(file, 'utf8');
    let parsed;
    try {
      parsed = JSON.parse(text);
    } catch {
      throw new Error(`round ${round}: settings.json torn: ${JSON.stringify(text)}`);
    }
    assertEqual(parsed.server_url, INITIAL.server_url, `round ${round}: record`);
    for (const f of readdirSync(configDir(t.env))) if (f.startsWith('settings.json.')) stray.add(f);
  }
  // The next start loads what the last save left.
  const logBefore = readLog(t.env).length;
  const app = launch(t);
  await waitFor('the start line', () => readLog(t.env).slice(logBefore).includes('sunucu=' + INITIAL.server_url), 60000);
  app.child.kill('SIGTERM');
  await app.done;
  console.log(JSON.stringify({ killRounds: KILL_ROUNDS, saves: saves(t), strayTemporaryFiles: stray.size }));
  // A save killed between creating its temporary file and renaming it leaves that file behind;
  // it holds no data anyone reads, so it is reported, not failed.
  if (stray.size) console.log('temporary files left by killed saves: ' + [...stray].join(' '));
}

run('settings-faults', LONG ? 3000000 : 540000, async () => {
  if (process.getuid() !== 0) skip('settings-faults', 'needs root for the mount namespace');
  await readOnlyDirectory();
  await fullDisk();
  await killedWhileSaving();
});
