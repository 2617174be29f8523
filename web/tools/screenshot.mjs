// Takes README's picture of the page: the built site served on 127.0.0.1,
// opened in Debian's headless Chromium at a given second, a few seconds
// after Play was pressed.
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
  await new Promise((resolve) => setTimeout(resolve, 6000));
  await page.screenshot({ path: picture });
  console.log(`${picture}: the page playing the piece of ${second}`);
} finally {
  await chromium.close();
  server.close();
}
