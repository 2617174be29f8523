// Takes README's picture of the page: the built site served on 127.0.0.1,
// opened in Debian's headless Chromium at a given second, once the piece
// has played for three seconds; the whole page, all its controls shown.
//   node web/tools/screenshot.mjs [site folder] [picture] [second]
import { serveSite, launchChromium } from './local-site.mjs';

const [site = 'build-site', picture = 'doc/page.png', second = '1041476645'] =
  process.argv.slice(2);
const server = await serveSite(site);
const chromium = await launchChromium();
try {
  const page = await chromium.browser.newPage();
  await page.setViewport({ width: 1100, height: 800 });
  await page.goto(`${server.origin}/#t=${second}`, { waitUntil: 'networkidle0' });
  await page.click('#play');
  // The position slider follows the music, in seconds.
  await page.waitForFunction(() => Number(document.querySelector('#position').value) >= 3,
    { timeout: 60000 });
  await page.screenshot({ path: picture, fullPage: true });
  console.log(`${picture}: the page playing the piece of ${second}`);
} finally {
  await chromium.close();
  server.close();
}
