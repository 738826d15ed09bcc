// Process-tree figures from /proc: CPU time per thread and summed PSS/RSS.
import { readFileSync, readdirSync } from 'node:fs';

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
