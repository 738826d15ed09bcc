// The command line: --version and --help answer without any display or bus; --quick-ask,
// --settings and --toggle from a later launch reach the running instance (and a launch of actions
// alone leaves a hidden main window hidden); --doctor names each facility of the test desktop.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP, assert, assertEqual, closeWindow, desktop, launch, main, pageServer, readLog, tempEnv, waitFor, windowTitled,
  writeSettings,
} from './lib/harness.mjs';

const MAIN = 'Tivli';
const PALETTE = 'Tivli — Hızlı Sor';
const SETTINGS = 'Tivli Ayarları';
const mapped = (t, title) => windowTitled(t.env, title)?.mapped === true;

function runApp(args, env) {
  const r = spawnSync(APP, args, { env, encoding: 'utf8', timeout: 30000 });
  if (r.error) throw r.error;
  return r;
}

async function handOver(t, args) {
  const again = launch(t, args);
  const { code } = await again.done;
  assertEqual(code, 0, `${args.join(' ')} exit status (output: ${again.out})`);
}

main('cli', async () => {
  // --- without a display, a bus or a settings folder ---
  const bare = tempEnv();
  const env = { ...bare.env, DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + join(bare.root, 'no-bus') };
  assert(!env.DISPLAY && !env.WAYLAND_DISPLAY, 'no display');
  const version = runApp(['--version'], env);
  assertEqual(version.status, 0, '--version exit status: ' + version.stderr);
  assert(/^Tivli Desktop \d+\.\d+\.\d+\n$/.test(version.stdout), '--version prints the version: ' + version.stdout);
  const help = runApp(['--help'], env);
  assertEqual(help.status, 0, '--help exit status: ' + help.stderr);
  for (const o of ['--quick-ask', '--screenshot', '--toggle', '--settings', '--doctor', '--version'])
    assert(help.stdout.includes(o), `--help names ${o}`);
  const wrong = runApp(['--quick-asc'], env);
  assertEqual(wrong.status, 2, 'an unknown option exits 2');
  assert(wrong.stderr.includes('--quick-asc'), 'and names the option');

  // --- actions handed to a running instance ---
  const t = await desktop({ tray: true });
  const server = await pageServer(0, { '/': '<!doctype html><meta charset="utf-8"><title>Sunucu</title>' });
  writeSettings(t.env, { server_url: `http://127.0.0.1:${server.port}/`, fallback_local: false, auto_update: false });
  const app = launch(t);
  await waitFor('main window mapped', () => mapped(t, MAIN));

  await handOver(t, ['--quick-ask']);
  await waitFor('the palette opened', () => mapped(t, PALETTE));
  assert(readLog(t.env).includes('komut satırı eylemi: quick-ask'), 'the action arrived as an action');
  assert(!readLog(t.env).includes('derin bağlantı: '), 'not as a link');

  closeWindow(t.env, windowTitled(t.env, MAIN).id);
  await waitFor('main hidden', () => windowTitled(t.env, MAIN)?.mapped === false);
  await handOver(t, ['--settings']);
  await waitFor('the settings window opened', () => mapped(t, SETTINGS));
  assert(!mapped(t, MAIN), 'an action alone does not bring the main window back');
  await handOver(t, ['--toggle']);
  await waitFor('--toggle showed the hidden main window', () => mapped(t, MAIN));
  assert(!app.exited, 'the first instance still runs');

  // --- the report of this desktop: X11, the tests' tray watcher and notification daemon ---
  mkdirSync(join(t.env.XDG_DATA_HOME, 'applications'), { recursive: true });
  writeFileSync(join(t.env.XDG_DATA_HOME, 'applications', 'dev.tivli.desktop.desktop'),
    `[Desktop Entry]\nType=Application\nName=Tivli Desktop\nExec=${APP} %U\nMimeType=x-scheme-handler/tivli;\n`);
  writeFileSync(join(t.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/tivli=dev.tivli.desktop.desktop\n');
  mkdirSync(join(t.env.XDG_CONFIG_HOME, 'autostart'), { recursive: true });
  const autostart = join(t.env.XDG_CONFIG_HOME, 'autostart', 'dev.tivli.desktop.desktop');
  writeFileSync(autostart, `[Desktop Entry]\nType=Application\nName=Tivli Desktop\nExec=${APP}\n`);

  const doctor = runApp(['--doctor'], t.env);
  assertEqual(doctor.status, 0, '--doctor exit status: ' + doctor.stderr);
  const lines = doctor.stdout.trimEnd().split('\n');
  const line = (label) => lines.find((l) => l.startsWith(label)) ?? `(no "${label}" line in:\n${doctor.stdout})`;
  assert(line('oturum: ').includes(`DISPLAY=${t.env.DISPLAY}`), line('oturum: '));
  assertEqual(line('genel kısayollar: '), `genel kısayollar: X11 tuş yakalama (DISPLAY=${t.env.DISPLAY})`, 'shortcuts');
  assert(/^ekran görüntüsü: araç import \(/.test(line('ekran görüntüsü: ')), line('ekran görüntüsü: '));
  assertEqual(line('tepsi: '), 'tepsi: var (StatusNotifierItem sunucusu kayıtlı)', 'tray host');
  assert(/^bildirim sunucusu: dunst /.test(line('bildirim sunucusu: ')), line('bildirim sunucusu: '));
  assertEqual(line('tivli: bağlantıları: '), 'tivli: bağlantıları: bu uygulamaya gelir (dev.tivli.desktop.desktop)',
    'link handler');
  assertEqual(line('oturum açılışında başlat: '), `oturum açılışında başlat: açık (${autostart})`, 'start at login');
  assert(line('güncelleme: ').startsWith('güncelleme: güncellenemez: '), 'a build tree: ' + line('güncelleme: '));
  assertEqual(line('ayarlar: '), `ayarlar: ${join(t.env.XDG_CONFIG_HOME, 'dev.tivli.desktop', 'settings.json')}`, 'settings');
  assertEqual(line('günlük: '), `günlük: ${join(t.env.XDG_STATE_HOME, 'dev.tivli.desktop', 'tivli.log')}`, 'log');
  assert(line('veri: ').startsWith(`veri: ${join(t.env.XDG_STATE_HOME, 'dev.tivli.desktop')}`), line('veri: '));
  await server.close();
});
