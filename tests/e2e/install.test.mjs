// `cmake --install` into a user's home: binary, icons, desktop entry and AppStream metadata in
// place under the application id, both valid for the desktop's own validators; the entry declares
// the tivli: scheme and its actions with the real path, and the scheme opens with it for that user.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { assert, assertEqual, main, tempEnv } from './lib/harness.mjs';

const ID = 'dev.tivli.desktop';

function validate(cmd, args, env) {
  const r = spawnSync(cmd, args, { env, encoding: 'utf8' });
  if (r.error) throw new Error(`${cmd} not installed (scripts/install-deps installs it): ${r.error.message}`);
  assertEqual(r.status, 0, `${cmd} ${args.join(' ')} passes:\n${r.stdout}${r.stderr}`);
  return r.stdout + r.stderr;
}

// desktop-file-validate before 0.27 (Debian 12) knows the entry format up to 1.4 only, so it
// rejects Version=1.5 and 1.5's SingleMainWindow key; those two are the only errors forgiven, and
// only when it says it does not know 1.5.
function validateEntry(file, env) {
  const r = spawnSync('desktop-file-validate', [file], { env, encoding: 'utf8' });
  if (r.error) throw new Error(`desktop-file-validate not installed (scripts/install-deps installs it): ${r.error.message}`);
  const out = r.stdout + r.stderr;
  const old = /value "1\.5" for key "Version" in group "Desktop Entry" is not a known version/.test(out);
  const errors = out.split('\n').filter((l) => / error: /.test(l)).filter((l) =>
    !(old && (/value "1\.5" for key "Version"/.test(l) || /file contains key "SingleMainWindow"/.test(l))));
  assertEqual(errors, [], `desktop-file-validate ${file}:\n${out}`);
  assert(!/ (warning|hint): /.test(out), 'no warnings or hints either:\n' + out);
}

async function installInto(prefix, env) {
  execFileSync('cmake', ['--install', process.env.TIVLI_BUILD_DIR, '--prefix', prefix], { env, stdio: 'pipe' });
}

main('install', async () => {
  const t = tempEnv();
  const prefix = join(t.env.HOME, '.local');
  const env = { ...t.env, XDG_DATA_HOME: join(prefix, 'share') };
  await installInto(prefix, env);
  for (const f of ['bin/tivli-desktop', `share/icons/hicolor/32x32/apps/${ID}.png`,
    `share/icons/hicolor/128x128/apps/${ID}.png`, `share/icons/hicolor/256x256/apps/${ID}.png`,
    `share/metainfo/${ID}.metainfo.xml`])
    assert(existsSync(join(prefix, f)), 'installed: ' + f);
  const entryFile = join(prefix, `share/applications/${ID}.desktop`);
  const entry = readFileSync(entryFile, 'utf8');
  assert(entry.includes('MimeType=x-scheme-handler/tivli;'), 'scheme declared');
  assert(entry.includes(`Exec=${prefix}/bin/tivli-desktop %U`), 'Exec names the installed binary: ' + entry);
  assert(entry.includes(`TryExec=${prefix}/bin/tivli-desktop\n`), 'TryExec names the installed binary');
  for (const line of [`Icon=${ID}`, `StartupWMClass=${ID}`, 'SingleMainWindow=true', 'X-GNOME-UsesNotifications=true',
    'Actions=quick-ask;screenshot;toggle;settings;'])
    assert(entry.includes(line + '\n'), `entry has ${line}`);
  for (const action of ['quick-ask', 'screenshot', 'toggle', 'settings'])
    assert(entry.includes(`[Desktop Action ${action}]\nName=`) && entry.includes(`Exec=${prefix}/bin/tivli-desktop --${action}\n`),
      `action ${action} runs the installed binary with --${action}`);
  assert(/^Keywords=.+;$/m.test(entry), 'keywords');
  assert(!existsSync(join(prefix, 'share/applications/tivli-desktop.desktop')), 'no entry under the old name');

  validateEntry(entryFile, env);
  validate('appstreamcli', ['validate', '--no-net', '--pedantic', join(prefix, `share/metainfo/${ID}.metainfo.xml`)], env);
  const meta = readFileSync(join(prefix, `share/metainfo/${ID}.metainfo.xml`), 'utf8');
  assert(meta.includes(`<launchable type="desktop-id">${ID}.desktop</launchable>`), 'launchable names the entry');
  const version = JSON.parse(readFileSync(join(process.env.TIVLI_SOURCE_DIR, 'config/manifest.json'), 'utf8')).version;
  assert(meta.includes(`<release version="${version}"`), 'release of the project version');

  const handler = execFileSync('xdg-mime', ['query', 'default', 'x-scheme-handler/tivli'], { env, encoding: 'utf8' }).trim();
  assertEqual(handler, `${ID}.desktop`, 'tivli: handler for the user');

  // A prefix with a space: Exec quotes the path so the desktop splits it right, still valid.
  const spaced = join(t.root, 'my apps');
  await installInto(spaced, env);
  const spacedFile = join(spaced, `share/applications/${ID}.desktop`);
  const spacedEntry = readFileSync(spacedFile, 'utf8');
  assert(spacedEntry.includes(`Exec="${spaced}/bin/tivli-desktop" %U\n`), 'quoted Exec: ' + spacedEntry);
  assert(spacedEntry.includes(`Exec="${spaced}/bin/tivli-desktop" --quick-ask\n`), 'quoted action Exec');
  validateEntry(spacedFile, env);
});
