// The fleet stub itself: its command line, its APIs, the control surface
// other tests drive, and that bad input never takes it down.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { connect } from 'node:net';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const SERVER = fileURLToPath(new URL('../server.mjs', import.meta.url));

function start(args) {
  const proc = spawn(process.execPath, [SERVER, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  proc.stderr.on('data', (d) => (stderr += d));
  const ready = new Promise((resolve, reject) => {
    proc.once('exit', (code) => reject(Object.assign(new Error(`exit ${code}`), { code, stderr: () => stderr })));
    createInterface({ input: proc.stdout }).on('line', (line) => {
      const m = /^fleet-stub listening on (http:\/\/127\.0\.0\.1:(\d+)\/)$/.exec(line);
      if (m) resolve({ base: m[1], port: Number(m[2]) });
    });
  });
  return { proc, ready, stderr: () => stderr };
}

let srv;
let base;
const url = (p) => new URL(p, base).href;
const ctl = async (method, path, body) => {
  const r = await fetch(url(`/__control${path}`), {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: r.status, json: await r.json() };
};
const chat = (body, headers = {}) =>
  fetch(url('/api/chat'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body: typeof body === 'string' ? body : JSON.stringify(body),
  });

before(async () => {
  srv = start(['--port', '0']);
  ({ base } = await srv.ready);
});
after(() => srv.proc.kill('SIGTERM'));

test('command line', async (t) => {
  await t.test('a busy port fails with a message', async () => {
    const port = new URL(base).port;
    const other = start(['--port', port]);
    const err = await other.ready.then(() => null, (e) => e);
    assert.equal(err.code, 1);
    assert.match(err.stderr(), /kullanımda/);
  });
  await t.test('an unknown flag prints the usage', async () => {
    const other = start(['--bogus']);
    const err = await other.ready.then(() => null, (e) => e);
    assert.equal(err.code, 2);
    assert.match(err.stderr(), /kullanım/);
  });
  await t.test('--no-login answers chat without a cookie', async () => {
    const other = start(['--port', '0', '--no-login']);
    const { base: b } = await other.ready;
    const r = await fetch(new URL('/api/chat', b), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ session_id: 'abcd', message: 'selam', ui: '1' }),
    });
    assert.equal(r.status, 200);
    other.proc.kill('SIGTERM');
  });
});

test('login and pages', async () => {
  await ctl('POST', '/reset');
  assert.equal((await chat({ message: 'x' })).status, 401);
  assert.equal((await fetch(url('/api/notifications'))).status, 401);
  const home = await (await fetch(url('/'))).text();
  assert.match(home, /Giriş yap/, 'logged out: the login form in place of the chat');
  assert.doesNotMatch(home, /id="form"/);

  const login = await fetch(url('/login'), {
    method: 'POST',
    body: new URLSearchParams({ user: 'a', next: '//evil.example/' }),
    redirect: 'manual',
  });
  assert.equal(login.status, 303);
  assert.equal(login.headers.get('location'), '/', 'no open redirect');
  const cookie = login.headers.get('set-cookie').split(';')[0];
  const r = await chat({ session_id: 'abcd', message: 'bir oyun yap', ui: '1' }, { Cookie: cookie });
  const j = await r.json();
  assert.equal(r.status, 200);
  assert.equal(j.phase, 'building');
  assert.match(j.task_id, /^T-\d+$/);
  assert.equal(typeof j.project, 'string');
  assert.match(await (await fetch(url('/'), { headers: { Cookie: cookie } })).text(), /id="form"/);
  for (const [p, id] of [['/studio', 'id="ci2"'], ['/cockpit', 'Filo kokpiti'], ['/static/home.js', 'spec_session']]) {
    assert.match(await (await fetch(url(p))).text(), new RegExp(id));
  }
});

