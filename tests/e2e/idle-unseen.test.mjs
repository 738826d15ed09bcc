// A fleet page whose field has the caret, left alone: the caret stops blinking after the desktop's
// blink timeout and WebKit's display refresh comes to rest, and the page sees nothing of it (no
// blur, focus or visibility change, the field keeps the focus). Twice: after the first rest, a
// key makes the caret blink again, and the second rest is as quiet.
import {
  assert, desktop, fleetPageServer, launch, main, sleep, waitFor, windowTitled, writeSettings, xdotool,
} from './lib/harness.mjs';

const MAIN = 'Tivli';

const page = `<!doctype html><meta charset="utf-8"><title>Filo</title>
<textarea id="chat" autofocus style="width:400px;height:60px"></textarea>
<script>
const seen = [];
const note = (e) => seen.push(e.type + ':' + (e.target === window ? 'window' : e.target === document ? 'document' : e.target.id || e.target.nodeName) + '@' + Math.round(performance.now()));
for (const type of ['blur', 'focus']) addEventListener(type, note, true);
for (const type of ['focusin', 'focusout']) document.addEventListener(type, note, true);
document.addEventListener('visibilitychange', note);
addEventListener('pagehide', note);
addEventListener('pageshow', note);
const report = (kind) => fetch('/report', { method: 'POST', body: JSON.stringify({
  kind, now: Math.round(performance.now()), seen: seen.splice(0), focused: document.hasFocus(), active: document.activeElement && document.activeElement.id,
  visibility: document.visibilityState }) });
setInterval(() => report('tick'), 1000);
</script>`;

main('idle-unseen', async () => {
  const t = await desktop();
  const server = await fleetPageServer(() => ({ '/': page }));
  writeSettings(t.env, { server_url: `http://127.0.0.1:${server.port}/`, fallback_local: false, auto_update: false });
  const app = launch(t, [], { TIVLI_TRACE_IDLE: '1' });
  await waitFor('the page reporting', () => server.find((r) => r.kind === 'tick'), 60000);
  xdotool(t.env, 'windowfocus', '--sync', windowTitled(t.env, MAIN).id);
  const settled = () =>
    server.reports.filter((r) => r.kind === 'tick').slice(-1)[0]?.focused === true &&
    server.reports.filter((r) => r.kind === 'tick').slice(-1)[0]?.active === 'chat';
  await waitFor('the field focused in a focused page', settled, 20000);
  // What giving the window the focus made the page see is over by now.
  await sleep(3000);

  for (const round of [1, 2]) {
    if (round === 2) xdotool(t.env, 'type', '--delay', '30', 'a');
    const from = server.reports.length;
    const probes = () => (app.out.match(/caret probe \d+: .*/g) || []).length;
    const before = probes();
    // The desktop's blink timeout (10 s here), then the probe (about a second an attempt).
    const frozen = await waitFor(`round ${round}: the caret's blink stopped`, () => {
      const lines = app.out.match(/caret probe \d+: .*/g) || [];
      return lines.length > before && /frozen/.test(lines.at(-1)) && lines.at(-1);
    }, 40000, 200);
    assert(/caret showing: frozen/.test(frozen), `round ${round}: a showing caret was not found: ${frozen}`);
    assert(probes() - before <= 3, `round ${round}: too many probes`);
    // At rest now: the next samples of the display refresh show it resting.
    const mark = (app.out.match(/display refresh [\d.]+\/s\n/g) || []).length;
    await waitFor(`round ${round}: two samples of the display refresh`, () =>
      (app.out.match(/display refresh [\d.]+\/s\n/g) || []).length >= mark + 2, 20000);
    const rates = (app.out.match(/display refresh ([\d.]+)\/s\n/g) || []).slice(-1).map((l) => Number(l.match(/([\d.]+)\/s/)[1]));
    assert(rates[0] < 30, `round ${round}: the display refresh still runs at rest: ${rates[0]}/s`);
    await sleep(1500);
    const ticks = server.reports.slice(from).filter((r) => r.kind === 'tick');
    const events = ticks.flatMap((r) => r.seen);
    assert(events.length === 0, `round ${round}: the page saw ${JSON.stringify(events)}`);
    for (const r of ticks) {
      assert(r.focused && r.active === 'chat' && r.visibility === 'visible', `round ${round}: the page's state changed: ${JSON.stringify(r)}`);
    }
  }
});
