#!/usr/bin/env node
// Runs every benchmark in bench/ against one build and writes docs/benchmarks.md: each figure
// beside the floor or peer measured in the same run, and their ratio.
// Usage: node bench/report.mjs [BUILD_DIR=build]
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { cpus } from 'node:os';

const source = resolve(new URL('..', import.meta.url).pathname);
const build = resolve(process.argv[2] || join(source, 'build'));
const env = { ...process.env, TIVLI_APP: join(build, 'tivli-desktop'), TIVLI_SOURCE_DIR: source };

function run(cmd, args, what, extra = {}) {
  process.stderr.write(`==> ${what}\n`);
  const r = spawnSync(cmd, args, { cwd: source, env: { ...env, ...extra }, encoding: 'utf8', maxBuffer: 64 << 20, timeout: 60 * 60 * 1000 });
  if (r.status !== 0) process.stderr.write(`${what} failed (${r.status}):\n${r.stderr}\n${r.stdout}\n`);
  return r.stdout || '';
}

function gbench(binary) {
  const out = run(join(build, binary), ['--benchmark_format=json', '--benchmark_min_time=1'], binary);
  try {
    return JSON.parse(out).benchmarks;
  } catch {
    return [];
  }
}

const uptime = () => { try { return execFileSync('uptime', [], { encoding: 'utf8' }).trim(); } catch { return '?'; } };
const rows = [];
const startLoad = uptime();
const row = (figure, app, peer, ratio, goal) => rows.push({ figure, app, peer, ratio, goal });
const f = (x, d = 2) => (typeof x === 'number' && isFinite(x) ? x.toFixed(d) : '–');

// Event log and settings store.
const core = gbench('core_bench');
const lines = (name) => core.find((b) => b.name.startsWith(name))?.items_per_second;
const l1 = lines('BM_LogLine/real_time/threads:1');
const l8 = lines('BM_LogLine/real_time/threads:8');
row('event log, lines/s, 1 writer', f(l1, 0), '–', '–', '–');
row('event log, lines/s, 8 writers', f(l8, 0), `${f(l1, 0)} (1 writer)`, f(l8 / l1), '–');
const save = core.find((b) => b.name.startsWith('BM_SetSettings'));
row('settings save (write, fsync, rename), µs', f(save?.real_time, 0), '–', '–', '–');

// URL parser.
const url = gbench('url_bench');
for (const b of url) row(`URL: ${b.name}, items/s`, f(b.items_per_second, 0), '–', '–', '–');

// Shell: start-up, round trip, memory, CPU.
const shellOut = run('node', [join(source, 'bench/shell/run.mjs'), build], 'shell benchmarks');
const jsonEnd = shellOut.indexOf('\nstart-up');
let s = null;
try {
  s = JSON.parse(shellOut.slice(shellOut.indexOf('{'), jsonEnd > 0 ? jsonEnd : undefined));
} catch {}
if (s) {
  row('start-up to painted splash, ms (floor: bare WebKitGTK window)', f(s.startup_ms?.app, 0), f(s.startup_ms?.bare, 0),
      f(s.startup_ms?.app / s.startup_ms?.bare), '≤ 1.2');
  row('invoke round trip median, ms (floor: bare script message)', f(s.round_trip?.app?.median_ms, 3),
      f(s.round_trip?.bare?.median_ms, 3), f(s.round_trip?.app?.median_ms / s.round_trip?.bare?.median_ms), '≤ 1.2');
  row('invoke round trip p99, ms', f(s.round_trip?.app?.p99_ms, 3), f(s.round_trip?.bare?.p99_ms, 3), '–', '–');
  const a = s.steady?.app, c = s.steady?.chromium, b = s.steady?.bare;
  if (a && c) {
    row('CPU seconds in the 10 s after a load (floor: bare window)', f(a.cpu_after_load_s), f(b?.cpu_after_load_s), '–', '≤ 1 s');
  }
}

