// The page in headless Chromium (Debian's /usr/bin/chromium, never a downloaded one), against the
// native game:
//   replay     level4.replay played in the page at full speed gives the native --headless trace
//              byte for byte, and the canvas at some of its passes is the native --screenshot
//   live       real key events: title, countdown, play; Escape ends the game with a final screen;
//              the audio context runs after the first key; without focus the game stands still
//   ranking    a run played to the ranking screen, a reload: the stored ranking holds its score
//   tabs       two tabs each play a run to the ranking screen: a third finds both scores
//   without    no WebAssembly: a message; no storage: the game plays, its ranking for the session
//   offline    installable; a reload with no network plays a run to the ranking; a new build
//              replaces the old after a reload
//   move       the ranking exported and imported as the desktop's score.dat, both ways; files
//              that are not a ranking refused
//   budgets    what the page downloads before its first title frame and in all (sizes, not times);
//              the sounds come after it, and one that does not come is told while the game plays on
//   touch      a phone, portrait and landscape: a run with touches only, title to ranking to title
//              (TUMBLERUN_TOUCH_SHOTS=FOLDER also saves a picture of each)
//   submit     runs sent to a ranking server (tumblerun-board on 127.0.0.1) while the game plays
//              on: offered only with a server's address, nothing sent before Submit, bad names
//              refused in the page, two runs of one session ranked with the scores the native game
//              verifies, each run sent once; a server gone is said
// Usage: node run_tests.js PAGE_FOLDER NATIVE_GAME SOURCE_FOLDER BOARD_SERVER
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { execFileSync, spawn } = require('child_process');
const { servePage, launchChromium, downloadedBeforeTitle, wholePageBytes } = require('./page_host');

const [pageFolder, nativeGame, sourceFolder, boardServer] = process.argv.slice(2, 6).map((p) => path.resolve(p));
const replayFile = path.join(sourceFolder, 'tests/data/level4.replay');
const replayFrames = 3715;
// Passes of the replay whose pictures are compared: title, countdown, play at levels 1 and 4,
// the ranking screen.
const shotPasses = [2, 100, 400, 3100, 3600];

let failures = 0;
function check(ok, what) {
  console.log((ok ? 'ok    ' : 'FAIL  ') + what);
  if (!ok) failures++;
}

// PNG as the native game writes it: 8-bit RGB or RGBA, not interlaced.
function decodePng(bytes) {
  let at = 8;
  let width = 0, height = 0, channels = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[12] !== 0 || (body[9] !== 2 && body[9] !== 6)) throw new Error('unexpected PNG kind');
      channels = body[9] === 2 ? 3 : 4;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(width * height * 4);
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? line[x - channels] : 0, b = previous[x], c = x >= channels ? previous[x - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[x] = (line[x] + predicted) & 0xff;
    }
    for (let x = 0; x < width; ++x) {
      out[(y * width + x) * 4] = line[x * channels];
      out[(y * width + x) * 4 + 1] = line[x * channels + 1];
      out[(y * width + x) * 4 + 2] = line[x * channels + 2];
      out[(y * width + x) * 4 + 3] = 255;
    }
    previous = line;
  }
  return { width, height, rgba: out };
}

async function openPage(browser, url, log) {
  const page = await browser.newPage();
  page.on('console', (message) => log.push(message.text()));
  page.on('pageerror', (error) => log.push('page error: ' + error.message));
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

const canvasPixels = (page) =>
  page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < pixels.length; i += 8192) text += String.fromCharCode.apply(null, pixels.subarray(i, i + 8192));
    return btoa(text);
  }).then((text) => Buffer.from(text, 'base64'));

const waitFor = (page, test, timeout, ...args) => page.waitForFunction(test, { timeout, polling: 20 }, ...args);

// The page's clock for a test is the game's passes, not the wall's: a loaded machine runs fewer
// of them in a second, never other ones.
const passes = (page) => page.evaluate(() => Module.tumblerun.passes);
const waitForPass = (page, pass) => waitFor(page, (n) => Module.tumblerun.passes >= n, 30000, pass);

// Puts a key down and resolves, once a pass has read it, to that pass. A listener behind the
// page's own notes the count when the page took the key: the next pass counted sees it.
async function press(page, key) {
  await page.evaluate((code) => {
    window.keyTakenAfter = null;
    window.addEventListener('keydown', function taken(event) {
      if (event.code !== code) return;
      window.removeEventListener('keydown', taken);
      window.keyTakenAfter = Module.tumblerun.passes;
    });
  }, key);
  await page.keyboard.down(key);
  await waitFor(page, () => window.keyTakenAfter !== null &&
    (Module.tumblerun.passes > window.keyTakenAfter || Module.tumblerun.ended), 10000);
  return page.evaluate(() => window.keyTakenAfter + 1);
}

// A key held until a pass has read it, then let go. The page keeps only what is held now, so a
// press and release that both fell between two passes (a busy machine, a slow frame) would never
// be seen.
async function tap(page, key) {
  const pass = await press(page, key);
  await page.keyboard.up(key);
  return pass;
}

function nativeRun(folder) {
  fs.mkdirSync(path.join(folder, 'data'), { recursive: true });
  fs.symlinkSync(path.join(sourceFolder, 'data/dat'), path.join(folder, 'data/dat'));
  const args = ['--headless', '--frames', String(replayFrames), '--replay', replayFile, '--trace', 'trace.jsonl'];
  for (const pass of shotPasses) args.push('--screenshot', pass + ':shot-' + pass + '.png');
  execFileSync(nativeGame, args, { cwd: folder });
  return fs.readFileSync(path.join(folder, 'trace.jsonl'));
}

