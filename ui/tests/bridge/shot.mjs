// Screenshots of the stub's pages with the bridge at work, for a look by eye:
//   node ui/tests/bridge/shot.mjs [OUT_DIR]   (default /tmp; keep them out of git)
import { startStub, launch, openPage, ready, waitFor, PNG_URL } from './harness.mjs';

const out = process.argv[2] || '/tmp';
const stub = await startStub(['--no-login']);
const browser = await launch();
try {
  const h = await openPage(browser, { stub, contextOptions: { viewport: { width: 1000, height: 640 } } });
  await h.page.goto(stub.url('/'));
  await ready(h);
  await h.page.fill('#input', 'bir yapılacaklar uygulaması yap');
  await h.page.press('#input', 'Enter');
  await h.page.waitForSelector('.msg.fleet .tag');
  await h.page.evaluate((u) => window.__tivliDesktop.attachImage(u), PNG_URL);
  await h.page.waitForSelector('#chips .chip.ok');
  await h.page.evaluate(() => window.__tivliDesktop.toast('Ekran görüntüsü sohbete eklendi.', 60000));
  await h.page.waitForTimeout(400);
  await h.page.screenshot({ path: `${out}/fleet-home-toast.png` });

  await h.page.goto(stub.url('/studio?ci2=1'));
  await ready(h);
  await h.page.evaluate(() => window.__tivliDesktop.prefill('Studio komutu', true));
  await waitFor(() => h.page.evaluate(() => document.querySelectorAll('.msg.fleet').length === 1));
  await h.page.evaluate(() => window.__tivliDesktop.toast('Ekran görüntüsü yüklenemedi: <b>kota</b> doldu', 60000));
  await h.page.waitForTimeout(400);
  await h.page.screenshot({ path: `${out}/fleet-studio-toast.png` });
  console.log(`${out}/fleet-home-toast.png ${out}/fleet-studio-toast.png`);
} finally {
  await browser.close();
  stub.stop();
}
