// What the page's tests and tools share: the built site served on
// 127.0.0.1, and Debian's Chromium started headless for it, with a profile
// of its own and none of the background requests a fresh browser makes.
import { createServer } from 'node:http';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { gzipSync } from 'node:zlib';
import puppeteer from 'puppeteer-core';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.png': 'image/png',
  '.webmanifest': 'application/manifest+json' };

// Serves the folder `site` on a free port of 127.0.0.1; resolves to the
// server's origin, a function that serves another folder from then on (as a
// host does when a new version of the site goes up) and one that stops it,
// closing its open connections, as a network that goes away would. With
// `cleanUrls`, it sends /index.html (of any folder) to its folder with a
// 301, as several static hosts do. With `failFirst` (a path), the first
// request for that path is answered 503, as by a host that failed once.
// With `compress`, text and the module go gzipped to a browser that takes
// it, as static hosts send them. With `hold` (a path), the answers to that
// path send the first half of the file and the rest only once `release()`
// is called, as a slow network would keep them coming. Every answer is
// noted in `requests`: { path, status, bytes } (bytes: the body as sent).
const COMPRESSED = new Set(['.html', '.js', '.mjs', '.css', '.wasm', '.webmanifest', '.svg']);
export async function serveSite(site, {
  cleanUrls = false, failFirst = null, compress = false, hold = null,
} = {}) {
  let folder = site;
  let failed = false;
  const requests = [];
  let released = false;
  const held = [];
  const server = createServer((request, response) => {
    let path;
    try {
      path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    } catch {
      response.writeHead(400);
      response.end();
      return;
    }
    if (path === failFirst && !failed) {
      failed = true;
      response.writeHead(503);
      response.end();
      return;
    }
    if (cleanUrls && path.endsWith('/index.html')) {
      response.writeHead(301, { Location: path.slice(0, -'index.html'.length) });
      response.end();
      return;
    }
    if (path.endsWith('/')) path += 'index.html';
    try {
      let body = readFileSync(join(folder, path));
      const headers = {
        'Content-Type': TYPES[extname(path)] ?? 'application/octet-stream',
        'Cache-Control': 'max-age=3600',
      };
      if (compress && COMPRESSED.has(extname(path)) &&
          /\bgzip\b/.test(request.headers['accept-encoding'] ?? '')) {
        body = gzipSync(body);
        headers['Content-Encoding'] = 'gzip';
        headers.Vary = 'Accept-Encoding';
      }
      requests.push({ path, status: 200, bytes: body.length });
      headers['Content-Length'] = body.length;
      response.writeHead(200, headers);
      if (path !== hold || released) {
        response.end(body);
        return;
      }
      const half = Math.floor(body.length / 2);
      response.write(body.subarray(0, half));
      held.push(() => response.end(body.subarray(half)));
    } catch {
      requests.push({ path, status: 404, bytes: 0 });
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    serve: (next) => { folder = next; },
    requests,
    release: () => {
      released = true;
      for (const rest of held.splice(0)) rest();
    },
    close: () => { server.close(); server.closeAllConnections(); },
  };
}

// A name that the browsers the tests start take for 127.0.0.1: a page
// served there over http is not in a secure context, as on a phone that
// opens a computer's address on the same network.
export const INSECURE_NAME = 'quindelia.test';

// Starts headless Chromium in the time zone `zone`, with sound (puppeteer
// would mute it); resolves to the browser and a function that closes it and
// removes its profile. INSECURE_NAME goes to 127.0.0.1, over http as asked.
export async function launchChromium(zone = 'UTC') {
  const profile = mkdtempSync(join(tmpdir(), 'quindelia-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    env: { ...process.env, TZ: zone },
    ignoreDefaultArgs: ['--mute-audio'],
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update',
      '--disable-sync', `--user-data-dir=${profile}`,
      `--host-resolver-rules=MAP ${INSECURE_NAME} 127.0.0.1`, '--disable-features=HttpsUpgrades'],
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Run in the page before its own scripts (page.evaluateOnNewDocument): every
// audio context it makes is counted in window.audioContexts, and whatever it
// connects to the speakers (or to a stream, which a phone's page plays
// through a media element) also feeds an analyser; window.peakLevel() gives
// the loudest of the last 4096 samples, 0 in silence.
export function listenIn() {
  window.audioContexts = [];
  const Context = window.AudioContext;
  window.AudioContext = class extends Context {
    constructor(...options) { super(...options); window.audioContexts.push(this); }
  };
  const connect = AudioNode.prototype.connect;
  const analysers = [];
  AudioNode.prototype.connect = function (target, ...rest) {
    if (target instanceof AudioDestinationNode || target instanceof MediaStreamAudioDestinationNode) {
      const analyser = this.context.createAnalyser();
      analyser.fftSize = 4096;
      connect.call(this, analyser);
      analysers.push(analyser);
    }
    return connect.call(this, target, ...rest);
  };
  window.peakLevel = () => {
    let peak = 0;
    const samples = new Float32Array(4096);
    for (const analyser of analysers) {
      analyser.getFloatTimeDomainData(samples);
      for (const sample of samples) peak = Math.max(peak, Math.abs(sample));
    }
    return peak;
  };
}
