// The page's budgets, in headless Chromium (Debian's /usr/bin/chromium):
//   download     every file the page fetches before its first title frame, raw and as gzip -9
//                would send it; the whole page (every file of it, which a first visit fetches in all)
//   start        navigation to the first title frame on the canvas (median of N loads, cache off)
//   frame        main-thread milliseconds per pass at level 4: level4.replay at full speed,
//                passes 3100 to 3500, less the time the game spent waiting for the browser
//   pace         passes per second on the title over 4 s: with the browser's animation frames
//                as they come (60 Hz here), and unthrottled (--disable-frame-rate-limit, animation
//                frames as fast as the machine goes: what a display faster than 60 Hz does, only more)
// Usage: node bench/web_budgets.js PAGE_FOLDER SOURCE_FOLDER [LOADS]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { servePage, launchChromium, downloadedBeforeTitle, wholePageBytes } = require('../tests/web/page_host');

const [pageFolder, sourceFolder] = process.argv.slice(2, 4).map((p) => path.resolve(p));
const loads = Number(process.argv[4] || 7);
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tumblerun-bench-'));
  const server = await servePage(pageFolder, sourceFolder);
  const base = 'http://127.0.0.1:' + server.address().port;
  const browser = await launchChromium(path.join(work, 'profile'));
  const ready = () => window.Module && Module.tumblerun && Module.tumblerun.drawTimes.length >= 3;

  let before = [];
  const starts = [];
  for (let i = 0; i < loads; ++i) {
    const page = await browser.newPage();
    await page.setCacheEnabled(false);
    await page.goto(base + '/index.html', { waitUntil: 'load' });
    await page.waitForFunction(ready, { timeout: 30000, polling: 10 });
    starts.push(await page.evaluate(() => Module.tumblerun.drawTimes[2]));
    before = await downloadedBeforeTitle(page, pageFolder);
    await page.close();
  }
  let raw = 0, gzip = 0;
  const files = [];
  for (const [name, bytes, packed] of before) {
    raw += bytes;
    gzip += packed;
    files.push(`${name} ${bytes} (${packed} gzip)`);
  }
  const whole = wholePageBytes(pageFolder);

  const page = await browser.newPage();
  await page.goto(base + '/index.html?replay=/test-data/level4.replay&fast=1&frames=3715&pause=3100,3500', { waitUntil: 'load' });
  const at = async (pass) => {
    await page.waitForFunction((p) => window.Module && Module.tumblerun && Module.tumblerun.pausedAt === p,
      { timeout: 120000, polling: 10 }, pass);
    return page.evaluate(() => [Module.tumblerun.pausedTime, Module.tumblerun.waited]);
  };
  await at(3100);
  const from = await page.evaluate(() => {
    const now = performance.now();
    const waited = Module.tumblerun.waited;
    Module.tumblerun.resume();
    return [now, waited];
  });
  const to = await at(3500);
  const perFrame = (to[0] - from[0] - (to[1] - from[1])) / 400;
  await browser.close();

  const pace = async (extra) => {
    const paced = await launchChromium(fs.mkdtempSync(path.join(work, 'pace-')), extra);
    const tab = await paced.newPage();
    await tab.goto(base + '/index.html', { waitUntil: 'load' });
    await tab.waitForFunction(() => window.Module && Module.tumblerun && Module.tumblerun.presents >= 60, { timeout: 30000 });
    const rate = await tab.evaluate(async () => {
      let frames = 0;
      let running = true;
      const count = () => { frames++; if (running) requestAnimationFrame(count); };
      requestAnimationFrame(count);
      const first = Module.tumblerun.presents, start = performance.now();
      await new Promise((resolve) => setTimeout(resolve, 4000));
      running = false;
      const seconds = (performance.now() - start) / 1000;
      return [(Module.tumblerun.presents - first) / seconds, frames / seconds];
    });
    await paced.close();
    return rate;
  };
  const normal = await pace([]);
  const unthrottled = await pace(['--disable-frame-rate-limit', '--disable-gpu-vsync']);
  const mib = (bytes) => (bytes / 1048576).toFixed(2) + ' MiB';
  console.log('before the first title frame: ' + files.join(', '));
  console.log(`download before the first title frame: ${raw} bytes (${mib(raw)}), gzip -9 ${gzip} bytes (${mib(gzip)})`);
  console.log(`whole page: ${whole} bytes (${mib(whole)})`);
  console.log(`navigation to first title frame: median ${median(starts).toFixed(0)} ms of ${loads} loads ` +
              `(${starts.map((t) => t.toFixed(0)).join(' ')})`);
  console.log(`main thread per pass at level 4 (passes 3100-3500, full speed): ${perFrame.toFixed(3)} ms`);
  console.log(`passes per second: ${normal[0].toFixed(1)} with animation frames at ${normal[1].toFixed(1)} Hz, ` +
              `${unthrottled[0].toFixed(1)} with animation frames unthrottled at ${unthrottled[1].toFixed(1)} Hz`);
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
})();