// Idle in each resting state (worst launch) and memory on the home page, beside Chromium.
const idleRun = (extra, what) => {
  const out = run('node', [join(source, 'bench/shell/idle.mjs'), build], what, extra);
  try {
    return { json: JSON.parse(out.slice(out.indexOf('{'), out.indexOf('\nidle CPU'))), text: out.slice(out.indexOf('\nidle CPU') + 1) };
  } catch {
    return { json: null, text: out };
  }
};
const idle = idleRun({}, 'idle and memory');
if (idle.json) {
  for (const st of Object.values(idle.json.states))
    row(`idle CPU %, ${st.name}, worst of ${st.launches.length} launches (peer: Chromium app mode, worst of ${st.peer_launches.length})`,
        f(st.worst), f(st.peer_worst), f(st.worst / st.peer_worst), '< 1 and ≤ peer');
  const a = idle.json.memory.app, c = idle.json.memory.chromium, fl = idle.json.memory.floor;
  if (a && c) {
    row('memory on the fleet home page, summed PSS MB (peer: Chromium app mode)', f(a.pssMB, 0), f(c.pssMB, 0), f(a.pssMB / c.pssMB), '≤ 0.5');
    row('memory, summed RSS MB (peer: Chromium app mode)', f(a.rssMB, 0), f(c.rssMB, 0), f(a.rssMB / c.rssMB), '–');
    row('memory, summed private (clean + dirty) MB (peer: Chromium app mode)', f(a.ussMB, 0), f(c.ussMB, 0), f(a.ussMB / c.ussMB), '–');
  }
  const blank = idle.json.memory.floor_blank;
  if (fl && c)
    row('engine floor: bare GTK window with one WebKitGTK view (CPU rendering) on the same fleet home page, PSS within the tree, MB (peer: Chromium app mode on that page)',
        f(fl.localPssMB, 0), f(c.localPssMB, 0), f(fl.localPssMB / c.localPssMB), '–');
  if (blank && fl)
    row('engine floor on an empty page (about:blank), PSS within the tree, MB (beside: the floor on the fleet home page)',
        f(blank.localPssMB, 0), f(fl.localPssMB, 0), f(blank.localPssMB / fl.localPssMB), '–');
  const bridged = idle.json.memory.floor_bridge;
  if (bridged && fl)
    row('engine floor with the page talking to native code once (a script message with its reply, a call into an isolated world), PSS within the tree, MB (beside: the bare floor on the same page)',
        f(bridged.localPssMB, 0), f(fl.localPssMB, 0), `${bridged.localPssMB >= fl.localPssMB ? '+' : ''}${f(bridged.localPssMB - fl.localPssMB, 0)} MB`, '–');
  if (fl)
    for (const st of Object.values(idle.json.states))
      if (st.pssMB)
        row(`memory at rest, ${st.name}${st.palette_prepared ? ', palette prepared' : ''}, PSS within the tree, MB (floor: bare window on the fleet home page)`,
            f(st.pssMB, 0), f(fl.localPssMB, 0), `${st.pssMB >= fl.localPssMB ? '+' : ''}${f(st.pssMB - fl.localPssMB, 0)} MB`, '≤ floor + 10 MB');
  if (idle.json.memory.typed && a)
    row('memory after typing in the chat box (spelling dictionaries loaded), summed PSS MB (beside: before typing)',
        f(idle.json.memory.typed.pssMB, 0), f(a.pssMB, 0), f(idle.json.memory.typed.pssMB / a.pssMB), '–');
  const base = idle.json.measures?.[0];
  for (const m of (idle.json.measures || []).slice(1))
    row(`what a measure saves: ${m.name}, PSS within the tree, MB, home (beside: every measure on)`, f(m.pssMB, 0), f(base?.pssMB, 0),
        f(m.pssMB / base?.pssMB), '–');
  if (idle.json.shared_with_other_webkit)
    row('other WebKit processes seen during memory samples (they lower PSS)', String(idle.json.shared_with_other_webkit), '–', '–', '0');
}
// The other rendering policy, forced: what a machine with a GPU would run, here without one.
const gpu = idleRun({ BENCH_APP_ENV: 'TIVLI_RENDERING=gpu', BENCH_STATES: 'home', BENCH_PEER_RUNS: '0', BENCH_MEASURE_RUNS: '0' },
  'idle and memory, GPU rendering policy forced');