test('bad input never breaks the server', async (t) => {
  await ctl('POST', '/reset');
  await ctl('POST', '/config', { loginRequired: false });
  const cases = [
    { name: 'chat body not JSON', req: () => chat('{kırık'), status: 400 },
    { name: 'chat without message', req: () => chat({ session_id: 'a' }), status: 400 },
    { name: 'chat with a number message', req: () => chat({ message: 5 }), status: 400 },
    { name: 'chat by GET', req: () => fetch(url('/api/chat')), status: 405 },
    { name: 'upload without session', req: () => fetch(url('/api/upload?name=a.png'), { method: 'POST', body: 'x' }), status: 400 },
    { name: 'upload with a bad session', req: () => fetch(url('/api/upload?session=../x&name=a'), { method: 'POST', body: 'x' }), status: 400 },
    { name: 'empty upload', req: () => fetch(url('/api/upload?session=abcd&name=a'), { method: 'POST' }), status: 400 },
    { name: 'unknown API', req: () => fetch(url('/api/nope')), status: 404 },
    { name: 'unknown page', req: () => fetch(url('/nope')), status: 404 },
    { name: 'dot segments', req: () => fetch(url('/static/%2e%2e/server.mjs')), status: 404 },
    { name: 'control body not JSON', req: () => fetch(url('/__control/notify'), { method: 'POST', body: '{' }), status: 400 },
    { name: 'fault with an unknown mode', req: () => fetch(url('/__control/fault'), { method: 'POST', body: '{"route":"/api/chat","mode":"x"}' }), status: 400 },
    { name: 'fault on a control route', req: () => fetch(url('/__control/fault'), { method: 'POST', body: '{"route":"/__control/reset","mode":"drop"}' }), status: 400 },
    {
      name: 'a 33 MB body',
      req: () => fetch(url('/api/upload?session=abcd&name=big.png'), { method: 'POST', body: Buffer.alloc(33 * 1024 * 1024, 1) }),
      status: 413,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const r = await c.req();
      assert.equal(r.status, c.status);
      await r.arrayBuffer();
    });
  }
  await t.test('a garbage request line gets 400', async () => {
    const answer = await new Promise((resolve) => {
      const s = connect(Number(new URL(base).port), '127.0.0.1', () => s.write('\x00\x01 nonsense\r\n\r\n'));
      let data = '';
      s.on('data', (d) => (data += d));
      s.on('close', () => resolve(data));
      s.on('error', () => resolve(data));
    });
    assert.match(answer, /^HTTP\/1\.1 400/);
  });
  await t.test('still healthy', async () => {
    assert.deepEqual(await (await fetch(url('/api/health'))).json(), { ok: true, server: 'fleet-stub' });
  });
});

test('uploads are stored under a safe name and join the next chat turn', async () => {
  await ctl('POST', '/reset');
  await ctl('POST', '/config', { loginRequired: false });
  const png = Buffer.from('89504e470d0a1a0a0000', 'hex');
  const r = await fetch(url('/api/upload?session=abcd&name=..%2F..%2Fetc%2Fekran.png'), { method: 'POST', body: png });
  assert.deepEqual(await r.json(), { ok: true, name: 'ekran.png', error: '' });
  const { json } = await ctl('GET', '/uploads');
  assert.deepEqual(json.uploads, [
    { session: 'abcd', name: 'ekran.png', size: png.length, sha256: createHash('sha256').update(png).digest('hex'), type: 'image/png' },
  ]);
  const reply = await (await chat({ session_id: 'abcd', message: 'bak', ui: '1' })).json();
  assert.match(reply.reply, /`ekran\.png`/);
  const again = await (await chat({ session_id: 'abcd', message: 'bak', ui: '1' })).json();
  assert.doesNotMatch(again.reply, /ekran\.png/, 'attached once');
});

