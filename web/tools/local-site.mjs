// What the page's tests and tools share: the built site served on
// 127.0.0.1, and Debian's Chromium started headless for it, with a profile
// of its own and none of the background requests a fresh browser makes.
import { createServer } from 'node:http';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import puppeteer from 'puppeteer-core';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.wasm': 'application/wasm' };

// Serves the folder `site` on a free port of 127.0.0.1; resolves to the
// server's origin and a function that stops it.
export async function serveSite(site) {
  const server = createServer((request, response) => {
    const url = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    const path = url.endsWith('/') ? `${url}index.html` : url;
    try {
      const body = readFileSync(join(site, path));
      response.writeHead(200, {
        'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream',
        'Cache-Control': 'max-age=3600',
      });
      response.end(body);
    } catch {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => server.close(),
  };
}

// Starts headless Chromium in the time zone `zone`, with sound (puppeteer
// would mute it); resolves to the browser and a function that closes it and
// removes its profile.
export async function launchChromium(zone = 'UTC') {
  const profile = mkdtempSync(join(tmpdir(), 'quindelia-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    env: { ...process.env, TZ: zone },
    ignoreDefaultArgs: ['--mute-audio'],
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update',
      '--disable-sync', `--user-data-dir=${profile}`],
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