if (gpu.json?.states?.home) {
  const cpu = idle.json?.states?.home;
  row('rendering policy "gpu" forced here: idle CPU %, home, worst launch (beside: the "cpu" policy this machine runs)',
      f(gpu.json.states.home.worst), f(cpu?.worst), '–', '–');
  row('rendering policy "gpu" forced here: summed PSS MB, home (beside: the "cpu" policy)',
      f(gpu.json.memory.app?.pssMB, 0), f(idle.json?.memory?.app?.pssMB, 0), f(gpu.json.memory.app?.pssMB / idle.json?.memory?.app?.pssMB), '–');
}

// The first palette of a session and later ones: key to a painted, focused palette.
const OPEN_LAUNCHES = process.env.BENCH_OPEN_LAUNCHES || '3';
const RELAY_QUESTIONS = process.env.BENCH_RELAY_QUESTIONS || '200';
const open = run('node', [join(source, 'bench/palette_open.mjs'), OPEN_LAUNCHES, '10'], 'palette open');
const openRow = (what) => open.match(new RegExp(`${what}\\s+mapped ([\\d.–]+)\\s+focused ([\\d.–]+)\\s+painted ([\\d.–]+)\\s+\\(worst painted ([\\d.–]+)`));
const op = openRow('first press, palette prepared'), od = openRow('first press, palette on-demand'), ow = openRow('warm presses, palette prepared');
if (op)
  row(`first palette of a session: key to painted palette, ms median of ${OPEN_LAUNCHES} launches (worst) [mapped, focused] (beside: made on demand)`,
      `${op[3]} (${op[4]}) [${op[1]}, ${op[2]}]`, od ? `${od[3]} (${od[4]}) [${od[1]}, ${od[2]}]` : '–', '–', '≤ 50');
if (ow) row(`later palettes: key to painted palette, ms median of ${OPEN_LAUNCHES * 10} presses (worst) [mapped, focused]`, `${ow[3]} (${ow[4]}) [${ow[1]}, ${ow[2]}]`, '–', '–', '≤ 50');

// Quick Ask relay, then the memory plateau over 1,000 round trips with fast notification polling.
const relay = run('node', [join(source, 'bench/quick_relay.mjs'), RELAY_QUESTIONS], 'Quick Ask relay');
const m = relay.match(/relay overhead : median ([\d.]+)\s+p99 ([\d.]+)/);
if (m) row('Quick Ask relay overhead, quick_ask call to quick-reply listener minus the server, ms median (p99)', `${m[1]} (${m[2]})`, '–', '–', '≤ 2 median');
const wb = relay.match(/way back: .*median ([\d.]+); .*median ([\d.]+)/);
if (wb) row('Quick Ask relay, way back: answer sent → quick_reply in native code (main page process), ms median (beside: → palette listener done)', wb[1], wb[2], '–', '–');
// The palette in a page process of its own: the relay and the memory it costs.
const own = run('node', [join(source, 'bench/quick_relay.mjs'), RELAY_QUESTIONS], 'Quick Ask relay, palette in its own page process',
  { BENCH_APP_ENV: 'TIVLI_OWN_PROCESS=quick' });
const om = own.match(/relay overhead : median ([\d.]+)\s+p99 ([\d.]+)/);
if (om && m) row('Quick Ask relay overhead with the palette in a page process of its own, ms median (p99) (beside: shared)', `${om[1]} (${om[2]})`, `${m[1]} (${m[2]})`, f(Number(om[1]) / Number(m[1])), '≤ 2 median');
const ownMem = idle.json?.measures?.find((r) => /own page process/.test(r.name));
if (ownMem) row('memory with the palette in a page process of its own, PSS within the tree, MB, home (beside: shared)', f(ownMem.pssMB, 0), f(idle.json.measures[0].pssMB, 0), `+${f(ownMem.pssMB - idle.json.measures[0].pssMB, 0)} MB`, '–');
// BENCH_PLATEAU_OUTPUT: the output of an earlier `BENCH_PLATEAU=1 node bench/quick_relay.mjs 1000`
// to report instead of running it again (it takes the longest: half an hour on a busy machine).
const plateau = process.env.BENCH_PLATEAU_OUTPUT
  ? `(from a separate run: ${process.env.BENCH_PLATEAU_OUTPUT_WHEN || 'earlier'})\n` + readFileSync(process.env.BENCH_PLATEAU_OUTPUT, 'utf8')
  : run('node', [join(source, 'bench/quick_relay.mjs'), '1000'], 'memory plateau', { BENCH_PLATEAU: '1' });
