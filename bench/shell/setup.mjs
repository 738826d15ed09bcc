// What several benchmarks set up the same way.
import { existsSync } from 'node:fs';
import { join } from 'node:path';

// BENCH_APP_ENV: KEY=VALUE pairs for the application, comma separated; a value may hold "=".
export function appEnv() {
  return Object.fromEntries((process.env.BENCH_APP_ENV || '').split(',').filter(Boolean)
    .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
}

// The pages as the build embedded them: the build writes them into its own tree, an older one
// into the source's ui/dist.
export function uiDist(build, source) {
  return [join(build, 'ui/dist'), join(source, 'ui/dist')].find((d) => existsSync(d)) || join(source, 'ui/dist');
}
