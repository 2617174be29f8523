// Takes README's picture of the page: the built site served on 127.0.0.1,
// opened in Debian's headless Chromium at a given second, a few seconds
// after Play was pressed.
//   node web/tools/screenshot.mjs [site folder] [picture] [second]
import { createServer } from 'node:http';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import puppeteer from 'puppeteer-core';

const [site = 'build-site', picture = 'doc/page.png', second = '1041476645'] =
  process.argv.slice(2);
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm' };
const server = createServer((request, response) => {
  const url = new URL(request.url, 'http://x').pathname;
  const path = url === '/' ? '/index.html' : url;
  try {
    const body = readFileSync(join(site, path));
    response.writeHead(200, { 'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream' });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const profile = mkdtempSync(join(tmpdir(), 'quindelia-screenshot-'));
const browser = await puppeteer.launch({
  executablePath: '/usr/bin/chromium',
  env: { ...process.env, TZ: 'UTC' },
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--no-first-run', `--user-data-dir=${profile}`],
});
try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1100, height: 800 });
  await page.goto(`http://127.0.0.1:${server.address().port}/#t=${second}`,
    { waitUntil: 'networkidle0' });
  await page.click('#play');
  await new Promise((resolve) => setTimeout(resolve, 6000));
  await page.screenshot({ path: picture });
  console.log(`${picture}: the page playing the piece of ${second}`);
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
