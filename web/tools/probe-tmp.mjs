import { serveSite, launchChromium } from './local-site.mjs';
const server = await serveSite('/work/main/build-site');
const chromium = await launchChromium();
const page = await chromium.browser.newPage();
page.on('console', (m) => { if (m.text().startsWith('MARK')) console.log(m.text()); });
for (let i = 0; i < 2; ++i) {
  await page.goto(`${server.origin}/#t=${1041476645 + i}`);
  await page.waitForFunction(() => document.querySelector('#play') && !document.querySelector('#play').disabled, { timeout: 30000 });
  await new Promise((r) => setTimeout(r, 800));
  await page.evaluate(() => window.dispatchEvent(new Event('pointermove')));
  await page.waitForFunction(() => document.querySelector('#play').dataset.ready === 'yes', { timeout: 30000 });
  console.log('--');
}
await chromium.close(); server.close();