const pm = plateau.match(/plateau: ([-\d.]+) MB from (\d+) to (\d+) questions/);
const pss = [...plateau.matchAll(/(\d+): (\d+) MB \((\d+)\)/g)];
if (pm && pss.length)
  row(`summed PSS after 1,000 Quick Ask round trips and ${pss.at(-1)[3]} notification polls, MB, sampled in passing (beside: after ${pm[2]})`,
      pss.at(-1)[2], pss.find((x) => x[1] === pm[2])?.[2] ?? '–', '–', '–');
const settled = plateau.match(/settled plateau: ([-\d.]+) MB from (\d+) to (\d+)/);
const sp = [...plateau.matchAll(/(\d+): ([\d.]+) MB(?=,|\n|$)/g)];
if (settled)
  row(`summed PSS after question ${settled[3]}, after the engine's own collection (35 s at rest), MB (beside: after question ${settled[2]})`,
      sp.find((x) => x[1] === settled[3])?.[2] ?? '–', sp.find((x) => x[1] === settled[2])?.[2] ?? '–', `${Number(settled[1]) >= 0 ? '+' : ''}${settled[1]} MB`, '≤ +5 MB');

// The notification poll alone, 20 times faster, beside a bare window making the same requests.
const polls = run('node', [join(source, 'bench/poll_growth.mjs'), '2,9'], 'notification poll growth');
const pg = polls.match(/growth from (\d+) to (\d+) min of fast polling: app ([-\d.]+) MB, floor ([-\d.]+) MB/);
const pn = [...polls.matchAll(/min: app [\d.]+ MB \((\d+) polls/g)];
if (pg)
  row(`notification poll alone (20 times its pace), growth of PSS within the tree from minute ${pg[1]} to ${pg[2]}, ` +
      `${pn.length > 1 ? Number(pn.at(-1)[1]) - Number(pn[0][1]) : '?'} polls, MB (floor: bare window making the same requests)`,
      `${Number(pg[3]) >= 0 ? '+' : ''}${pg[3]}`, `${Number(pg[4]) >= 0 ? '+' : ''}${pg[4]}`, '–', '≤ +5 MB');

const md = [
  '# Benchmarks',
  '',
  `Measured ${new Date().toISOString().slice(0, 16).replace('T', ' ')} UTC on this machine (${process.arch}, ` +
    `${cpus().length} cores) with \`scripts/bench\`, which rebuilds and runs every benchmark in \`bench/\` and rewrites this file.`,
  'Each figure stands beside the floor or peer measured in the same run. Idle figures are % of one core for the whole',
  `process tree, after ${process.env.BENCH_REST_S || 12} s of rest, over ${process.env.BENCH_WINDOW_S || 30} s; each state is launched several times and the worst launch counts.`,
  `Launches per state: ${process.env.BENCH_IDLE_RUNS || 3} (Chromium ${process.env.BENCH_PEER_RUNS || 2}), per memory measure: ${process.env.BENCH_MEASURE_RUNS || 2}. ` +
    `Machine load when the run started: ${startLoad}.`,
  '',
  '| figure | this app | floor or peer | ratio | goal |',
  '|---|---|---|---|---|',
  ...rows.map((r) => `| ${r.figure} | ${r.app} | ${r.peer} | ${r.ratio} | ${r.goal} |`),
  '',
  readFileSync(join(source, 'bench/notes.md'), 'utf8').trim(),
  '',
  '## Raw output',
  '',
  '```',
  shellOut.slice(jsonEnd > 0 ? jsonEnd + 1 : 0).trim(),
  idle.text.trim(),
  'rendering policy "gpu" forced:',
  gpu.text.trim(),
  open.slice(open.indexOf('palette open')).trim(),
  relay.trim(),
  'palette in a page process of its own:',
  own.trim(),
  plateau.trim(),
  polls.trim(),
  '```',
  '',
  `Machine load during the run (uptime at the end): ${uptime()}`,
  '',
].join('\n');
writeFileSync(join(source, 'docs/benchmarks.md'), md);
process.stdout.write(md);
