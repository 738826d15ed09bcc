// Builds the Debian package, checks its control data and files, shows that the update archive
// holds the same application folder, installs the package with apt-get, and checks that the
// desktop now hands tivli: links to the application: `xdg-mime` names its entry and
// `xdg-open tivli://settings` reaches the running instance. The package is removed again at the
// end. Needs root and dpkg/apt; skipped (77) otherwise, and when the package is already installed.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readlinkSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const NAME = 'deb-install';
const BUILD = process.env.TIVLI_BUILD_DIR;
const SOURCE = process.env.TIVLI_SOURCE_DIR;
const PREFIX = '/opt/tivli-desktop';
const DEB = join(BUILD, 'tivli-desktop_0.3.0_amd64.deb');

function skip(why) {
  console.log(`${NAME}: skipped: ${why}`);
  process.exit(77);
}
const has = (cmd) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;
if (process.getuid() !== 0) skip('needs root');
for (const cmd of ['dpkg', 'dpkg-deb', 'apt-get', 'cpack', 'xdg-mime', 'xdg-open', 'minisign']) {
  if (!has(cmd)) skip(`${cmd} is missing`);
}
if (spawnSync('dpkg-query', ['-W', '-f=${Status}', 'tivli-desktop'], { encoding: 'utf8' }).stdout.includes('installed')) {
  skip('tivli-desktop is installed on this machine already; leaving it alone');
}

// The harness reads the application path when it is loaded: the installed one.
process.env.TIVLI_APP = PREFIX + '/bin/tivli-desktop';
const { assert, assertEqual, desktop, readLog, waitFor, windowTitled, launch } = await import('../../tests/e2e/lib/harness.mjs');
const { run } = await import('../../tests/stress/lib.mjs');

const sh = (cmd, args, opts = {}) => execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...opts });

function debFiles() {
  // "lrwxrwxrwx root/root 0 2026-01-01 00:00 ./usr/bin/tivli-desktop -> /opt/..."
  return sh('dpkg-deb', ['-c', DEB]).split('\n').filter(Boolean).map((l) => {
    const m = l.match(/^(\S)\S* \S+ +\d+ \S+ \S+ \.(\/.*?)(?: -> (.*))?$/);
    return { type: m[1], path: m[2].replace(/\/$/, ''), target: m[3] };
  });
}

