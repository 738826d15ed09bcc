import * as L from './lib.mjs';
const t = await L.desktop();
const stub = await L.startStub();
L.writeSettings(t.env, { server_url: stub.url, fallback_local: false, auto_update: false });
t.app = L.launchApp(t);
try {
  await L.waitFor('main', () => L.mapped(t, L.MAIN), 60000);
  await L.waitForHome(t);
  await L.waitFor('sc', () => L.readLog(t.env).includes('kısayol kayıtlı: CmdOrCtrl+Shift+Space'));
  await L.showPalette(t);
  await L.sleep(1500);
  const id = L.windowTitled(t.env, L.QUICK).id;
  console.log('before', L.windowGeometry(t.env, id));
  await L.typeInPalette(t, 'ilk soru');
  await L.waitFor('cevap', () => L.readLog(t.env).includes('cevap'));
  await L.sleep(1500);
  console.log('after', L.windowGeometry(t.env, id));
  L.screenshot(t.env, '/tmp/e2e5dbg/size.png');
} finally { await L.cleanup(); }