async function replayTest(browser, base, work) {
  const nativeTrace = nativeRun(path.join(work, 'native'));
  const log = [];
  const url = base + '/index.html?replay=/test-data/level4.replay&fast=1&trace=1&frames=' + replayFrames +
    '&pause=' + shotPasses.join(',');
  const page = await openPage(browser, url, log);
  for (const pass of shotPasses) {
    await waitFor(page, (p) => window.Module && Module.tumblerun && Module.tumblerun.pausedAt === p, 60000, pass);
    const ours = await canvasPixels(page);
    const theirs = decodePng(fs.readFileSync(path.join(work, 'native', 'shot-' + pass + '.png')));
    let differing = 0;
    for (let i = 0; i < ours.length; i += 4)
      if (ours[i] !== theirs.rgba[i] || ours[i + 1] !== theirs.rgba[i + 1] || ours[i + 2] !== theirs.rgba[i + 2]) differing++;
    check(differing === 0, `replay: the canvas at pass ${pass} is the native screenshot (${differing} pixels differ)`);
    if (differing) fs.writeFileSync(path.join(work, 'page-' + pass + '.rgba'), ours);
    await page.evaluate(() => Module.tumblerun.resume());
  }
  await waitFor(page, () => Module.tumblerun.ended, 120000);
  const pageTrace = Buffer.from(await page.evaluate(() => Module.tumblerun.trace), 'utf8');
  const same = Buffer.compare(pageTrace, nativeTrace) === 0;
  if (!same) {
    fs.writeFileSync(path.join(work, 'page-trace.jsonl'), pageTrace);
    const a = pageTrace.toString().split('\n'), b = nativeTrace.toString().split('\n');
    const line = a.findIndex((text, i) => text !== b[i]);
    console.log(`      first differing line ${line + 1}:\n      page:   ${(a[line] || '').slice(0, 300)}\n      native: ${(b[line] || '').slice(0, 300)}`);
  }
  check(same, `replay: the page's trace is the native trace byte for byte (${pageTrace.length} bytes, ${nativeTrace.length} native)`);
  check((await page.evaluate(() => Module.tumblerun.exitStatus)) === 0, 'replay: the game exits with status 0');
  await page.close();
}

