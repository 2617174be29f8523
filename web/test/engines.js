// The page in the other two engines that visitors use: Debian's Firefox ESR
// (Gecko), driven by puppeteer-core over WebDriver BiDi, and WebKitGTK (the
// engine of Safari), driven through its WebKitWebDriver by selenium-webdriver
// under a virtual X server of its own (Xvfb). Both get the same few
// verbs (see `driver` below), so that one test walks the page's main path
// in each.
//
// What Chromium's tests do through the DevTools protocol before the page's
// own scripts run (count the audio contexts, listen to the output, collect
// errors) cannot be done through classic WebDriver: the tests serve a copy
// of the site whose page loads a small script of their own first
// (engine-hooks.js), with the service worker's list of files and hashes made
// anew for the copy, so that the copy works offline as the site does.
//
// Both browsers play into a sound server that a test starts for itself:
// PulseAudio with a null sink on a private socket (headless Firefox makes
// no audio context run without a sound server, and WebKit's GStreamer
// would look for a sound card).
import { spawn, execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { Builder, Key } from 'selenium-webdriver';
import { listenIn, INSECURE_NAME } from '../tools/local-site.mjs';

export const FIREFOX = '/usr/bin/firefox-esr';
export const WEBKIT_DRIVER = '/usr/bin/WebKitWebDriver';
// MiniBrowser, the small browser of WebKitGTK that its driver automates.
const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// Why an engine cannot be tested here (a program missing), or null.
export function missing(engine) {
  const needs = {
    firefox: [FIREFOX, '/usr/bin/pulseaudio', '/usr/bin/pactl'],
    webkit: [WEBKIT_DRIVER, MINIBROWSER, '/usr/bin/Xvfb', '/usr/bin/pulseaudio', '/usr/bin/pactl'],
  }[engine];
  const absent = needs.filter((path) => !existsSync(path));
  return absent.length ? `${absent.join(' and ')} not installed` : null;
}

// What engine-hooks.js does in the page before its own scripts: every
// audio context counted and listened to (listenIn), the page's errors, its
// failed loads and breaches of its policy collected in window.pageProblems,
// and every Blob the page offers kept by its object URL, so that the test
// can read the bytes behind a download link (the page's policy rightly
// lets it fetch no blob: address, and classic WebDriver cannot lift it).
// With ?no-opus in the address, the engine's WebCodecs says it cannot
// encode Opus, as Safari's does; with ?lacks=web-audio, worklet or wasm, the
// page finds no Web Audio, no AudioWorklet or no WebAssembly.
function hooks() {
  const lacks = new URLSearchParams(location.search).get('lacks');
  if (lacks === 'web-audio') {
    delete window.AudioContext;
    delete window.webkitAudioContext;
    delete window.OfflineAudioContext;
  } else if (lacks === 'worklet') {
    delete window.AudioWorklet;
    delete window.AudioWorkletNode;
    delete BaseAudioContext.prototype.audioWorklet;
  } else if (lacks === 'wasm') {
    delete window.WebAssembly;
  }
  if (new URLSearchParams(location.search).has('no-opus') && window.AudioEncoder) {
    const supported = AudioEncoder.isConfigSupported.bind(AudioEncoder);
    AudioEncoder.isConfigSupported = (config) =>
      (config.codec === 'opus' ? Promise.resolve({ supported: false, config }) : supported(config));
  }
  window.pageProblems = [];
  const note = (text) => window.pageProblems.push(text);
  window.addEventListener('error', (event) => {
    if (event.target && event.target !== window) {
      note(`failed: ${event.target.src ?? event.target.href}`);
    } else {
      note(`error: ${event.message}`);
    }
  }, true);
  window.addEventListener('unhandledrejection', (event) => note(`rejected: ${event.reason}`));
  document.addEventListener('securitypolicyviolation',
    (event) => note(`CSP: ${event.violatedDirective} ${event.blockedURI}`));
  const error = console.error;
  console.error = (...args) => { note(args.map(String).join(' ')); error.apply(console, args); };
  window.offeredBlobs = new Map();
  const make = URL.createObjectURL;
  URL.createObjectURL = (blob) => {
    const url = make.call(URL, blob);
    window.offeredBlobs.set(url, blob);
    return url;
  };
}

// Copies `site` into a new folder with the hooks: index.html loads
// engine-hooks.js before anything else, and sw.js lists both files with
// their hashes, as build-site.sh writes it. Returns the folder.
export function siteWithHooks(site) {
  const folder = mkdtempSync(join(tmpdir(), 'quindelia-engines-'));
  cpSync(site, folder, { recursive: true });
  const script = `(${listenIn})();\n(${hooks})();\n`;
  writeFileSync(join(folder, 'engine-hooks.js'), script);
  const page = readFileSync(join(folder, 'index.html'), 'utf8');
  const hooked = page.replace('<link rel="manifest"',
    '<script src="engine-hooks.js"></script>\n  <link rel="manifest"');
  if (hooked === page) throw new Error('index.html has no manifest link to put the hooks before');
  writeFileSync(join(folder, 'index.html'), hooked);
  const sha = (data) => createHash('sha256').update(data).digest('hex');
  const worker = readFileSync(join(folder, 'sw.js'), 'utf8')
    .replace(/"index.html": "[0-9a-f]+"/, `"index.html": "${sha(hooked)}"`)
    .replace('const FILES = {\n', `const FILES = {\n  "engine-hooks.js": "${sha(script)}",\n`);
  writeFileSync(join(folder, 'sw.js'), worker);
  return folder;
}

// Starts a PulseAudio server with a null sink on a socket in a new folder;
// resolves to the address for PULSE_SERVER and a function that stops it.
export async function startSoundServer() {
  const folder = mkdtempSync(join(tmpdir(), 'quindelia-pulse-'));
  const socket = join(folder, 'native');
  const server = spawn('/usr/bin/pulseaudio', [
    '-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes',
    '--log-target=stderr', '--log-level=error',
    '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '-L', 'module-null-sink sink_name=quiet',
  ], { env: { ...process.env, HOME: folder, XDG_RUNTIME_DIR: folder, XDG_CONFIG_HOME: folder }, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  server.stderr.on('data', (data) => { log += data; });
  const address = `unix:${socket}`;
  const ended = new Promise((resolve) => server.once('exit', resolve));
  for (let tries = 0; ; ++tries) {
    if (server.exitCode !== null) throw new Error(`pulseaudio ended: ${log}`);
    try {
      execFileSync('/usr/bin/pactl', ['--server', address, 'info'], { stdio: 'ignore' });
      break;
    } catch {
      if (tries >= 100) throw new Error(`pulseaudio did not answer on ${socket} within 10 s: ${log}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  return {
    address,
    stop: async () => {
      server.kill('SIGTERM');
      await ended;
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

// The verbs a test uses, the same in both engines:
//   open(url)                  loads url and waits for its load event
//   evaluate(fn, ...args)      runs fn (sync or async) in the page, gives its JSON result
//   click(selector)            clicks the element as a pointer does
//   focus(selector)            gives the element the focus
//   enter()                    presses Enter on the keyboard, wherever the focus is
//   tab()                      presses Tab on the keyboard
//   run(source)                runs a script's source text in the page
//   scheme                     the colour scheme the page is shown in
//   until(what, fn, ms, ...args)  waits (every 100 ms, at most ms) until fn holds in the page
//   close()                    ends the browser and all it started
function driver(name, { open, evaluate, click, focus, enter, tab, run, scheme, close }) {
  const until = async (what, predicate, ms = 30000, ...args) => {
    const began = Date.now();
    for (;;) {
      if (await evaluate(predicate, ...args)) return;
      if (Date.now() - began > ms) {
        throw new Error(`${name}: waited ${ms / 1000} s for this, and it did not happen: ${what}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  return { name, open, evaluate, click, focus, enter, tab, run, scheme, until, close };
}

// Firefox ESR, headless, in its own profile, playing into `sound`;
// INSECURE_NAME is taken for this computer, and a page there over http is
// not in a secure context.
export async function launchFirefox(sound) {
  const profile = mkdtempSync(join(tmpdir(), 'quindelia-firefox-'));
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
    userDataDir: profile,
    // Dark, where WebKit's page is light: over WebDriver BiDi the scheme
    // cannot be changed once the browser runs.
    extraPrefsFirefox: {
      'layout.css.prefers-color-scheme.content-override': 0,
      'network.dns.localDomains': INSECURE_NAME,
    },
    env: { ...process.env, TZ: 'UTC', PULSE_SERVER: sound.address },
  });
  const page = await browser.newPage();
  return driver('Firefox', {
    open: (url) => page.goto(url, { waitUntil: 'load' }),
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    click: (selector) => page.click(selector),
    focus: (selector) => page.focus(selector),
    enter: () => page.keyboard.press('Enter'),
    tab: () => page.keyboard.press('Tab'),
    run: (source) => page.evaluate(source),
    scheme: 'dark',
    close: async () => {
      await browser.close();
      rmSync(profile, { recursive: true, force: true });
    },
  });
}

// A port of 127.0.0.1 that nothing listens on now. Another program may
// take it before the driver does: launchWebKit then tries another.
async function freePort() {
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

// Tries of a port for the driver, each a port that was free a moment before.
const DRIVER_TRIES = 3;

// `spawn`'s child in a process group of its own, stopped with its group.
function spawnGroup(program, args, options) {
  const child = spawn(program, args, { ...options, detached: true });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const stop = async () => {
    try { process.kill(-child.pid, 'SIGTERM'); } catch { /* already gone */ }
    await ended;
  };
  return { child, stop };
}

// A virtual X server of its own: Xvfb takes a display that no other server
// holds and writes its number to the pipe it is handed (-displayfd), so
// that two runs started at once never share one (xvfb-run -a guesses), and
// it makes no files to leave behind. Resolves to { display, stop }.
async function startX() {
  const x = spawnGroup('/usr/bin/Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let log = '';
  x.child.stderr.on('data', (data) => { log = (log + data).slice(-4000); });
  const number = await new Promise((resolve, reject) => {
    let said = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display within 30 s: ${log}`)), 30000);
    x.child.stdio[3].on('data', (data) => {
      said += data;
      if (said.includes('\n')) { clearTimeout(timer); resolve(said.trim()); }
    });
    x.child.once('exit', () => { clearTimeout(timer); reject(new Error(`Xvfb ended: ${log}`)); });
  }).catch(async (error) => { await x.stop(); throw error; });
  if (!/^[0-9]+$/.test(number)) {
    await x.stop();
    throw new Error(`Xvfb gave the display '${number}'`);
  }
  return { display: `:${number}`, stop: x.stop };
}

// WebKitWebDriver on a free port of 127.0.0.1 in the display `display`,
// once it answers; a driver that ends before it answers (its port taken
// meanwhile) is started again on another. Resolves to { origin, stop }.
async function startDriver(display, sound) {
  for (let attempt = 1; ; ++attempt) {
    const port = await freePort();
    const driver = spawnGroup(WEBKIT_DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
      stdio: ['ignore', 'ignore', 'pipe'],
      env: { ...process.env, TZ: 'UTC', PULSE_SERVER: sound.address, DISPLAY: display },
    });
    let log = '';
    driver.child.stderr.on('data', (data) => { log = (log + data).slice(-4000); });
    const origin = `http://127.0.0.1:${port}`;
    for (let tries = 0; ; ++tries) {
      if (driver.child.exitCode !== null || driver.child.signalCode !== null) break;
      try {
        // Bounded: whatever else took the port may never answer.
        const status = await fetch(`${origin}/status`, { signal: AbortSignal.timeout(2000) });
        if (status.ok) return { origin, stop: driver.stop };
      } catch { /* not yet listening */ }
      if (tries >= 300) {
        await driver.stop();
        throw new Error(`WebKitWebDriver did not answer within 30 s: ${log}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    await driver.stop();
    if (attempt >= DRIVER_TRIES) throw new Error(`WebKitWebDriver ended: ${log}`);
  }
}

// WebKitGTK's MiniBrowser through WebKitWebDriver, in an X server of its
// own; closing ends the driver, the browser and the X server, and nothing
// else.
export async function launchWebKit(sound) {
  const x = await startX();
  let driverStop;
  const stop = async () => {
    try { if (driverStop) await driverStop(); } finally { await x.stop(); }
  };
  let origin;
  try {
    ({ origin, stop: driverStop } = await startDriver(x.display, sound));
  } catch (error) {
    await stop();
    throw error;
  }
  let web;
  try {
    web = await new Builder().usingServer(origin).withCapabilities({
      browserName: 'MiniBrowser',
      'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
    }).build();
    await web.manage().setTimeouts({ script: 120000, pageLoad: 60000 });
  } catch (error) {
    await stop();
    throw error;
  }
  // An async function's result or its error, through the callback that
  // executeAsyncScript passes last.
  const evaluate = async (fn, ...args) => {
    const { value, error } = await web.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.stack || error) }));
    `, ...args);
    if (error) throw new Error(`in WebKit's page: ${error}`);
    return value;
  };
  return driver('WebKit', {
    open: (url) => web.get(url),
    evaluate,
    click: async (selector) => (await web.findElement({ css: selector })).click(),
    focus: (selector) => web.executeScript('document.querySelector(arguments[0]).focus()', selector),
    enter: () => web.actions().sendKeys(Key.ENTER).perform(),
    tab: () => web.actions().sendKeys(Key.TAB).perform(),

    run: (source) => web.executeScript(source),
    // WebDriver has no way to change it: the system's, light under Xvfb.
    scheme: 'light',
    close: async () => {
      try { await web.quit(); } finally { await stop(); }
    },
  });
}