test('control surface', async (t) => {
  await ctl('POST', '/reset');
  await ctl('POST', '/config', { loginRequired: false });

  await t.test('notifications are served newest first', async () => {
    await ctl('POST', '/notify', { text: 'bir', project: 'p' });
    await ctl('POST', '/notify', { id: 42, text: 'iki' });
    const j = await (await fetch(url('/api/notifications'))).json();
    assert.deepEqual(j.items.map((i) => [i.id, i.text, i.project]), [[42, 'iki', null], [j.items[1].id, 'bir', 'p']]);
    assert.equal(typeof j.items[1].id, 'string');
  });

  await t.test('the request record', async () => {
    await ctl('DELETE', '/requests');
    await chat({ session_id: 'abcd', message: 'kayıt', ui: '1' }, { Cookie: 'a=b' });
    await fetch(url('/api/upload?session=abcd&name=x.bin'), { method: 'POST', body: Buffer.from([0, 1, 2]) });
    await fetch(url('/api/notifications?x=1'));
    const all = (await ctl('GET', '/requests')).json.requests;
    assert.deepEqual(all.map((r) => [r.method, r.path]), [['POST', '/api/chat'], ['POST', '/api/upload'], ['GET', '/api/notifications']]);
    assert.deepEqual(all[0].body, { session_id: 'abcd', message: 'kayıt', ui: '1' });
    assert.equal(all[0].headers.cookie, 'a=b');
    assert.equal(all[1].bodySha256, createHash('sha256').update(Buffer.from([0, 1, 2])).digest('hex'));
    assert.deepEqual(all[2].query, { x: '1' });
    const only = (await ctl('GET', `/requests?path=/api/upload&since=${all[0].seq}`)).json.requests;
    assert.equal(only.length, 1);
  });

  const faults = [
    { mode: 'status', status: 503, check: async (r) => assert.equal(r.status, 503) },
    { mode: 'json', body: { items: null }, check: async (r) => assert.deepEqual(await r.json(), { items: null }) },
    { mode: 'raw', raw: '<html>', status: 502, check: async (r) => assert.equal(await r.text(), '<html>') },
    { mode: 'malformed', check: async (r) => assert.rejects(r.json()) },
    { mode: 'drop', check: null },
  ];
  for (const f of faults) {
    await t.test(`fault ${f.mode} applies once with times 1`, async () => {
      await ctl('POST', '/fault', { route: '/api/notifications', times: 1, ...f, check: undefined });
      const first = fetch(url('/api/notifications'), { headers: { Connection: 'close' } });
      if (f.check) await f.check(await first);
      else await assert.rejects(first);
      assert.equal((await fetch(url('/api/notifications'))).status, 200);
    });
  }

  await t.test('delay and hang, released by reset', async () => {
    await ctl('POST', '/fault', { route: '/api/health', mode: 'pass', delayMs: 300 });
    const t0 = Date.now();
    assert.equal((await fetch(url('/api/health'))).status, 200);
    assert.ok(Date.now() - t0 >= 280);
    await ctl('POST', '/fault', { route: '/api/health', mode: 'hang' });
    const hung = fetch(url('/api/health')).then(() => 'answered', () => 'closed');
    for (let i = 0; i < 100 && (await ctl('GET', '/state')).json.hung !== 1; i++) await new Promise((r) => setTimeout(r, 20));
    assert.equal((await ctl('GET', '/state')).json.hung, 1);
    await ctl('POST', '/reset');
    assert.equal(await hung, 'closed');
    assert.equal((await ctl('GET', '/state')).json.hung, 0);
  });
});

test('many concurrent requests are all answered', async () => {
  await ctl('POST', '/reset');
  await ctl('POST', '/config', { loginRequired: false });
  const jobs = [];
  for (let i = 0; i < 300; i++) {
    jobs.push(
      i % 3 === 0
        ? chat({ session_id: `s${i % 7}`, message: `soru ${i}`, ui: '1' }).then((r) => r.status)
        : fetch(url(i % 3 === 1 ? '/api/notifications' : '/')).then(async (r) => {
            await r.arrayBuffer();
            return r.status;
          }),
    );
  }
  const statuses = await Promise.all(jobs);
  assert.deepEqual([...new Set(statuses)], [200]);
  assert.equal((await ctl('GET', '/state')).json.requestCount, 300);
});