async function liveTest(browser, base) {
  const log = [];
  const page = await openPage(browser, base + '/index.html?trace=1', log);
  await waitFor(page, () => window.Module && Module.tumblerun && Module.tumblerun.presents >= 10, 30000);
  // A page that loses focus stands still, as the window does on the desktop, and goes on after.
  // The pass under way when focus goes may still put its picture up; no pass reads keys after.
  // The half second is how long nothing may happen, not a wait for something to.
  const still = await page.evaluate(async () => {
    window.dispatchEvent(new Event('blur'));
    const passes = Module.tumblerun.passes, presents = Module.tumblerun.presents;
    await new Promise((resolve) => setTimeout(resolve, 500));
    const result = [Module.tumblerun.passes - passes, Module.tumblerun.presents - presents];
    window.dispatchEvent(new Event('focus'));
    return result;
  });
  const goesOn = await waitFor(page, (n) => Module.tumblerun.passes > n, 10000, await passes(page)).then(() => true, () => false);
  check(still[0] === 0 && still[1] <= 1 && goesOn,
    `live: the game stands still without focus and goes on with it (passes ${still[0]}, pictures ${still[1]} while away)`);
  const title = await canvasPixels(page);
  const start = await tap(page, 'KeyZ');
  const audio = await waitFor(page, () => Module.tumblerun.audioState() === 'running', 10000).then(() => true, () => false);
  check(audio, 'live: the audio context runs after the first key');
  // A pass shows what the one before it drew: two passes on, the countdown is on the canvas.
  await waitForPass(page, start + 2);
  const countdown = await canvasPixels(page);
  check(!countdown.equals(title), 'live: Z on the title changes the picture');
  // The countdown is 158 passes, then play: walk right for 30 passes.
  await waitForPass(page, start + 165);
  const walked = await press(page, 'ArrowRight');
  const first = await canvasPixels(page);
  await waitForPass(page, walked + 30);
  const second = await canvasPixels(page);
  await page.keyboard.up('ArrowRight');
  check(!first.equals(second), 'live: the picture moves during play');
  const scrolled = await page.evaluate(() => window.scrollX === 0 && window.scrollY === 0);
  check(scrolled, 'live: the arrow keys do not scroll the page');
  await tap(page, 'Escape');
  await waitFor(page, () => Module.tumblerun.ended, 10000);
  const ending = await page.evaluate(() => ({
    status: Module.tumblerun.exitStatus,
    trace: Module.tumblerun.trace,
    message: document.getElementById('message').hidden ? '' : document.getElementById('message').textContent,
  }));
  const lines = ending.trace.trim().split('\n');
  const states = new Set(lines.slice(0, -1).map((line) => JSON.parse(line).state));
  check(states.has(2) && states.has(3), `live: the game went through countdown and play (states seen: ${[...states].join(',')})`);
  check(/^{"end":"escape",/.test(lines[lines.length - 1]),
    'live: Escape ended the game: ' + lines[lines.length - 1]);
  // Only that: every picture and sound loaded, so no failed load is told before it.
  check(ending.status === 0 && /^TumbleRun has ended/.test(ending.message),
    'live: the page says the game has ended, and nothing else: "' + ending.message + '"');
  const errors = log.filter((line) => /error|abort|exception/i.test(line));
  check(errors.length === 0, 'live: nothing went wrong on the console' + (errors.length ? ': ' + errors.join(' | ') : ''));
  await page.close();
}

async function rankingTest(browser, base) {
  const log = [];
  // Storage of its own: the live test's run must not be what is found after the reload.
  const context = await browser.createBrowserContext();
  const page = await openPage(context, base + '/index.html', log);
  await waitFor(page, () => window.Module && Module.tumblerun && Module.tumblerun.presents >= 10, 30000);
  check((await page.evaluate(() => Module.tumblerun.storage)) === 'indexeddb', 'ranking: the page stores the ranking in IndexedDB');
  // Start, stand still: the character falls off and the run ends on the ranking screen, which
  // saves the ranking and stores it.
  await tap(page, 'KeyZ');
  // Counted once IndexedDB has committed the save, so the reload cannot cut it short.
  await waitFor(page, () => Module.tumblerun.flushes >= 1, 30000);
  await page.reload({ waitUntil: 'load' });
  await waitFor(page, () => window.Module && Module.tumblerun && Module.tumblerun.presents >= 10, 30000);
  await tap(page, 'Escape');
  await waitFor(page, () => Module.tumblerun.ended, 10000);
  // After the reload the game read the ranking at start: the first ranking place is the run's.
  const page2 = await openPage(context, base + '/index.html?trace=1', log);
  await waitFor(page2, () => window.Module && Module.tumblerun && Module.tumblerun.presents >= 10, 30000);
  await tap(page2, 'Escape');
  await waitFor(page2, () => Module.tumblerun.ended, 10000);
  const first = JSON.parse((await page2.evaluate(() => Module.tumblerun.trace)).split('\n')[0]);
  check(first.ranking[0] > 0, `ranking: after a reload the ranking holds the last run's score (${first.ranking.slice(0, 3)})`);
  if (!(first.ranking[0] > 0)) console.log('      console: ' + log.join(' | '));
  await context.close();
}

// Two tabs share one IndexedDB, and each keeps a copy of the ranking in memory from its start:
// the one that saves second must add its score to what the first stored, not write over it.
async function tabsTest(browser, base) {
  const log = [];
  const context = await browser.createBrowserContext();
  // Each in a window of its own: a tab behind another is hidden, and a hidden page stands still.
  const cdp = await browser.target().createCDPSession();
  let windows = 0;
  const openWindow = async (url) => {
    const blank = 'about:blank#' + ++windows;
    await cdp.send('Target.createTarget', { url: blank, browserContextId: context.id, newWindow: true });
    const page = await (await browser.waitForTarget((target) => target.url() === blank)).page();
    page.on('console', (message) => log.push(message.text()));
    page.on('pageerror', (error) => log.push('page error: ' + error.message));
    await page.goto(url, { waitUntil: 'load' });
    return page;
  };
  const ready = (page) => waitFor(page, () => window.Module && Module.tumblerun && Module.tumblerun.presents >= 10, 30000);
  const first = await openWindow(base + '/index.html');
  const second = await openWindow(base + '/index.html');
  // Both have read the stored ranking (none yet) before either run ends.
  await ready(first);
  await ready(second);
  await tap(first, 'KeyZ');
  await tap(second, 'KeyZ');
  await waitFor(first, () => Module.tumblerun.flushes >= 1, 30000);
  await waitFor(second, () => Module.tumblerun.flushes >= 1, 30000);
  const third = await openWindow(base + '/index.html?trace=1');
  await ready(third);
  await tap(third, 'Escape');
  await waitFor(third, () => Module.tumblerun.ended, 10000);
  const ranking = JSON.parse((await third.evaluate(() => Module.tumblerun.trace)).split('\n')[0]).ranking;
  const places = ranking.filter((score) => score > 0).length;
  check(places === 2, `tabs: two tabs that each ended a run leave both scores in the ranking (${ranking.slice(0, 3)})`);
  if (places !== 2) console.log('      console: ' + log.join(' | '));
  await cdp.detach();
  await context.close();
}

// Browsers that cannot: no WebAssembly gets a message instead of a dead page; no storage (a
// private window that refuses IndexedDB) plays on with a ranking that lasts the session.
async function withoutTest(browser, base) {
  const bare = await browser.newPage();
  await bare.evaluateOnNewDocument(() => { delete window.WebAssembly; });
  await bare.goto(base + '/index.html', { waitUntil: 'load' });
  const message = await bare.evaluate(() => document.getElementById('message').textContent);
  check(/WebAssembly/.test(message), `without WebAssembly the page says so: "${message}"`);
  await bare.close();

  const log = [];
  const page = await browser.newPage();
  page.on('console', (line) => log.push(line.text()));
  await page.evaluateOnNewDocument(() => {
    Object.defineProperty(window, 'indexedDB', { get() { throw new Error('storage is off in this window'); } });
  });
  await page.goto(base + '/index.html', { waitUntil: 'load' });
  await waitFor(page, () => window.Module && Module.tumblerun && Module.tumblerun.presents >= 10, 30000);
  await tap(page, 'KeyZ');
  await waitFor(page, () => { try { return FS.readFile('/data/score.dat')[0] > 0; } catch (e) { return false; } }, 30000);
  const said = log.filter((line) => /ranking lasts this session/.test(line));
  check(said.length === 1 && (await page.evaluate(() => Module.tumblerun.storage)) === 'memory',
    `without storage the game plays, keeps its ranking for the session and says so once (${said.length} lines)`);
  await page.close();
}

// The installed game: the manifest and the service worker pass Chromium's install checks; with
// no network a reload still plays a run to the ranking; a new build served after the first is
// the one that runs after a reload, and then the only one cached.
async function offlineTest(browser, base, work, server) {
  const log = [];
  // The browser's own profile: Chromium installs nothing from an incognito context.
  const page = await openPage(browser, base + '/index.html', log);
  await waitFor(page, () => navigator.serviceWorker.controller !== null, 30000);
  const cdp = await page.target().createCDPSession();
  const manifest = await cdp.send('Page.getAppManifest');
  const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
  check(manifest.errors.length === 0 && installabilityErrors.length === 0,
    'offline: Chromium accepts the manifest and the service worker for installing (' +
    JSON.stringify([manifest.errors, installabilityErrors]) + ')');
  await cdp.detach();

  const build = () => page.evaluate(() => caches.keys().then((names) => names.join(',')));
  const first = await build();
  const playsOffline = async (what) => {
    await page.setOfflineMode(true);
    server.offline = true;
    const response = await page.reload({ waitUntil: 'load' });
    await waitFor(page, () => window.Module && Module.tumblerun && Module.tumblerun.presents >= 10, 30000);
    await tap(page, 'KeyZ');
    // Standing still, the character falls off: the run ends on the ranking screen, which stores it.
    const ranked = await waitFor(page, () => Module.tumblerun.flushes >= 1, 30000).then(() => true, () => false);
    // The sounds, fetched after the title, came from the offline copy too.
    const sounds = fs.readdirSync(path.join(server.pageFolder, 'data/dat/sound')).length;
    const heard = await waitFor(page, (n) => Module.tumblerun.soundsFetched === n, 30000, sounds).then(() => true, () => false) &&
      (await page.evaluate(() => Module.tumblerun.told)) === null;
    check(response.fromServiceWorker() && ranked && heard,
      `offline: ${what}: with no network a reload plays a run to the ranking, every sound there`);
    server.offline = false;
    await page.setOfflineMode(false);
  };
  await playsOffline('first build');

  // A second build: other contents, so another cache name.
  const second = path.join(work, 'second-build');
  fs.cpSync(server.pageFolder, second, { recursive: true });
  const index = path.join(second, 'index.html');
  fs.writeFileSync(index, fs.readFileSync(index, 'utf8').replace('<title>', '<meta name="build" content="second">\n<title>'));
  execFileSync('bash', [path.join(sourceFolder, 'web/make_service_worker.sh'), second]);
  server.pageFolder = second;
  await page.reload({ waitUntil: 'load' });
  await waitFor(page, () => window.Module && Module.tumblerun && Module.tumblerun.presents >= 10, 30000);
  const running = await page.evaluate(() => (document.querySelector('meta[name=build]') || {}).content);
  check(running === 'second', `offline: after a reload the second build runs (${running || 'the first'})`);
  const replaced = await waitFor(page, (old) => caches.keys().then((names) => names.length === 1 && names[0] !== old),
    30000, first).then(() => true, () => false);
  check(replaced, `offline: the second build's cache replaced the first's (${first} -> ${await build()})`);
  await playsOffline('second build');
  const again = await page.evaluate(() => (document.querySelector('meta[name=build]') || {}).content);
  check(again === 'second', 'offline: without a network the second build runs');
  await page.close();
}

// The ranking moves between the desktop game and the page both ways, as the desktop's 40-byte
// score.dat; files that are not a ranking are refused with a message and leave the stored one.
async function moveTest(browser, base, work) {
  const log = [];
  const folder = path.join(work, 'move');
  fs.mkdirSync(path.join(folder, 'data'), { recursive: true });
  fs.symlinkSync(path.join(sourceFolder, 'data/dat'), path.join(folder, 'data/dat'));
  const scoreFile = path.join(folder, 'data/score.dat');
  const scoresOf = (bytes) => Array.from({ length: 10 }, (_, i) => bytes.readUInt32LE(4 * i));
  // The desktop's ranking: a few scores it had, and the replay's run added by the game itself.
  const had = Buffer.alloc(40);
  [90000, 5000, 800, 82].forEach((score, i) => had.writeUInt32LE(score, 4 * i));
  fs.writeFileSync(scoreFile, had);
  execFileSync(nativeGame, ['--headless', '--frames', String(replayFrames), '--replay', replayFile], { cwd: folder });
  const desktop = fs.readFileSync(scoreFile);

  const context = await browser.createBrowserContext();
  const page = await openPage(context, base + '/index.html?trace=1', log);
  const ready = () => waitFor(page, () => window.Module && Module.tumblerun && Module.tumblerun.presents >= 10 &&
    !document.getElementById('import').disabled, 30000);
  await ready();
  const choose = async (name, bytes) => {
    const file = path.join(work, name);
    fs.writeFileSync(file, bytes);
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#import')]);
    await chooser.accept([file]);
  };
  const stored = () => page.evaluate(() => Array.from(Module.tumblerun.exportRanking()));
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), choose('desktop.dat', desktop)]);
  await ready();
  const reversed = Buffer.alloc(40);
  [5, 6].forEach((score, i) => reversed.writeUInt32LE(score, 4 * i));
  const refusedCases = [
    ['empty', Buffer.alloc(0), /0 bytes/],
    ['one byte short', desktop.subarray(0, 39), /39 bytes/],
    ['one byte long', Buffer.concat([desktop, Buffer.alloc(1)]), /41 bytes/],
    ['a picture', fs.readFileSync(path.join(sourceFolder, 'packaging/icons/tumblerun-16.png')), /bytes/],
    ['scores out of order', reversed, /not in order/],
  ];
  for (const [name, bytes, said] of refusedCases) {
    const before = await page.evaluate(() => Module.tumblerun.refusals);
    await choose(name + '.dat', bytes);
    await waitFor(page, (n) => Module.tumblerun.refusals > n, 10000, before);
    const text = await page.evaluate(() => document.getElementById('message').textContent);
    const unchanged = Buffer.from(await stored()).equals(desktop);
    check(said.test(text) && /stays as it was/.test(text) && unchanged,
      `move: ${name}: refused, the ranking unchanged: "${text}"`);
  }

  // A run in the page: standing still, the character falls off and its score joins the ranking.
  await tap(page, 'KeyZ');
  await waitFor(page, () => Module.tumblerun.flushes >= 1, 30000);
  await tap(page, 'Escape');
  await waitFor(page, () => Module.tumblerun.ended, 10000);
  const first = JSON.parse((await page.evaluate(() => Module.tumblerun.trace)).split('\n')[0]);
  check(JSON.stringify(first.ranking) === JSON.stringify(scoresOf(desktop)),
    `move: the desktop's score.dat imported is the ranking the page starts with (${first.ranking.slice(0, 6)})`);

  // Exported through the button, as a download.
  const downloads = path.join(work, 'downloads');
  fs.mkdirSync(downloads);
  const cdp = await browser.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, browserContextId: context.id, eventsEnabled: true });
  const done = new Promise((resolve) => cdp.on('Browser.downloadProgress', (event) => { if (event.state !== 'inProgress') resolve(event.state); }));
  await page.click('#export');
  const state = await done;
  await cdp.detach();
  const exported = state === 'completed' ? fs.readFileSync(path.join(downloads, 'score.dat')) : Buffer.alloc(0);
  // What the export holds beyond the imported ranking: the page's one run.
  const added = exported.length === 40 ? scoresOf(exported) : [];
  for (const score of scoresOf(desktop)) if (added.includes(score)) added.splice(added.indexOf(score), 1);
  check(exported.length === 40 && added.length === 1 && added[0] > 0,
    `move: the export is a 40-byte ranking, the imported one with the page's run added (${state}, ${exported.length} bytes, added ${added})`);
  // The desktop game reads it as its own.
  fs.writeFileSync(scoreFile, exported);
  execFileSync(nativeGame, ['--headless', '--frames', '2', '--trace', 'trace.jsonl'], { cwd: folder });
  const nativeFirst = JSON.parse(fs.readFileSync(path.join(folder, 'trace.jsonl'), 'utf8').split('\n')[0]);
  check(exported.length === 40 && JSON.stringify(nativeFirst.ranking) === JSON.stringify(scoresOf(exported)),
    `move: the desktop game starts with the exported ranking (${nativeFirst.ranking.slice(0, 6)})`);
  await context.close();
}

