// `cmake --install` into a user's home: binary, icons and desktop entry in place, the entry
// declares the tivli: scheme with the real path, and the scheme opens with it for that user.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { assert, assertEqual, main, tempEnv } from './lib/harness.mjs';

main('install', async () => {
  const t = tempEnv();
  const prefix = join(t.env.HOME, '.local');
  const env = { ...t.env, XDG_DATA_HOME: join(prefix, 'share') };
  execFileSync('cmake', ['--install', process.env.TIVLI_BUILD_DIR, '--prefix', prefix], { env, stdio: 'pipe' });
  for (const f of ['bin/tivli-desktop', 'share/icons/hicolor/32x32/apps/tivli-desktop.png',
    'share/icons/hicolor/128x128/apps/tivli-desktop.png', 'share/icons/hicolor/256x256/apps/tivli-desktop.png'])
    assert(existsSync(join(prefix, f)), 'installed: ' + f);
  const entry = readFileSync(join(prefix, 'share/applications/tivli-desktop.desktop'), 'utf8');
  assert(entry.includes('MimeType=x-scheme-handler/tivli;'), 'scheme declared');
  assert(entry.includes(`Exec=${prefix}/bin/tivli-desktop %U`), 'Exec names the installed binary: ' + entry);
  const handler = execFileSync('xdg-mime', ['query', 'default', 'x-scheme-handler/tivli'], { env, encoding: 'utf8' }).trim();
  assertEqual(handler, 'tivli-desktop.desktop', 'tivli: handler for the user');
});
