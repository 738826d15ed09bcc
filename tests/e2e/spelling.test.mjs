// Spell checking in a fleet page's text fields: a Turkish word stands, an English one stands for
// a user whose language is English, and a word of neither language is underlined in red.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import {
  assert, desktop, fleetPageServer, launch, main, sleep, waitFor, windowTitled, writeSettings, xdotool,
} from './lib/harness.mjs';

const MAIN = 'Tivli';

// Three fields, one word each; the page reports where they are.
const page = `<!doctype html><meta charset="utf-8"><title>Filo</title>
<style>body{margin:0;background:#fff} textarea{display:block;margin:20px;width:600px;height:80px;font:40px monospace;
border:0;outline:0;resize:none;color:#000;background:#fff;caret-color:transparent}</style>
<textarea id="tr" spellcheck="true" autofocus></textarea>
<textarea id="en" spellcheck="true"></textarea>
<textarea id="none" spellcheck="true"></textarea>
<script>
addEventListener('load', () => {
  const rect = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; };
  fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'layout', tr: rect('tr'), en: rect('en'), none: rect('none'), innerHeight }) });
});
</script>`;

// Red pixels of the window's picture inside a field.
function redPixels(env, shot, [x, y, w, h], top) {
  const crop = `${Math.round(w)}x${Math.round(h)}+${Math.round(x)}+${Math.round(y + top)}`;
  const out = execFileSync('convert', [shot, '-crop', crop, '+repage', '-fx', '(r>0.55 && g<0.35 && b<0.35) ? 1 : 0',
    '-format', '%[fx:round(mean*w*h)]', 'info:'], { env, encoding: 'utf8' });
  return Number(out.trim());
}

main('spelling', async () => {
  const t = await desktop();
  const server = await fleetPageServer(() => ({ '/': page }));
  writeSettings(t.env, { server_url: `http://127.0.0.1:${server.port}/`, fallback_local: false, auto_update: false });
  launch(t, [], { LANG: 'en_US.UTF-8' });
  const layout = await waitFor('the page laid out', () => server.reports.find((r) => r.kind === 'layout'), 60000);
  const id = windowTitled(t.env, MAIN).id;
  xdotool(t.env, 'windowfocus', '--sync', id);
  await sleep(500);
  // Each word is checked once the space after it is typed.
  for (const word of ['merhaba', 'hello', 'qwxzt']) {
    xdotool(t.env, 'type', '--delay', '30', word + ' ');
    xdotool(t.env, 'key', 'Tab');
    await sleep(300);
  }
  const shot = join(t.root, 'spelling.png');
  // The menu bar sits above the page: the window's height less the page's.
  const height = Number(execFileSync('xwininfo', ['-id', id], { env: t.env, encoding: 'utf8' }).match(/Height: (\d+)/)[1]);
  const top = height - layout.innerHeight;
  const marked = await waitFor('a misspelling underlined', () => {
    execFileSync('import', ['-window', id, shot], { env: t.env });
    return redPixels(t.env, shot, layout.none, top) > 10;
  }, 20000, 500);
  assert(marked, 'the unknown word underlined');
  assert(redPixels(t.env, shot, layout.tr, top) === 0, 'the Turkish word was underlined');
  assert(redPixels(t.env, shot, layout.en, top) === 0, "the word of the user's language was underlined");
});
