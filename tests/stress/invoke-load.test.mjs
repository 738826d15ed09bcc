// A fleet page sends 10,000 `invoke` calls as fast as it can, several rounds in a row: every
// promise settles with the right answer, and the resident memory of the application (and of its
// web processes) comes back to a plateau instead of growing with every round.
import { assert, assertEqual, desktop, launch, readLog, writeSettings } from '../e2e/lib/harness.mjs';
import { appOutput, fleetFront, fleetPort, LONG, PAGE_LIB, rssKiB, run, sleep, treeRssKiB, waitFor } from './lib.mjs';

const CALLS = 10000;
const ROUNDS = LONG ? 12 : 4;

const page = `<!doctype html><meta charset="utf-8"><title>Filo</title><body><h1>Yük</h1><script>
${PAGE_LIB}
orders.load = async (o) => {
  const S = window.__SHELL__;
  const t0 = Date.now();
  const calls = [];
  for (let i = 0; i < o.n; i++) {
    calls.push(i % 2 ? S.core.invoke('app_version') : S.core.invoke('get_settings'));
  }
  const sent = Date.now() - t0;
  const res = await Promise.allSettled(calls);
  let fulfilled = 0, wrong = 0, rejected = 0, firstError = null;
  res.forEach((r, i) => {
    if (r.status !== 'fulfilled') { rejected++; firstError = firstError || String(r.reason); return; }
    fulfilled++;
    const ok = i % 2 ? r.value === '0.3.0' : (r.value && r.value.server_url === location.origin + '/');
    if (!ok) wrong++;
  });
  report({ kind: 'load', round: o.round, settled: res.length, fulfilled, rejected, wrong, firstError,
           sentMs: sent, totalMs: Date.now() - t0 });
};
report({ kind: 'ready' });
</script>`;

run('invoke-load', LONG ? 3000000 : 500000, async () => {
  const PORT = await fleetPort();
  const t = await desktop();
  const front = await fleetFront(PORT, { '/': page }, null);
  writeSettings(t.env, { server_url: `http://127.0.0.1:${PORT}/`, fallback_local: false, auto_update: false });
  const app = launch(t);
  const pid = app.child.pid;
  try {
    await waitFor('the fleet page', () => front.find((r) => r.kind === 'ready'), 90000, 250);
    await sleep(3000);
    const before = { main: rssKiB(pid), tree: treeRssKiB(pid) };
    const rounds = [];
    for (let round = 1; round <= ROUNDS; round++) {
      front.order({ op: 'load', n: CALLS, round });
      const r = await waitFor(`round ${round} settled`, () => front.find((x) => x.kind === 'load' && x.round === round),
        600000, 250);
      assertEqual({ settled: r.settled, fulfilled: r.fulfilled, rejected: r.rejected, wrong: r.wrong },
        { settled: CALLS, fulfilled: CALLS, rejected: 0, wrong: 0 }, `round ${round} (${r.firstError})`);
      await sleep(1500);
      rounds.push({ round, sentMs: r.sentMs, totalMs: r.totalMs, main: rssKiB(pid), tree: treeRssKiB(pid) });
      console.log(JSON.stringify(rounds.at(-1)));
    }
    assert(!app.exited, 'the application still runs');
    console.log(JSON.stringify({ calls: CALLS, before, rounds }));

    // The plateau: after the first two rounds (caches, allocator arenas), later rounds may not
    // keep adding memory. Slack: 24 MiB or a quarter, whichever is larger.
    const base = rounds[1];
    const last = rounds.at(-1);
    for (const key of ['main', 'tree']) {
      const limit = base[key] + Math.max(24 * 1024, base[key] / 4);
      assert(last[key] <= limit,
        `${key} RSS grows with every round: ${base[key]} KiB after round 2, ${last[key]} KiB after round ${ROUNDS}`);
    }
    assert(!readLog(t.env).includes('Command'), 'no refusals logged');
  } catch (e) {
    e.output = appOutput(app, t);
    throw e;
  } finally {
    await front.close();
  }
});