// The budgets' sizes (bench/web.sh measures the times): the first title frame needs the program,
// the pictures and the face; the sounds come after it, and the whole page stays small.
async function budgetsTest(browser, base) {
  const beforeLimit = 600000, wholeLimit = 3000000;
  const soundCount = fs.readdirSync(path.join(pageFolder, 'data/dat/sound')).length;
  const context = await browser.createBrowserContext();
  const page = await openPage(context, base + '/index.html', []);
  await waitFor(page, () => window.Module && Module.tumblerun && Module.tumblerun.drawTimes.length >= 3, 30000);
  const before = await downloadedBeforeTitle(page, pageFolder);
  const gzip = before.reduce((sum, file) => sum + file[2], 0);
  const sounds = before.filter(([name]) => name.endsWith('.wav'));
  check(gzip <= beforeLimit && sounds.length === 0,
    `budgets: before the first title frame the page downloads ${gzip} bytes gzip -9 (at most ${beforeLimit}), no sound (${before.map((file) => file[0]).join(' ')})`);
  const whole = wholePageBytes(pageFolder);
  check(whole <= wholeLimit, `budgets: the whole page is ${whole} bytes (at most ${wholeLimit})`);
  const came = await waitFor(page, (n) => Module.tumblerun.soundsFetched === n, 30000, soundCount).then(() => true, () => false);
  const told = await page.evaluate(() => Module.tumblerun.told);
  check(came && told === null, `budgets: the ${soundCount} sounds come after the first title frame, each one the game can play (${told || 'nothing told'})`);
  await context.close();

  // A sound whose file does not come: said, as a file not found is, and the game plays on.
  const other = await browser.createBrowserContext();
  const missing = await other.newPage();
  await missing.setRequestInterception(true);
  // Past the offline copy too, whose worker would fetch the file where the page cannot refuse it.
  await missing.setBypassServiceWorker(true);
  missing.on('request', (request) => (/shirt_in\.wav$/.test(request.url()) ? request.respond({ status: 404, body: '' }) : request.continue()));
  await missing.goto(base + '/index.html', { waitUntil: 'load' });
  await waitFor(missing, (n) => window.Module && Module.tumblerun && Module.tumblerun.soundsFetched === n, 30000, soundCount);
  const start = await tap(missing, 'KeyZ');
  const playsOn = await waitFor(missing, (n) => Module.tumblerun.passes > n, 10000, start + 30).then(() => true, () => false);
  const said = await missing.evaluate(() => Module.tumblerun.told || '');
  check(/shirt_in\.wav/.test(said) && playsOn, `budgets: a sound that does not come is told and the game plays on: "${said}"`);
  await other.close();
}