await run(NAME, 1800000, async () => {
  // --- the package ---
  rmSync(DEB, { force: true });
  sh('cpack', ['-G', 'DEB'], { cwd: BUILD, timeout: 900000 });
  assert(existsSync(DEB), 'cpack wrote ' + DEB);
  const field = (f) => sh('dpkg-deb', ['-f', DEB, f]).trim();
  assertEqual([field('Package'), field('Version'), field('Architecture')], ['tivli-desktop', '0.3.0', 'amd64'], 'control');
  const depends = field('Depends');
  for (const dep of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libayatana-appindicator3-1', 'libkeybinder-3.0-0', 'libnotify4',
    'libsodium23', 'libsoup-3.0-0', 'libarchive13', 'libidn2-0', 'libbrotli1', 'fonts-symbola', 'desktop-file-utils',
    'glib-networking']) {
    assert(depends.includes(dep), `Depends names ${dep}: ${depends}`);
  }
  const recommends = field('Recommends');
  for (const dep of ['hunspell-tr', 'hunspell-en-us']) assert(recommends.includes(dep), `Recommends names ${dep}: ${recommends}`);
  const files = debFiles();
  const byPath = new Map(files.map((f) => [f.path, f]));
  assertEqual(byPath.get(PREFIX + '/bin/tivli-desktop')?.type, '-', 'the binary in the application folder');
  assertEqual(byPath.get('/usr/bin/tivli-desktop')?.target, PREFIX + '/bin/tivli-desktop', '/usr/bin link');
  assertEqual(byPath.get('/usr/share/applications/dev.tivli.desktop.desktop')?.target,
    PREFIX + '/share/applications/dev.tivli.desktop.desktop', 'desktop entry link');
  assertEqual(byPath.get('/usr/share/metainfo/dev.tivli.desktop.metainfo.xml')?.target,
    PREFIX + '/share/metainfo/dev.tivli.desktop.metainfo.xml', 'AppStream metadata link');
  for (const size of ['32x32', '128x128', '256x256']) {
    assert(byPath.has(`/usr/share/icons/hicolor/${size}/apps/dev.tivli.desktop.png`), `icon ${size}`);
  }
  const control = sh('dpkg-deb', ['-I', DEB]);
  assert(/ postinst/.test(control) && / postrm/.test(control), 'maintainer scripts: ' + control);

  // --- the update archive is the same application folder ---
  const work = mkdtempSync(join(tmpdir(), 'tivli-deb-'));
  try {
    const stage = join(work, 'stage');
    sh('cmake', ['--install', BUILD, '--prefix', stage, '--strip']);
    sh('minisign', ['-G', '-W', '-p', join(work, 'k.pub'), '-s', join(work, 'k.key')]);
    const out = sh(join(SOURCE, 'tools/release/make-release.sh'), ['--app-dir', stage, '--version', '0.3.0',
      '--base-url', 'https://updates.tivli.example/updates/', '--secret-key', join(work, 'k.key'),
      '--public-key', join(work, 'k.pub'), '--out', join(work, 'out')]);
    const archive = out.split('\n')[0];
    const inArchive = sh('tar', ['-tzf', archive]).split('\n').filter((p) => p && !p.endsWith('/'))
      .map((p) => p.replace(/^\.\//, '')).sort();
    const inDeb = files.filter((f) => f.type !== 'd' && f.path.startsWith(PREFIX + '/'))
      .map((f) => f.path.slice(PREFIX.length + 1)).sort();
    assertEqual(inArchive, inDeb, 'update archive and package hold the same application folder');
    console.log(`application folder: ${inDeb.length} files, identical in the package and ${archive}`);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }

  // --- installed ---
  const apt = (args) => sh('apt-get', args, { env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' }, timeout: 600000 });
  // Whatever happens from here on (a failed check, the time limit), the package goes again.
  let installed = false;
  process.on('exit', () => {
    if (installed) spawnSync('apt-get', ['remove', '-y', 'tivli-desktop'], { stdio: 'ignore', env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' } });
  });
  // Everything the package needs must be here already: this test downloads nothing.
  const plan = apt(['install', '-s', DEB]).split('\n').filter((l) => l.startsWith('Inst '));
  assertEqual(plan.map((l) => l.split(' ')[1]), ['tivli-desktop'], 'apt-get would install only the package');
  try {
    installed = true;
    apt(['install', '-y', DEB]);
    assertEqual(readlinkSync('/usr/bin/tivli-desktop'), PREFIX + '/bin/tivli-desktop', 'installed link');
    // The built-in updater leaves a package's folder to the package manager.
    const marker = readFileSync(PREFIX + '/share/tivli-desktop/installation', 'utf8');
    assert(/\nid dev\.tivli\.desktop\n/.test(marker) && /\nkind deb\n/.test(marker), 'installation marker: ' + marker);
    const t = await desktop({ notifications: false });
    assertEqual(sh('xdg-mime', ['query', 'default', 'x-scheme-handler/tivli'], { env: t.env }).trim(),
      'dev.tivli.desktop.desktop', 'xdg-mime names the handler of tivli:');

    const app = launch(t);
    await waitFor('main window mapped', () => windowTitled(t.env, 'Tivli')?.mapped, 90000, 200);
    sh('xdg-open', ['tivli://settings'], { env: t.env, timeout: 60000 });
    await waitFor('the link handed to the running application', () => readLog(t.env).includes('derin bağlantı: tivli://settings'), 30000);
    await waitFor('settings window shown', () => windowTitled(t.env, 'Tivli Ayarları')?.mapped, 30000);
    app.child.kill('SIGTERM');
    await app.done;
  } finally {
    if (spawnSync('dpkg-query', ['-W', '-f=${Status}', 'tivli-desktop'], { encoding: 'utf8' }).stdout.includes('installed')) {
      apt(['remove', '-y', 'tivli-desktop']);
    }
    // No configuration files, but dpkg keeps a record of a removed package with maintainer scripts.
    spawnSync('dpkg', ['--purge', 'tivli-desktop'], { stdio: 'ignore' });
    installed = false;
  }
  assert(!existsSync('/usr/bin/tivli-desktop') && !existsSync(PREFIX + '/bin/tivli-desktop'), 'removed');
  const after = spawnSync('xdg-mime', ['query', 'default', 'x-scheme-handler/tivli'], { encoding: 'utf8' }).stdout.trim();
  assertEqual(after, '', 'no tivli: handler after removal');
});
