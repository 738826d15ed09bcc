// Downloads from a fleet page: each asks where to save before anything is written; a cancelled
// one writes nothing anywhere, a chosen one lands exactly where the user said and is announced.
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  assert, assertEqual, desktop, fleetPageServer, launch, main, readLog, sleep, waitFor, windowTitled, writeSettings,
  xdotool,
} from './lib/harness.mjs';

const CHOOSER = 'İndirilen dosyayı kaydet';
const CONTENT = 'rapor içeriği\n';

// Every load of / starts a download of /rapor.txt by itself, as a hostile page could.
const home = `<!doctype html><meta charset="utf-8"><title>Filo</title><h1>Filo</h1>
<script>
addEventListener('load', () => {
  const a = document.createElement('a');
  a.href = '/rapor.txt';
  a.download = 'rapor.txt';
  document.body.appendChild(a);
  a.click();
});
</script>`;

// Every file under `dir` whose name mentions the download (WebKit's partial files included).
function traces(dir) {
  const out = [];
  const walk = (d) => {
    let names = [];
    try {
      names = readdirSync(d);
    } catch {
      return;
    }
    for (const n of names) {
      const p = join(d, n);
      let st;
      try {
        st = statSync(p);
      } catch {
        continue;
      }
      if (st.isDirectory()) walk(p);
      else if (n.includes('rapor') || n.includes('kayit') || n.endsWith('.wkdownload')) out.push(p);
    }
  };
  walk(dir);
  return out;
}

main('downloads', async () => {
  const server = await fleetPageServer(() => ({ '/': home, '/rapor.txt': CONTENT }));
  const t = await desktop();
  // A Downloads folder the desktop names, where an unhandled download would go.
  const downloads = join(t.dirs.HOME, 'Downloads');
  mkdirSync(downloads, { recursive: true });
  mkdirSync(t.dirs.XDG_CONFIG_HOME, { recursive: true });
  writeSettings(t.env, { server_url: `http://127.0.0.1:${server.port}/`, fallback_local: false, auto_update: false });
  const app = launch(t);

  // First download: the chooser asks; nothing is written while it is open, nor after a cancel.
  await waitFor('the save chooser', () => windowTitled(t.env, CHOOSER)?.mapped, 60000);
  assert(readLog(t.env).includes('indirme: kayıt yeri soruluyor: rapor.txt'), 'the chooser offers the suggested name');
  await sleep(1000);
  assertEqual(traces(t.root), [], 'nothing written before a choice');
  xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, CHOOSER).id);
  xdotool(t.env, 'key', '--clearmodifiers', 'Escape');
  await waitFor('the cancel logged', () => readLog(t.env).includes('indirme iptal edildi: rapor.txt'), 20000);
  await waitFor('the chooser gone', () => !windowTitled(t.env, CHOOSER)?.mapped, 20000);
  await sleep(1000);
  assertEqual(traces(t.root), [], 'nothing written after a cancel');
  assert(!readLog(t.env).includes('İndirme tamamlandı'), 'a cancelled download is not announced as done');

  // Second download (the page loaded again): saved where the user types, and announced.
  const target = join(t.root, 'secilen', 'kayit.txt');
  mkdirSync(join(t.root, 'secilen'));
  const since = readLog(t.env).length;
  launch(t, ['tivli://open?path=/']);
  await waitFor('the chooser again', () => windowTitled(t.env, CHOOSER)?.mapped && readLog(t.env).slice(since).includes('kayıt yeri soruluyor'), 60000);
  const id = windowTitled(t.env, CHOOSER).id;
  let typed = false;
  for (let attempt = 0; attempt < 4 && !typed; attempt++) {
    xdotool(t.env, 'windowfocus', '--sync', id);
    await sleep(300);
    xdotool(t.env, 'key', '--clearmodifiers', 'ctrl+a');
    xdotool(t.env, 'type', '--clearmodifiers', '--delay', '15', target);
    await sleep(300);
    xdotool(t.env, 'key', '--clearmodifiers', 'Return');
    typed = await waitFor('the chooser closed', () => !windowTitled(t.env, CHOOSER)?.mapped, 5000).catch(() => false);
  }
  assert(typed, 'the chooser took the typed path');
  await waitFor('the download done', () => readLog(t.env).includes('İndirme tamamlandı: kayit.txt'), 30000);
  assertEqual(readFileSync(target, 'utf8'), CONTENT, 'the chosen file holds the download');
  assertEqual(traces(t.root), [target], 'written only where the user chose');
  assert(existsSync(downloads) && readdirSync(downloads).length === 0, 'the Downloads folder stays empty');
  assert(!app.exited, 'still running');
  await server.close();
});
