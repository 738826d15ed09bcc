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

// The build's programs where the test harness looks for them (it reads them when first
// imported), then the modules the app benchmarks use: the harness, the fleet stub, /proc figures.
export async function harness(build, source) {
  process.env.TIVLI_APP ||= join(build, 'tivli-desktop');
  process.env.TIVLI_SOURCE_DIR ||= source;
  process.env.TIVLI_SNI_WATCHER ||= join(build, 'tivli_sni_watcher');
  process.env.TIVLI_X_CLOSE ||= join(build, 'tivli_x_close');
  return {
    H: await import(join(source, 'tests/e2e/quick/lib.mjs')),
    createStub: (await import(join(source, 'tools/fleet-stub/lib/stub.mjs'))).createStub,
    P: await import(join(source, 'bench/shell/proc.mjs')),
  };
}