// The ranking server on a free port of 127.0.0.1, its database in `folder`: resolves to the
// process and its address once it says where it listens.
function startBoard(folder) {
  const board = spawn(boardServer, ['--listen', '127.0.0.1', '--port', '0', '--database', path.join(folder, 'board.db'),
                                    '--home', sourceFolder], { stdio: ['ignore', 'pipe', 'pipe'] });
  let said = '';
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the ranking server did not say where it listens: ' + said)), 30000);
    const hear = (chunk) => {
      said += chunk;
      const address = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(said);
      if (address) {
        clearTimeout(timer);
        resolve({ board, address: address[1] });
      }
    };
    board.stdout.on('data', hear);
    board.stderr.on('data', (chunk) => { said += chunk; });
    board.on('exit', (status) => {
      clearTimeout(timer);
      reject(new Error(`the ranking server ended (${status}): ${said}`));
    });
  });
}

// Runs played in the page and sent to the ranking server while the game plays on. The form
// shows on the ranking screen only when the page has a server's address; nothing reaches the
// server before Submit; a name the server would refuse is refused in the page; Submit sends the
// session as the game kept it at the run's end, which the server ranks by its last run and the
// native game verifies; the player goes on to a second run, and a second Submit sends the longer
// session, ranked with the second run's score. A server gone by then is said.
async function submitTest(browser, base, work) {
  const folder = path.join(work, 'submit');
  fs.mkdirSync(folder);
  const { board, address } = await startBoard(folder);
  const context = await browser.createBrowserContext();
  const home = path.join(folder, 'native');
  fs.mkdirSync(path.join(home, 'data'), { recursive: true });
  fs.symlinkSync(path.join(sourceFolder, 'data/dat'), path.join(home, 'data/dat'));
  // The scores of the runs in a recording, as the native game's --verify finds them.
  const verifyNatively = (replay, name) => {
    fs.writeFileSync(path.join(home, name), replay);
    try {
      const said = execFileSync(nativeGame, ['--verify', name], { cwd: home, encoding: 'utf8' });
      const scores = /the runs scored ([0-9, ]+)/.exec(said);
      return { said: said.trim(), scores: scores ? scores[1].trim().split(/[ ,]+/).map(Number) : [] };
    } catch (error) {
      return { said: 'failed: ' + error.stdout + error.stderr, scores: [] };
    }
  };
  try {
    const ready = (page) => waitFor(page, () => window.Module && Module.tumblerun && Module.tumblerun.presents >= 10, 30000);
    // From the title, a run that ends on the ranking screen: the character walks right for `walk`
    // passes of play (none: it stands still), then falls off.
    const playRun = async (page, walk) => {
      const start = await tap(page, 'KeyZ');
      if (walk) {
        // The countdown is 158 passes, then play.
        await waitForPass(page, start + 165);
        const walked = await press(page, 'ArrowRight');
        await waitForPass(page, walked + walk);
        await page.keyboard.up('ArrowRight');
      }
      await waitFor(page, () => Module.tumblerun.onRankingScreen, 60000);
      await waitForPass(page, (await passes(page)) + 2);
    };
    const formShown = (page) => page.evaluate(() => !document.getElementById('submit').hidden);
    // A page that records its session to a file of its own keeps no last run to send.
    for (const [what, query] of [['without a server\'s address', ''],
                                 ['recording its session (record=1)', '?record=1&board=' + encodeURIComponent(address)]]) {
      const plain = await openPage(context, base + '/index.html' + query, []);
      await ready(plain);
      await playRun(plain, 0);
      check(!(await formShown(plain)), `submit: ${what} the ranking screen offers no Submit`);
      await plain.close();
    }

    const log = [];
    const page = await context.newPage();
    page.on('console', (message) => log.push(message.text()));
    const sent = [], posted = [];
    page.on('request', (request) => {
      if (!request.url().startsWith(address)) return;
      sent.push(request.method() + ' ' + request.url());
      if (request.method() === 'POST') posted.push(JSON.parse(request.postData()));
    });
    await page.goto(base + '/index.html?board=' + encodeURIComponent(address), { waitUntil: 'load' });
    await ready(page);
    const hiddenOnTitle = !(await formShown(page));
    await playRun(page, 0);
    check(hiddenOnTitle && (await formShown(page)) && sent.length === 0,
      `submit: with board=URL the ranking screen offers Submit, and nothing was sent (${sent.join(', ') || 'no request'})`);

    const status = () => page.evaluate(() => document.getElementById('submit-status').textContent);
    const submit = async (name) => {
      await page.$eval('#submit-name', (input, value) => { input.value = value; }, name);
      await page.click('#submit-button');
    };
    const refusedNames = [['empty', '   ', /Type a name/], ['of 25 characters', '\u{1F600}'.repeat(25), /at most 24/],
                          ['with a control character', 'Ann\u0007', /control characters/]];
    for (const [what, name, said] of refusedNames) {
      await submit(name);
      const text = await status();
      check(said.test(text) && sent.length === 0, `submit: a name ${what}: refused in the page, nothing sent: "${text}"`);
    }

    // A submission's verdict, once the server has given it, and what was sent.
    const sendRun = async (name) => {
      const before = posted.length;
      await submit(' ' + name + ' ');
      await waitFor(page, () => document.getElementById('submit').dataset.verdict, 120000);
      const [verdict, text, disabled, ended] = await page.evaluate(() => [document.getElementById('submit').dataset.verdict,
        document.getElementById('submit-status').textContent, document.getElementById('submit-button').disabled,
        Module.tumblerun.ended]);
      const place = /^Ranked: place (\d+) of (\d+) with (\d+), as (.*)\.$/.exec(text);
      const body = posted.length === before + 1 ? posted[before] : {};
      return { verdict, text, disabled, ended, rank: place && Number(place[1]), total: place && Number(place[2]),
               score: place && Number(place[3]), shownName: place && place[4], body, posts: posted.length - before };
    };
    const listedNames = async () => {
      const names = [];
      for (const run of (await (await fetch(address + '/api/ranking')).json()).runs || []) names.push(run.name);
      return names;
    };

    // 24 characters, more UTF-16 units: the limit is on characters. Spaces round it are trimmed.
    const first = 'Z\u{1F600}' + 'x'.repeat(19) + '<b>';
    const one = await sendRun(first);
    const oneNative = verifyNatively(one.body.replay || '', 'first.replay');
    check(one.verdict === 'ranked' && one.rank === 1 && one.total === 1 && one.shownName === first && one.posts === 1 &&
          one.body.name === first && (await listedNames()).includes(first),
      `submit: Submit sends the run once, which the server ranks under the name: "${one.text}"`);
    check(/ end run\n$/.test(one.body.replay || '') && oneNative.scores.length === 1 && oneNative.scores[0] === one.score,
      `submit: what was sent is the session kept to the run's end, verified natively with the score ranked: ${oneNative.said}`);
    // The same run cannot go twice; the game plays on.
    await page.click('#submit-button');
    await waitForPass(page, (await passes(page)) + 2);
    check(one.disabled && !one.ended && posted.length === 1,
      `submit: the session goes on, and the run sent is not offered again (Submit ${one.disabled ? 'disabled' : 'enabled'}, ${posted.length} sent)`);

    // Z goes back to the title (the keys are the game's again after Submit); a second run, longer.
    await tap(page, 'KeyZ');
    await waitFor(page, () => !Module.tumblerun.onRankingScreen, 10000);
    await waitForPass(page, (await passes(page)) + 2);
    const hiddenInPlay = !(await formShown(page));
    await playRun(page, 40);
    const offeredAgain = await page.evaluate(() => !document.getElementById('submit').hidden &&
      !document.getElementById('submit-button').disabled);
    check(hiddenInPlay && offeredAgain && posted.length === 1,
      'submit: Submit hides while playing, and the next run\'s end offers it again, nothing sent meanwhile');
    const second = 'Ann';
    const two = await sendRun(second);
    const twoNative = verifyNatively(two.body.replay || '', 'second.replay');
    const [a, b] = twoNative.scores;
    check(two.verdict === 'ranked' && two.posts === 1 && two.body.name === second && two.shownName === second &&
          twoNative.scores.length === 2 && a === one.score && two.score === b && two.rank === (b > a ? 1 : 2) && two.total === 2 &&
          (await listedNames()).includes(second),
      `submit: a second Submit sends the session with both runs, ranked with the second's score (${a}, then ${b}): "${two.text}"`);
    // The first recording up to its run's score line, before the lines that end it there.
    const firstRun = one.body.replay.slice(0, one.body.replay.indexOf('\n', one.body.replay.lastIndexOf(' score ')) + 1);
    check(/verified/.test(twoNative.said) && / end run\n$/.test(two.body.replay || '') && two.body.replay.startsWith(firstRun),
      'submit: the second recording goes on from the first and verifies natively: ' + twoNative.said);
    if (one.verdict !== 'ranked' || two.verdict !== 'ranked') console.log('      console: ' + log.join(' | '));

    // A verdict that comes once the player has gone on is shown at the next run's end. The
    // server's answers on the run are held until the ranking screen has gone.
    await page.setRequestInterception(true);
    let holding = true, heldOne = null;
    const held = [], firstHeld = new Promise((resolve) => { heldOne = resolve; });
    page.on('request', (request) => {
      if (holding && request.method() === 'GET' && request.url().startsWith(address + '/api/runs/')) {
        held.push(request);
        heldOne();
      } else {
        request.continue();
      }
    });
    await tap(page, 'KeyZ');
    await waitFor(page, () => !Module.tumblerun.onRankingScreen, 10000);
    await waitForPass(page, (await passes(page)) + 2);
    await playRun(page, 20);
    await submit('Bea');
    await Promise.race([firstHeld, new Promise((resolve, reject) => setTimeout(() => reject(new Error('the page never asked for the verdict')), 30000))]);
    await tap(page, 'KeyZ');
    await waitFor(page, () => !Module.tumblerun.onRankingScreen, 10000);
    holding = false;
    for (const request of held) request.continue();
    await waitFor(page, () => document.getElementById('submit').dataset.verdict, 120000);
    const hiddenAtVerdict = !(await formShown(page));
    await waitForPass(page, (await passes(page)) + 2);
    await playRun(page, 0);
    const [later, laterOffered] = await page.evaluate(() => [document.getElementById('submit-status').textContent,
      !document.getElementById('submit-button').disabled]);
    check(hiddenAtVerdict && /^The run sent before: Ranked: place \d+ of \d+ with \d+, as Bea\.$/.test(later) && laterOffered,
      `submit: a verdict that came during the next run is shown at its end, the new run offered: "${later}"`);
    await page.setRequestInterception(false);

    // A server that has gone away by the time of Submit: said, with its address, and Submit
    // offered again for that run.
    const late = await openPage(context, base + '/index.html?board=' + encodeURIComponent(address), []);
    await ready(late);
    await playRun(late, 0);
    const gone = new Promise((resolve) => board.on('exit', resolve));
    board.kill();
    await gone;
    await late.$eval('#submit-name', (input) => { input.value = 'Late'; });
    await late.click('#submit-button');
    await waitFor(late, () => document.getElementById('submit').dataset.verdict, 30000);
    const lateVerdict = await late.evaluate(() => [document.getElementById('submit').dataset.verdict,
      document.getElementById('submit-status').textContent, !document.getElementById('submit-button').disabled]);
    check(lateVerdict[0] === 'unreachable' && lateVerdict[1].includes(address) && lateVerdict[2],
      `submit: a server gone by then is said, and the run may be sent again: "${lateVerdict[1]}"`);
  } finally {
    await context.close();
    board.kill();
  }
}

