// Takes docs/screenshots/browser.png: the page in headless Chromium at 1400 × 1100, the title
// enlarged twice. Usage: node tests/web/page_screenshot.js PAGE_FOLDER OUTPUT.png
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const { servePage, launchChromium } = require('./page_host');

const [pageFolder, output] = process.argv.slice(2).map((p) => path.resolve(p));
(async () => {
  const server = await servePage(pageFolder);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tumblerun-shot-'));
  const browser = await launchChromium(profile);
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 1100 });
  await page.goto('http://127.0.0.1:' + server.address().port + '/index.html', { waitUntil: 'load' });
  await page.waitForFunction(() => window.Module && Module.tumblerun && Module.tumblerun.presents >= 90, { timeout: 30000 });
  await page.screenshot({ path: output });
  await browser.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
})();
