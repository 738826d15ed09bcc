// Process-tree figures from /proc: CPU time per thread and summed PSS/RSS.
import { closeSync, openSync, readFileSync, readSync, readdirSync } from 'node:fs';

const HZ = 100;

function stat(path) {
  const text = readFileSync(path, 'utf8');
  const close = text.lastIndexOf(')');
  const name = text.slice(text.indexOf('(') + 1, close);
  const rest = text.slice(close + 2).split(' ');
  return { name, ppid: Number(rest[1]), cpu: (Number(rest[11]) + Number(rest[12])) / HZ };
}

export function tree(root) {
  const table = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      table.set(Number(d), stat(`/proc/${d}/stat`));
    } catch {}
  }
  const out = [root];
  for (let i = 0; i < out.length; i++) for (const [pid, p] of table) if (p.ppid === out[i]) out.push(pid);
  return { pids: out.filter((p) => table.has(p)), table };
}

// CPU seconds of every thread of the tree, keyed "process[pid]/thread[tid]".
export function threadTimes(root) {
  const times = new Map();
  const { pids, table } = tree(root);
  for (const pid of pids) {
    let tids = [];
    try {
      tids = readdirSync(`/proc/${pid}/task`);
    } catch {}
    for (const tid of tids) {
      try {
        const s = stat(`/proc/${pid}/task/${tid}/stat`);
        times.set(`${table.get(pid).name}[${pid}]/${s.name}[${tid}]`, s.cpu);
      } catch {}
    }
  }
  return times;
}

// Total CPU seconds between two samples (threads that ended in between are lost, as in top),
// and the threads by their share, busiest first, keyed "process/thread".
export function threadDelta(a, b) {
  let total = 0;
  const by = new Map();
  for (const [k, v] of b) {
    const d = v - (a.get(k) || 0);
    total += d;
    const name = k.replace(/\[\d+\]/g, '');
    by.set(name, (by.get(name) || 0) + d);
  }
  return { total, top: [...by].filter(([, v]) => v > 0).sort((x, y) => y[1] - x[1]) };
}

export function memory(root) {
  let pss = 0;
  let rss = 0;
  let uss = 0;
  for (const pid of tree(root).pids) {
    try {
      const t = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      pss += Number(t.match(/^Pss:\s+(\d+)/m)[1]);
      rss += Number(t.match(/^Rss:\s+(\d+)/m)[1]);
      // Private pages alone: unlike PSS, not lowered by other WebKit processes on the machine.
      uss += Number(t.match(/^Private_Clean:\s+(\d+)/m)[1]) + Number(t.match(/^Private_Dirty:\s+(\d+)/m)[1]);
    } catch {}
  }
  return { pssMB: pss / 1024, rssMB: rss / 1024, ussMB: uss / 1024 };
}

// Summed PSS of the tree as if nothing else on the machine ran: each resident page is split
// only among the tree's own mappings of it (/proc/<pid>/pagemap frame numbers, readable as root).
// Other WebKit programs running meanwhile (other test suites) lower the plain PSS of both the
// app and its floor by different amounts; this figure does not move with them. Also the same
// split for each process of the tree, by name.
export function memoryLocal(root) {
  const { pids, table } = tree(root);
  const frames = new Map();
  const perPid = new Map();
  const buf = Buffer.alloc(8 * 4096);
  for (const pid of pids) {
    const mine = [];
    let smaps = '';
    let fd = -1;
    try {
      smaps = readFileSync(`/proc/${pid}/smaps`, 'utf8');
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      continue;
    }
    let range = null;
    for (const line of smaps.split('\n')) {
      const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
      if (head) {
        range = [parseInt(head[1], 16), parseInt(head[2], 16)];
        continue;
      }
      const rss = line.match(/^Rss:\s+(\d+) kB/);
      if (!rss || !range || Number(rss[1]) === 0) continue;
      for (let page = range[0] / 4096; page < range[1] / 4096; page += 4096) {
        const n = Math.min(4096, range[1] / 4096 - page);
        let got = 0;
        try {
          got = readSync(fd, buf, 0, 8 * n, page * 8);
        } catch {
          break;
        }
        for (let i = 0; i + 8 <= got; i += 8) {
          const hi = buf.readUInt32LE(i + 4);
          if (!(hi & 0x80000000)) continue;
          const pfn = (hi & 0x007fffff) * 4294967296 + buf.readUInt32LE(i);
          if (pfn === 0) continue;
          mine.push(pfn);
          frames.set(pfn, (frames.get(pfn) || 0) + 1);
        }
      }
      range = null;
    }
    closeSync(fd);
    perPid.set(pid, mine);
  }
  let total = 0;
  const byName = {};
  const byPid = {};
  for (const [pid, mine] of perPid) {
    let kb = 0;
    for (const pfn of mine) kb += 4 / frames.get(pfn);
    total += kb;
    const name = table.get(pid)?.name || String(pid);
    byName[name] = (byName[name] || 0) + kb / 1024;
    byPid[`${name}[${pid}]`] = kb / 1024;
  }
  return { localPssMB: total / 1024, byName, byPid };
}