// The page on a phone, held either way: the controls show from the first touch, beside or
// below the picture and big enough for thumbs; a run with touches only goes from the title
// through a knock-out to the ranking and back to the title, walking both ways without lifting
// and jumping with a second finger; Esc ends the game only when held.
async function touchTest(browser, base, work) {
  const shots = process.env.TUMBLERUN_TOUCH_SHOTS;
  for (const [orientation, width, height] of [['portrait', 390, 844], ['landscape', 844, 390]]) {
    const log = [];
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    page.on('console', (message) => log.push(message.text()));
    await page.setViewport({ width, height, isMobile: true, hasTouch: true, deviceScaleFactor: 2 });
    await page.goto(base + '/index.html?trace=1&record=1', { waitUntil: 'load' });
    await waitFor(page, () => window.Module && Module.tumblerun && Module.tumblerun.presents >= 10, 30000);
    const hiddenFirst = await page.evaluate(() => document.getElementById('touch').hidden);
    await page.touchscreen.tap(width / 2, 10);
    await waitFor(page, () => !document.getElementById('touch').hidden, 10000);
    const boxes = await page.evaluate(() => Object.fromEntries(['canvas', 'pad', 'up', 'down', 'jump', 'quit', 'export', 'import'].map((id) => {
      const box = document.getElementById(id).getBoundingClientRect();
      return [id, { left: box.left, right: box.right, top: box.top, bottom: box.bottom, width: box.width, height: box.height }];
    })));
    const controls = ['pad', 'up', 'down', 'jump', 'quit'];
    const thumbSized = controls.every((id) => boxes[id].width >= 48 && boxes[id].height >= 48);
    const placed = orientation === 'portrait'
      ? controls.every((id) => boxes[id].top >= boxes.canvas.bottom - 1)
      : ['pad', 'up', 'down'].every((id) => boxes[id].right <= boxes.canvas.left + 1) &&
        ['jump', 'quit'].every((id) => boxes[id].left >= boxes.canvas.right - 1);
    const inView = ['canvas', 'pad', 'up', 'down', 'jump', 'quit', 'export', 'import'].every((id) =>
      boxes[id].width > 0 && boxes[id].left >= 0 && boxes[id].top >= 0 && boxes[id].right <= width && boxes[id].bottom <= height);
    const round = Math.abs(boxes.jump.width - boxes.jump.height) <= 1;
    check(hiddenFirst && thumbSized && placed && inView && round,
      `touch ${orientation}: the controls show from the first touch, thumb-sized, ${orientation === 'portrait' ? 'below' : 'beside'} the picture, all in view with the ranking's buttons, Z a circle (${boxes.jump.width.toFixed(0)} x ${boxes.jump.height.toFixed(0)})`);

    const cdp = await page.target().createCDPSession();
    const centre = (id, side = 0.5) => ({ x: boxes[id].left + boxes[id].width * side, y: boxes[id].top + boxes[id].height / 2 });
    const fingers = (type, points) => cdp.send('Input.dispatchTouchEvent', {
      type, touchPoints: points.map((point, i) => ({ x: point.x, y: point.y, id: i + 1 })) });
    // Resolves to the page's pass count once `count` more passes have read the keys.
    const after = async (count) => { const start = await passes(page); await waitForPass(page, start + count); return start; };
    const touchFor = async (id, count) => {
      await fingers('touchStart', [centre(id)]);
      const start = await after(count);
      await fingers('touchEnd', []);
      await after(2);
      return start;
    };
    await touchFor('down', 3);
    await touchFor('up', 3);
    const started = await touchFor('jump', 3);
    await waitForPass(page, started + 170);
    await fingers('touchStart', [centre('pad', 0.75)]);
    const right = await after(20);
    await fingers('touchMove', [centre('pad', 0.25)]);
    const left = await after(20);
    await fingers('touchStart', [centre('pad', 0.25), centre('jump')]);
    await after(4);
    if (shots) await page.screenshot({ path: path.join(shots, `touch-${orientation}.png`) });
    await fingers('touchEnd', []);
    // Standing still from here, the character falls off: the ranking screen stores the ranking.
    await waitFor(page, () => Module.tumblerun.flushes >= 1, 60000);
    await after(2);
    await touchFor('jump', 3);
    // A brush against Esc: lifted at once, and more than a second of passes later (passes never
    // outrun the clock) the game still runs.
    await fingers('touchStart', [centre('quit')]);
    await fingers('touchEnd', []);
    await after(70);
    const stillOn = !(await page.evaluate(() => Module.tumblerun.ended));
    await fingers('touchStart', [centre('quit')]);
    await waitFor(page, () => Module.tumblerun.ended, 10000);
    await fingers('touchEnd', []);
    const scrolled = await page.evaluate(() => window.scrollX !== 0 || window.scrollY !== 0 || window.visualViewport.scale !== 1);
    await cdp.detach();

    const lines = (await page.evaluate(() => Module.tumblerun.trace)).trim().split('\n');
    const trace = lines.slice(0, -1).map((line) => JSON.parse(line));
    const at = (pass) => trace.find((line) => line.pass === pass) || {};
    const order = [];
    for (const line of trace) if (order[order.length - 1] !== line.state) order.push(line.state);
    const x = (pass) => (at(pass).player || [])[0];
    const walked = x(right + 18) > x(right + 4) && x(left + 18) < x(left + 4);
    check(order.join(',') === '1,2,3,4,1' && trace.some((line) => line.state === 1 && line.cursor === 1),
      `touch ${orientation}: touches alone go title (menu down and up), countdown, play, ranking, title (${order})`);
    check(walked, `touch ${orientation}: the pad walks right, then left without lifting (x ${x(right + 4)} -> ${x(right + 18)}, ${x(left + 4)} -> ${x(left + 18)})`);
    check(stillOn && /^{"end":"escape",/.test(lines[lines.length - 1]) && !scrolled,
      `touch ${orientation}: a short touch on Esc ends nothing, a held one ends the game; nothing scrolled or zoomed`);
    // The touches were the game's keys: the page's recording plays natively to the same trace.
    const folder = path.join(work, 'touch-' + orientation);
    fs.mkdirSync(path.join(folder, 'data'), { recursive: true });
    fs.symlinkSync(path.join(sourceFolder, 'data/dat'), path.join(folder, 'data/dat'));
    fs.writeFileSync(path.join(folder, 'touch.replay'), await page.evaluate(() => Module.tumblerun.recording));
    execFileSync(nativeGame, ['--headless', '--frames', String(lines.length + 10), '--replay', 'touch.replay',
      '--trace', 'trace.jsonl'], { cwd: folder });
    const nativeTrace = fs.readFileSync(path.join(folder, 'trace.jsonl'), 'utf8');
    const pageTrace = await page.evaluate(() => Module.tumblerun.trace);
    check(nativeTrace === pageTrace,
      `touch ${orientation}: the touch run's recording replays natively to the page's trace byte for byte (${pageTrace.length} bytes, ${nativeTrace.length} native)`);
    await context.close();
  }
}

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tumblerun-web-'));
  const server = await servePage(pageFolder, sourceFolder);
  const base = 'http://127.0.0.1:' + server.address().port;
  const browser = await launchChromium(path.join(work, 'profile'), ['--window-size=1000,800']);
  try {
    const tests = [['replay', replayTest], ['live', liveTest], ['ranking', rankingTest], ['tabs', tabsTest], ['without', withoutTest],
                   ['offline', offlineTest], ['move', moveTest], ['budgets', budgetsTest], ['submit', submitTest], ['touch', touchTest]];
    // TUMBLERUN_WEB_ONLY=name,name runs only those (while working on one).
    const only = (process.env.TUMBLERUN_WEB_ONLY || '').split(',').filter(Boolean);
    for (const [name, test] of tests.filter(([name]) => only.length === 0 || only.includes(name))) {
      const started = Date.now();
      try {
        await test(browser, base, work, server);
      } catch (error) {
        check(false, `${name}: ${error.message}`);
      }
      console.log(`      (${name}: ${((Date.now() - started) / 1000).toFixed(1)} s)`);
    }
  } finally {
    await browser.close();
    server.close();
  }
  if (failures === 0) fs.rmSync(work, { recursive: true, force: true });
  else console.log('kept for a look: ' + work);
  console.log(failures === 0 ? 'web tests passed' : `web tests: ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
})();
